#pragma once
// The rules the File-transfer sheet's values follow, without Qt: the sheet shows and forwards,
// these decide.

namespace vigilaro {

// Intervals, attempts and lengths: a value of 0 or less means 1.
int AtLeastOne(int value);

// The three transfer modes' switches.
struct TransferSwitches {
    bool ftp = false;
    bool mail = false;
    bool ppm = false;
    bool operator==(const TransferSwitches&) const = default;
};
enum class TransferSwitch { Ftp, Mail, Ppm };

// The switches after the user clicked one (switches holds its new state). The permanent picture
// mode takes the camera and the connection for itself: it runs without the FTP and e-mail jobs,
// which may run together.
TransferSwitches AfterSwitchClicked(TransferSwitches switches, TransferSwitch clicked);

}  // namespace vigilaro
