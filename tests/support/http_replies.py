"""Replies the test HTTP servers share."""
import ssl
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


def take_tls_option(argv):
    """Removes "--tls CERT KEY" from argv; returns (cert, key), or None when not given."""
    if "--tls" not in argv:
        return None
    at = argv.index("--tls")
    cert, key = argv[at + 1], argv[at + 2]
    del argv[at:at + 3]
    return cert, key


def serve_tls(server, cert, key):
    """Makes server speak HTTPS with cert and key. The handshake runs in the handler's thread
    (on its first read), so a client that refuses the certificate stalls no other request."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    # A client that refuses the certificate is what some tests expect: no trace for it.
    server.handle_error = lambda request, client_address: None
