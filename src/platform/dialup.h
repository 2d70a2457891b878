#pragma once
// Dial-up before sending: one link brought up before a transfer and taken down after it. The
// back end is pppd. The link we start carries a name of its own ("vigilaro-<pid>"), and hang-up
// ends that link only, never one that another program or the user started. On a machine
// without pppd, or with no peer for the phone setting, a transfer that asks for dial-up says
// so and goes over the network the machine already has.
//
// Dial and HangUp block (a dial may take a minute); the transfer jobs call them on their
// worker thread, one call at a time. IsConnected and ErrorText may be read from any thread.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vigilaro {

inline constexpr const char* kDialUpNotAvailable =
    "Dial-up is not available: pppd is not installed (Debian package ppp).";

// The peer names pppd can be started with (the files of its peers folder), sorted; empty when
// the folder is missing or unreadable.
std::vector<std::string> DialUpPeerNames(const std::string& folder = "/etc/ppp/peers");

class CWebWorld {
public:
    virtual ~CWebWorld() = default;

    // False when there is nothing to dial with; Dial then fails with kDialUpNotAvailable.
    virtual bool Available() const = 0;
    // Why a dial with this phone setting cannot even start on this machine (no pppd, a peer
    // name that is not in the peers folder, a number without the "vigilaro" peer file); empty
    // when it can.
    virtual std::string SetupProblem(const std::string& /*phoneNumber*/) const {
        return Available() ? std::string() : std::string(kDialUpNotAvailable);
    }
    void SetDialParameters(const std::string& phoneNumber, const std::string& userName,
                           const std::string& password);
    virtual bool Dial() = 0;
    virtual bool HangUp() = 0;
    bool IsConnected() const { return connected_.load(); }
    // Why the last Dial or HangUp failed. Never holds the user name or the password.
    std::string ErrorText() const;

protected:
    void SetError(const std::string& text);

    std::string phone_;
    std::string user_;
    std::string password_;
    std::atomic<bool> connected_{false};

private:
    mutable std::mutex errorLock_;
    std::string error_;
};

struct PppdOptions {
    std::string pppdPath;  // empty: dial-up not available
    // Where pppd writes "ppp-<link name>.pid" (its compiled-in folder; tests use their own).
    std::string runDir = "/run";
    // Peer files: a phone setting that names one of these is dialled with "call <name>".
    std::string peersDir = "/etc/ppp/peers";
    int dialTimeoutMs = 120000;
};

// The first executable "pppd" in the folders of pathVariable, then in those of systemFolders
// (both colon-separated); empty when there is none.
std::string FindPppd(const std::string& pathVariable,
                     const std::string& systemFolders = "/usr/sbin:/sbin");

// The pppd back end as the program uses it: pppd from $PATH and the system folders.
std::unique_ptr<CWebWorld> CreateDialUp();
std::unique_ptr<CWebWorld> CreatePppdDialUp(PppdOptions options);

// What a pppd exit status means, for the status window.
std::string PppdExitText(int status);

}  // namespace vigilaro
