/*
 * Holds the web view's stylesheet, browser script, login page and main page as raw string literals
 * that the web server sends as they are or after filling in. The pages carry @-markers such as
 * @MESSAGE@, @CSRF@, @CAMERAS@ and @TITLE@. The server replaces each marker by plain text
 * substitution before sending, so a page is only complete once every marker is filled. The main
 * page loads the style and script by URL. The script then reads the session's form token from the
 * page's csrf meta tag, sends it with every button's POST, and polls status and events to keep the
 * page current.
 */
#pragma once
// The web view's pages, style and script, compiled in: nothing is read from disk or fetched.

namespace vigilaro::web_pages {

// Served at /static/style.css without a login, so the login page is styled too. The .cams grid
// fits as many 300-pixel-or-wider columns as the window allows, while .big shows one camera at
// full width.
inline constexpr const char* kStyle = R"CSS(
body{font-family:sans-serif;margin:0;background:#202428;color:#eee}
header{display:flex;flex-wrap:wrap;gap:.5em;align-items:center;padding:.5em;background:#333a40}
header h1{font-size:1.1em;margin:0 1em 0 0}
button,select,input{font-size:1em;padding:.4em .7em;border-radius:4px;border:1px solid #666}
button{background:#4a5560;color:#fff}
main{padding:.5em}
.cams{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:.5em}
.cams figure{margin:0}
.cams img,.big img{width:100%;background:#000;display:block}
figcaption{font-size:.9em;padding:.2em 0}
a{color:#9cf}
table{border-collapse:collapse;width:100%;font-size:.9em}
td,th{border-bottom:1px solid #444;padding:.3em;text-align:left}
.login{max-width:20em;margin:4em auto;display:flex;flex-direction:column;gap:.6em}
.err{color:#f88}
#state{font-weight:bold}
video{max-width:100%}
)CSS";

// Runs on the main page only, since it reads the csrf meta tag that only that page has. post()
// sends the token in X-CSRF-Token, and any 401 sends the browser to /login. refresh() runs every
// 2000 ms; it fetches /api/events only when the page has an events table, and lists events newest
// first. esc() turns &, <, >, " and ' into numeric entities before text enters innerHTML.
// fileLink() shows .mp4 as a player, .avi as a download link and anything else as an image.
// setRate() sets each live image's src from data-src plus the rate: with 5 selected,
// "/stream/0.mjpg" becomes "/stream/0.mjpg?fps=5", which starts the stream.
inline constexpr const char* kScript = R"JS(
const csrf=document.querySelector('meta[name=csrf]').content;
async function post(path){
  const r=await fetch(path,{method:'POST',headers:{'X-CSRF-Token':csrf}});
  if(r.status==401){location='/login';}
  refresh();
}
function esc(s){return String(s).replace(/[&<>"']/g,c=>'&#'+c.charCodeAt(0)+';');}
function fileLink(f){
  const u='/files/'+encodeURIComponent(f);
  if(/\.mp4$/i.test(f))return '<video controls preload="none" src="'+u+'"></video>';
  if(/\.avi$/i.test(f))return '<a download href="'+u+'">'+esc(f)+'</a>';
  return '<a href="'+u+'"><img style="max-width:160px" src="'+u+'" alt="'+esc(f)+'"></a>';
}
async function refresh(){
  const s=await fetch('/api/status');
  if(s.status==401){location='/login';return;}
  const st=await s.json();
  document.getElementById('state').textContent=st.detector;
  document.getElementById('rec').textContent=st.recording?'recording':'';
  const info=document.getElementById('info');
  if(info){info.textContent='disk free '+st.disk_free_mb+' MB, up '+st.uptime_s+' s';}
  const tr=document.getElementById('transfers');
  if(tr){tr.innerHTML=st.transfers.map(t=>'<li>'+esc(t)+'</li>').join('');}
  const ev=document.getElementById('events');
  if(ev){
    const e=await (await fetch('/api/events')).json();
    // The program's local time as it wrote it ("2026-05-01T14:03:09+02:00"), without its offset.
    const when=t=>String(t||'').slice(0,19).replace('T',' ');
    ev.innerHTML=e.events.slice().reverse().map(x=>'<tr><td>'+esc(when(x.time))+'</td><td>'+
      esc(x.event.replace('_',' '))+'</td><td>'+esc(x.camera||'')+'</td><td>'+
      x.names.map(fileLink).join(' ')+'</td></tr>').join('');
  }
}
function setRate(){
  const fps=document.getElementById('fps').value;
  document.querySelectorAll('img.live').forEach(i=>{i.src=i.dataset.src+'?fps='+fps;});
}
setRate();refresh();setInterval(refresh,2000);
)JS";

// The server replaces @MESSAGE@ with an escaped error paragraph, or with nothing when there is no
// message. The form posts the fields user and password, URL-encoded, to /login.
inline constexpr const char* kLogin = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Vigilaro - log in</title><link rel="stylesheet" href="/static/style.css"></head>
<body><form class="login" method="post" action="/login">
<h1>Vigilaro</h1>@MESSAGE@
<label>User <input name="user" id="user" autocomplete="username" required></label>
<label>Password <input name="password" id="password" type="password" autocomplete="current-password" required></label>
<button type="submit" id="login">Log in</button></form></body></html>
)HTML";

// @CSRF@, @CAMERAS@ and @TITLE@ are filled in per page.
inline constexpr const char* kMain = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<meta name="csrf" content="@CSRF@"><title>@TITLE@</title>
<link rel="stylesheet" href="/static/style.css"></head><body>
<header><h1><a href="/">Vigilaro</a></h1>
<span>Detector: <span id="state">?</span> <span id="rec"></span></span>
<button id="arm" onclick="post('/api/arm')">Arm</button>
<button id="disarm" onclick="post('/api/disarm')">Disarm</button>
<button id="picture" onclick="post('/api/picture')">Take a picture</button>
<button id="recstart" onclick="post('/api/record/start')">Start clip</button>
<button id="recstop" onclick="post('/api/record/stop')">Stop clip</button>
<label>Rate <select id="fps" onchange="setRate()"><option>1</option><option>2</option>
<option selected>5</option><option>10</option></select></label>
<form method="post" action="/logout" style="margin:0"><input type="hidden" name="csrf" value="@CSRF@">
<button id="logout">Log out</button></form></header>
<main>@CAMERAS@
<p id="info"></p>
<h2>Events</h2><table><thead><tr><th>Time</th><th>What</th><th>Camera</th><th>Files</th></tr></thead>
<tbody id="events"></tbody></table>
<h2>Transfers</h2><ul id="transfers"></ul></main>
<script src="/static/app.js"></script></body></html>
)HTML";

}  // namespace vigilaro::web_pages
