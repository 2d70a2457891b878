// The web view on the controller's side: started at startup when [web] enabled is set; each
// tick hands the server copies (status, cameras, the newest pictures while someone watches)
// and carries out the commands it queued. The server's threads never touch the model.

#include <sys/statvfs.h>
#include <unistd.h>

#include "app/program_controller.h"
#include "base/log.h"
#include "net/event_json.h"
#include "net/web_server.h"
#include "net/web_users.h"
#include "video/vg_camera.h"

namespace vigilaro {

namespace {

// Names starting with '/' come back unchanged; any other name is joined to folder with a slash.
// For example, folder "/var/v" and name "web.pem" give "/var/v/web.pem", while "/etc/w.pem" stays
// "/etc/w.pem".
std::string InFolder(const std::string& folder, const std::string& name) {
    return !name.empty() && name[0] == '/' ? name : folder + "/" + name;
}

}  // namespace

// Does nothing unless [web] is enabled and no server exists yet, so calling it again while a
// server runs changes nothing. Each refusal logs a warning and returns with webServer_ null, which
// TickWebView reads as "no web view". On success it stores the address shown to the user and runs
// one tick at once, so the hub holds a status before the first request.
void ProgramController::StartWebView() {
    const WebExtra& w = extraSettings_.web;
    if (!w.enabled || webServer_) {
        return;
    }
    const auto listen = ParseListen(w.listen);
    if (!listen) {
        LogWarning(LogCategory::Net,
                   "web view not started: [web] listen \"" + w.listen + "\" is not ADDRESS:PORT");
        return;
    }
    WebConfig config;
    config.address = listen->first;
    config.port = listen->second;
    config.tls = w.tls;
    config.usersPath = WebUsersPath();
    config.limits.connections = static_cast<unsigned>(w.maxConnections);
    config.limits.streams = static_cast<unsigned>(w.maxStreams);
    config.limits.streamsPerUser = static_cast<unsigned>(w.maxStreamsPerUser);
    // The idle limit is given to the server in seconds; 15 minutes gives 900.
    config.idleSeconds = w.idleMinutes * 60;
    std::string scheme = "https";
    if (!w.tls) {
        // Plain HTTP is accepted on a loopback address, and on any other address only with
        // insist_plain; in both cases the warning about readable passwords is logged.
        if (!IsLoopbackAddress(config.address) && !w.insistPlain) {
            LogWarning(LogCategory::Net,
                       "web view not started: plain HTTP on " + config.address +
                           " would send passwords readable; use tls = true, or set "
                           "insist_plain = true in [web]");
            return;
        }
        LogWarning(LogCategory::Net, "web view without TLS on " + config.address +
                                         ": anyone who can listen on the way reads the passwords");
        scheme = "http";
    } else {
        // The fixed file names in the work folder are used, with own passed on, only when both
        // cert and key are empty. Setting only one of them takes both paths from the settings.
        const bool own = w.cert.empty() && w.key.empty();
        std::string why;
        auto certificate =
            LoadWebCertificate(InFolder(workFolder_, own ? kWebCertFileName : w.cert),
                               InFolder(workFolder_, own ? kWebKeyFileName : w.key), own, why);
        if (!certificate) {
            LogWarning(LogCategory::Net, "web view not started: " + why);
            return;
        }
        config.certificate = std::move(*certificate);
        webFingerprint_ = config.certificate.fingerprint;
        LogInfo(LogCategory::Net,
                "web view certificate SHA-256 fingerprint " + config.certificate.fingerprint);
    }
    // The hub comes first because both the event subscription and the server refer to it. The
    // subscription's handler copies every bus event into the hub through a queue of 256.
    webHub_ = std::make_unique<WebHub>(workFolder_);
    webEvents_ = bus_.Subscribe("web view", 256,
                                [hub = webHub_.get()](const Event& e) { hub->AddEvent(e); });
    webServer_ = std::make_unique<WebServer>(config, *webHub_);
    std::string why;
    // On failure only the server is dropped. The hub and the subscription stay until StopWebView
    // clears them or the next start replaces them.
    if (!webServer_->Start(why)) {
        LogWarning(LogCategory::Net, "web view not started: " + why);
        webServer_.reset();
        return;
    }
    const bool v6 = config.address.find(':') != std::string::npos;
    webAddress_ = scheme + "://" + (v6 ? "[" : "") + config.address + (v6 ? "]" : "") + ":" +
                  std::to_string(webServer_->Port()) + "/";
    LogInfo(LogCategory::Net, "web view at " + webAddress_);
    TickWebView();
}

// While a server runs, this returns the fingerprint it loaded. Otherwise it reads the configured
// certificate file. When that fails, it returns a note that no certificate exists yet (own files,
// nothing on disk), or else the failure reason in parentheses.
std::string ProgramController::WebCertificateShown() const {
    if (!webFingerprint_.empty()) {
        return webFingerprint_;
    }
    const WebExtra& w = extraSettings_.web;
    const bool own = w.cert.empty() && w.key.empty();
    const std::string path = InFolder(workFolder_, own ? kWebCertFileName : w.cert);
    std::string why;
    if (const auto fingerprint = WebCertificateFingerprint(path, why)) {
        return *fingerprint;
    }
    if (own && access(path.c_str(), F_OK) != 0) {
        return "(none yet: a self-signed certificate is made when the web view starts)";
    }
    return "(" + why + ")";
}

std::string ProgramController::WebUsersPath() const {
    return InFolder(workFolder_, kWebUsersFileName);
}

// Equal settings return early, so an unchanged dialog restarts nothing. The new settings take
// effect even when writing them to the file fails.
void ProgramController::ApplyWeb(const WebExtra& edited) {
    if (edited == extraSettings_.web) {
        return;
    }
    extraSettings_.web = edited;
    if (!WriteExtraSettings(kExtraSettingsFileName, extraSettings_)) {
        LogWarning(LogCategory::Settings,
                   std::string(kExtraSettingsFileName) + " could not be written");
    }
    // A new address or TLS choice takes a new server; sessions end with the old one.
    StopWebView();
    StartWebView();
}

// The server is stopped before the hub goes because it holds a reference to the hub. Assigning an
// empty subscription ends the old one before webHub_ is reset, because its handler holds a raw
// pointer to the hub.
void ProgramController::StopWebView() {
    webAddress_.clear();
    webFingerprint_.clear();
    if (webServer_) {
        webServer_->Stop();
        webServer_.reset();
    }
    webEvents_ = {};
    webHub_.reset();
}

// Runs on the controller's thread, in three steps: carry out queued commands, send status, then
// copy frames. Returns at once when no server runs.
void ProgramController::TickWebView() {
    if (!webServer_) {
        return;
    }
    for (const WebCommand command : webHub_->TakeCommands()) {
        // Each command is checked against the current state first, so a second Arm or RecordStop
        // queued by another viewer does nothing. A Picture command is carried out every time.
        switch (command) {
            case WebCommand::Arm:
                if (!detector_.Running()) {
                    OnDetectorStart();
                }
                break;
            case WebCommand::Disarm:
                if (detector_.Running()) {
                    OnDetectorStop();
                }
                break;
            case WebCommand::Picture:
                OnTakePicture();
                break;
            case WebCommand::RecordStart:
                if (!state_.aviRecording) {
                    OnStartAviRecord();
                }
                break;
            case WebCommand::RecordStop:
                if (state_.aviRecording) {
                    OnStopAviRecord();
                }
                break;
        }
    }

    // Camera numbers are positions in this list: existing capture cameras first, then active IP
    // cameras. Status and PutFrame use the same numbering, so a camera turning inactive shifts the
    // numbers after it.
    std::vector<VG_camera0*> cameras;
    for (const auto& c : cameras_.capture) {
        if (c) {
            cameras.push_back(c.get());
        }
    }
    for (const auto& c : cameras_.ip) {
        if (c && c->ActiveFlag()) {
            cameras.push_back(c.get());
        }
    }
    // The first tick after a start sends at once through webStatusSent_; after that, status goes
    // at most once per 1000 ms.
    if (webStatusWatch_.ElapsedMs(1000) || !webStatusSent_) {
        webStatusSent_ = true;
        webStatusWatch_.Start();
        std::vector<std::string> names;
        std::string json =
            std::string("{\"detector\":\"") + (detector_.Running() ? "armed" : "disarmed") +
            "\",\"recording\":" + (state_.aviRecording ? "true" : "false") + ",\"cameras\":[";
        for (size_t i = 0; i < cameras.size(); ++i) {
            std::string name = cameras[i]->GetName();
            // A camera without a name is shown as "camera N", but its online state is still looked
            // up by its real name, which may be empty.
            if (name.empty()) {
                name = "camera " + std::to_string(i);
            }
            const bool online = !cameraWatch_.Offline(cameras[i]->GetName());
            json += (i ? "," : "") + std::string("{\"number\":") + std::to_string(i) +
                    ",\"name\":" + JsonString(name) + ",\"online\":" + (online ? "true" : "false") +
                    "}";
            names.push_back(std::move(name));
        }
        // Free space counts blocks available to unprivileged users times the fragment size, in
        // MiB. For example, 2,000,000 blocks of 4096 bytes give 7812. A failed statvfs reports 0.
        struct statvfs fs {};
        const uint64_t freeMb = statvfs(workFolder_.c_str(), &fs) == 0
                                    ? uint64_t{fs.f_bavail} * fs.f_frsize / (1024 * 1024)
                                    : 0;
        json += "],\"disk_free_mb\":" + std::to_string(freeMb) + "}";
        webHub_->SetCameras(std::move(names));
        webHub_->SetStatus(std::move(json));
    }

    // While someone watches, each camera's newest picture goes to the hub from memory, and the
    // hub's thread encodes it once for all viewers: the tick only copies it, and writes no file.
    if (!webHub_->WantsPictures()) {
        return;
    }
    // A camera whose grab fails this tick sends no frame. The index i keeps the numbering used in
    // the status.
    for (size_t i = 0; i < cameras.size(); ++i) {
        PixelBuffer pixels;
        int32_t width = 0, height = 0;
        size_t rowBytes = 0;
        if (cameras[i]->GrabToMemory(pixels, width, height, rowBytes)) {
            webHub_->PutFrame(i, std::move(pixels), width, height, rowBytes);
        }
    }
}

}  // namespace vigilaro
