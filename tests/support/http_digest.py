"""HTTP Digest authentication (MD5, qop=auth) as the test servers check it."""
import hashlib
import urllib.request


def digest_ok(header, user, password, realm, nonce, method="GET"):
    """True when an Authorization header value answers the challenge for user and password."""
    if not header.startswith("Digest "):
        return False
    fields = {}
    for part in urllib.request.parse_http_list(header[7:]):
        k, _, v = part.strip().partition("=")
        fields[k] = v.strip('"')

    def md5(s):
        return hashlib.md5(s.encode()).hexdigest()

    ha1 = md5(f"{user}:{realm}:{password}")
    ha2 = md5(f"{method}:{fields.get('uri', '')}")
    expected = md5(f"{ha1}:{nonce}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:"
                   f"{fields.get('qop', '')}:{ha2}")
    return fields.get("username") == user and fields.get("response") == expected
