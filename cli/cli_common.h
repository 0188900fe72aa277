// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tester/serial_port.h"
#include "tester/tester_connection.h"

namespace wattline::cli {

// What main() found before the command: the tester to use, the command and its arguments.
struct Options {
    std::string port;
    std::string serial;
    std::string command;
    std::vector<std::string> arguments;  //!< what follows the command
};

// Bad usage: main() prints "wattline-cli: <message>" and a pointer to --help, and exits 2.
// Commands throw it while they look at their arguments, before anything is sent to a tester.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command's arguments, taken one by one. Options are "--name VALUE", "--name=VALUE" or
// "--flag", anywhere after the command and before a "--"; everything else is positional.
// finish() refuses whatever is left.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> args);

    // The value of "--name VALUE", taken out of the list; a missing value is a usage error.
    std::optional<std::string> option(const std::string& name);
    // Whether "--name" was given (taken out of the list).
    bool flag(const std::string& name);
    // The next positional argument, if any.
    std::optional<std::string> next();
    // The next positional argument; a usage error naming what is missing when there is none.
    std::string required(const std::string& what);
    // A usage error for any argument not taken yet.
    void finish() const;

private:
    // "--name" or "--name=..." among the arguments before "--".
    std::vector<std::string>::iterator find(const std::string& name);

    std::vector<std::string> args_;        //!< before "--": options and positionals
    std::vector<std::string> positional_;  //!< after "--": positionals only
};

// A whole decimal number between minimum and maximum (inclusive); otherwise a usage error that
// names the argument and the range, for example "load 12000 is out of range (0-9999 mA)".
int parseNumber(const std::string& text, int minimum, int maximum, const std::string& what,
                const std::string& unit = "");
// The same for a decimal number with a point ("0.25"), whatever the locale.
double parseDecimal(const std::string& text, double minimum, double maximum,
                    const std::string& what, const std::string& unit = "");

// A connected tester and what keeps it open.
struct ConnectedTester {
    std::string serial;  //!< the serial number (or device path) it was opened by
    std::unique_ptr<PortOpener> opener;
    std::unique_ptr<TesterConnection> connection;
};

// Opens the tester named by --port or --serial (or the first one found), connects and checks
// that the model is supported. Prints a one-line error and returns nothing on failure.
std::optional<ConnectedTester> connectTester(const Options& options,
                                             TesterConnection::StatusCallback statusCallback);

// Prints "wattline-cli: <message>" to standard error and returns 1.
int fail(const std::string& message);

// The commands (each looks at its arguments first and throws UsageError on bad usage).
int runList(const Options& options);
int runIdentify(const Options& options);
int runStatus(const Options& options);
int runProfiles(const Options& options);
int runMonitor(const Options& options);
int runSelect(const Options& options);
int runVoltage(const Options& options);
int runLoad(const Options& options);
int runSettings(const Options& options);
int runTrace(const Options& options);
int runDecode(const Options& options);
int runCalibration(const Options& options);
int runSweep(const Options& options);
int runRealtime(const Options& options);
int runStep(const Options& options);
int runSend(const Options& options);

}  // namespace wattline::cli
