#include "net_test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace vigilaro::test {

constexpr uint32_t kLoopback = 0x7F000001;
// How long a ScriptedServer waits for its single connection; without one its thread ends and the
// script never runs.
constexpr int kPeerTimeoutMs = 10000;

PeerSide::PeerSide(std::unique_ptr<TcpConnection> c) : connection_(std::move(c)) {}

// Serves lines from pending_ first and receives only when no '\n' is buffered; a trailing '\r' is
// dropped, so "USER u\r\n" gives "USER u". With no connection, or when Receive gives 0 or less,
// ended_ is set and whatever is left is returned, a last unterminated line or an empty string.
std::string PeerSide::ReadLine() {
    for (;;) {
        const size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        char buf[4096];
        const ssize_t n = connection_ ? connection_->Receive(buf, sizeof buf) : -1;
        if (n <= 0) {
            ended_ = true;
            std::string rest;
            rest.swap(pending_);
            return rest;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Starts from what ReadLine had already buffered, so no bytes are lost when a script switches from
// lines to raw reading.
std::string PeerSide::ReadAll() {
    std::string all;
    all.swap(pending_);
    char buf[65536];
    for (;;) {
        const ssize_t n = connection_->Receive(buf, sizeof buf);
        if (n <= 0) {
            return all;
        }
        all.append(buf, static_cast<size_t>(n));
    }
}

void PeerSide::Send(const std::string& text) {
    if (connection_) {
        connection_->SendAll(text.data(), text.size());
    }
}

// The port is known before the thread starts, so Port() is valid as soon as the constructor
// returns and a client may connect before Accept runs.
ScriptedServer::ScriptedServer(Script script) {
    listener_.Listen(kLoopback);
    Endpoint e;
    listener_.LocalEndpoint(e);
    port_ = e.port;
    thread_ = std::thread([this, script = std::move(script)] {
        auto c = listener_.Accept(kPeerTimeoutMs);
        if (!c) {
            return;
        }
        PeerSide peer(std::move(c));
        script(peer);
    });
}

// Joining here keeps the object alive until the script ends, since the thread uses listener_
// through this.
ScriptedServer::~ScriptedServer() {
    Join();
}

void ScriptedServer::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

// port is set only when both listening and reading the local endpoint succeed.
bool DataListener::Start() {
    Endpoint e;
    if (!listener.Listen(kLoopback) || !listener.LocalEndpoint(e)) {
        return false;
    }
    port = e.port;
    return true;
}

ScriptedServer::Script PassiveTransfer(std::function<void(PeerSide& control, PeerSide& data)> data,
                                       std::string finalReply) {
    // data and finalReply are captured by copy, so the script outlives this call; each ReadLine
    // takes one client command whose content is not checked, in the fixed order login, TYPE I,
    // PASV, STOR or RETR.
    return [=](PeerSide& p) {
        p.Send("220 hi\r\n");
        p.ReadLine();
        p.Send("230 in\r\n");
        p.ReadLine();  // TYPE I
        p.Send("200 binary\r\n");
        p.ReadLine();  // PASV
        DataListener listener;
        listener.Start();
        // The passive reply gives the port as two bytes: 50000 becomes 195,80, since 195*256+80 =
        // 50000.
        p.Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(listener.port / 256) + "," +
               std::to_string(listener.port % 256) + ")\r\n");
        p.ReadLine();  // STOR or RETR
        // The 150 reply is sent even when no data connection came within 5 s; data is then not
        // called.
        auto c = listener.listener.Accept(5000);
        p.Send("150 go\r\n");
        if (c) {
            PeerSide d(std::move(c));
            data(p, d);
        }
        if (!finalReply.empty()) {
            p.Send(finalReply);
        }
        p.ReadLine();
    };
}

// execv does not search PATH, so argv[0] must be a path; a child whose exec fails exits with 127,
// while the parent only learns whether fork worked.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    pid_ = ::fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        // A test that dies (a sanitizer's halt) takes its servers along, so nothing holds the
        // test runner's output open until its time-out.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!stdoutPath.empty()) {
            std::FILE* out = std::freopen(stdoutPath.c_str(), "w", stdout);
            (void)out;
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return true;
}

// SIGTERM first, then up to 100 polls 20 ms apart (about 2 s) before SIGKILL and a blocking wait;
// pid_ is reset so a later Stop, as in the destructor, does nothing.
void ChildProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Binds a loopback listener only to learn a port the system picks; the listener is local to this
// call.
uint16_t FreePort() {
    TcpListener l;
    Endpoint e;
    l.Listen(kLoopback);
    l.LocalEndpoint(e);
    return e.port;
}

uint16_t StartHelper(ChildProcess& child, const std::vector<std::string>& argv,
                     const std::string& portFile) {
    if (!child.Start(argv, portFile)) {
        return 0;
    }
    // Polls up to 200 times 50 ms apart, about 10 s; only text starting "PORT " and ending in a
    // newline counts, so a half-written line is never parsed: "PORT 8021\n" gives 8021.
    for (int i = 0; i < 200; ++i) {
        const std::string said = ReadFile(portFile);
        if (said.rfind("PORT ", 0) == 0 && said.back() == '\n') {
            return static_cast<uint16_t>(std::stoi(said.substr(5)));
        }
        usleep(50000);
    }
    return 0;
}

bool WaitForPort(uint16_t port, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each attempt may take 500 ms itself, so the whole wait can run past timeoutMs by one attempt
    // and one pause.
    while (std::chrono::steady_clock::now() < end) {
        if (TcpConnection::Open(Endpoint{kLoopback, port}, 500)) {
            return true;
        }
        ::usleep(50000);
    }
    return false;
}

// The same seed always gives the same bytes, so a test can rebuild expected content; each byte is
// the low 8 bits of one draw.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

namespace {

struct Issued {
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

// A certificate for cn valid from fromDays to toDays from now, signed by issuer (self-signed
// without one).
Issued MakeCertificate(const std::string& cn, const std::string& altNames, const Issued* issuer,
                       long fromDays, long toDays, bool authority) {
    // Shared by every call, so each certificate made in the process gets its own serial number,
    // counting from 1.
    static long serial = 1;
    Issued out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    X509* c = out.cert.get();
    // Version value 2 means X.509 v3, which the extensions below need.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    // Validity is counted in days from now: -1 to 30 is valid today, -30 to -1 has already
    // expired.
    X509_gmtime_adj(X509_getm_notBefore(c), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c), toDays * 86400);
    X509_set_pubkey(c, out.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Without an issuer the certificate signs itself: issuer name equals its subject and its own
    // key signs it.
    X509* signer = issuer ? issuer->cert.get() : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, c, nullptr, nullptr, 0);
    // Each extension is built in the context of signer and subject; X509_add_ext keeps its own
    // copy, so the one made here is freed.
    auto add = [&](int nid, const std::string& value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(c, e, -1);
        X509_EXTENSION_free(e);
    };
    add(NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (authority) {
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (!altNames.empty()) {
        add(NID_subject_alt_name, altNames);
    }
    X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
    return out;
}

// Writes base.pem and base.key, the key as unencrypted PEM so a server can load it without a
// passphrase.
void SaveCertificate(const Issued& i, const std::string& base) {
    FILE* f = std::fopen((base + ".pem").c_str(), "w");
    PEM_write_X509(f, i.cert.get());
    std::fclose(f);
    f = std::fopen((base + ".key").c_str(), "w");
    PEM_write_PrivateKey(f, i.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

}  // namespace

// The fingerprint as the user gets it from the openssl tool, the form vigilaro.toml holds.
std::string ToolFingerprint(const std::string& pem) {
    // Keeps everything after the first '=' of the tool's output with line ends trimmed; no output
    // or no '=' gives an empty string.
    FILE* p = ::popen(("openssl x509 -noout -fingerprint -sha256 -in " + pem).c_str(), "r");
    std::string out;
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) {
        out += buffer;
    }
    if (p) {
        ::pclose(p);
    }
    const size_t eq = out.find('=');
    out = eq == std::string::npos ? "" : out.substr(eq + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

Certificates::Certificates() {
    const std::string names = "DNS:localhost,IP:127.0.0.1";
    const Issued ca = MakeCertificate("Vigilaro Test Authority", "", nullptr, -1, 30, true);
    SaveCertificate(ca, dir_.File("ca"));
    SaveCertificate(MakeCertificate("localhost", names, &ca, -1, 30, false), dir_.File("good"));
    SaveCertificate(MakeCertificate("localhost", names, &ca, -30, -1, false), dir_.File("expired"));
    SaveCertificate(MakeCertificate("other.example", "DNS:other.example", &ca, -1, 30, false),
                    dir_.File("wronghost"));
    SaveCertificate(MakeCertificate("camera.local", names, nullptr, -1, 30, false),
                    dir_.File("self"));
    SaveCertificate(MakeCertificate("camera.local", names, nullptr, -1, 30, false),
                    dir_.File("self2"));
    ::setenv("SSL_CERT_FILE", Pem("ca").c_str(), 1);
}

}  // namespace vigilaro::test
