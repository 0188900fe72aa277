// SPDX-License-Identifier: GPL-3.0-or-later
// A build without Qt writes no PDF reports.
#include "cli/report_output.h"

namespace wattline::cli {

bool reportsAvailable() {
    return false;
}

bool writeGraphReport(Session&, GraphWindowState&, const std::string&, bool,
                      const std::filesystem::path&, std::string& error) {
    error = "this wattline-cli was built without PDF reports";
    return false;
}

}  // namespace wattline::cli
