// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tester_watch.h"

#include "platform/tester_ports.h"

namespace wattline::platform {

// Only the serial numbers of listTesterPorts, in its order: bridges first, then announced testers
// sorted by serial. A serial found in both sources appears twice.
std::vector<std::string> attachedDeviceSerials() {
    std::vector<std::string> serials;
    for (const TesterPortInfo& port : listTesterPorts()) {
        serials.push_back(port.serial);
    }
    return serials;
}

}  // namespace wattline::platform
