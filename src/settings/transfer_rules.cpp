/*
 * Keeps counts at one or more and clears the switches a clicked mode excludes.
 */
#include "settings/transfer_rules.h"

namespace vigilaro {

int AtLeastOne(int value) {
    // Example: 0 or -5 give 1.
    return value <= 0 ? 1 : value;
}

TransferSwitches AfterSwitchClicked(TransferSwitches switches, TransferSwitch clicked) {
    if (clicked == TransferSwitch::Ppm) {
        switches.ftp = false;
        switches.mail = false;
    } else {
        switches.ppm = false;
    }
    return switches;
}

}  // namespace vigilaro
