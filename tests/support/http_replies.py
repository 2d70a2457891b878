"""Replies the test HTTP servers share."""
import time


def trickle(handler, body, pause, content_type="image/jpeg"):
    """Sends body with its full length announced, one byte every pause seconds (a slow peer)."""
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    try:
        for i in range(len(body)):
            handler.wfile.write(body[i:i + 1])
            handler.wfile.flush()
            time.sleep(pause)
    except OSError:
        pass  # the client gave up: that is what the tests wait for
