// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tester/serial_port.h"
#include "tester/tester_connection.h"

namespace wattline::cli {

struct Options {
    std::string port;
    std::string serial;
    std::string command;
    std::vector<std::string> arguments;  //!< what follows the command
};

// A connected tester and what keeps it open.
struct ConnectedTester {
    std::unique_ptr<PortOpener> opener;
    std::unique_ptr<TesterConnection> connection;
};

// Opens the tester named by --port or --serial (or the first one found), connects and checks
// that the model is supported. Prints a one-line error and returns nothing on failure.
std::optional<ConnectedTester> connectTester(const Options& options,
                                             TesterConnection::StatusCallback statusCallback);

int runList(const Options& options);
int runIdentify(const Options& options);
int runMonitorCommand(const Options& options);

// Prints "wattline-cli: <message>" to standard error and returns 1.
int fail(const std::string& message);

}  // namespace wattline::cli
