// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "platform/posix_serial_port.h"

namespace wattline::platform {

// The instrument's side of a pseudo-terminal: a program opens slavePath() as if it were the
// tester's tty, and whoever holds the master speaks for the tester.
class PseudoTerminal {
public:
    static std::unique_ptr<PseudoTerminal> create(std::string& error);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // The master side as a port, for the tester's end of the conversation. Can be taken once;
    // destroying the returned port closes the master, and the program on the slave side sees its
    // device go away.
    std::unique_ptr<PosixSerialPort> takeMaster();

private:
    PseudoTerminal(int master, int slaveKeeper, std::string slavePath);

    int master_;
    // A slave descriptor held open here, so that the master does not report a hang-up between
    // two programs that open the slave.
    int slaveKeeper_;
    std::string slavePath_;
};

}  // namespace wattline::platform
