// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/store_location.h"

#include <cstdlib>

#include "history/run_store.h"

namespace wattline::history {

namespace {

// Only a value starting with '/' counts, so an unset variable and a relative one are rejected
// alike.
bool absoluteFolder(const char* value) {
    return value != nullptr && value[0] == '/';
}

}  // namespace

bool isServerLocation(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string defaultStoreLocation() {
    // The XDG rule: a relative XDG_DATA_HOME is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); absoluteFolder(data)) {
        return std::string(data) + "/wattline/history.sqlite";
    }
    if (const char* home = std::getenv("HOME"); absoluteFolder(home)) {
        return std::string(home) + "/.local/share/wattline/history.sqlite";
    }
    // Reached when XDG_DATA_HOME gives no absolute folder and HOME is also unset or relative.
    throw StoreError("no folder for the history database: neither XDG_DATA_HOME nor HOME is set");
}

void checkStoreLocation(std::string_view location) {
    if (location.empty()) {
        throw StoreError("the history database location is empty");
    }
    // Any location that is not a server URL is taken as a file path and needs no further check.
    if (!isServerLocation(location)) {
        return;
    }
    const std::string_view rest = location.substr(location.find("://") + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    const std::size_t at = authority.rfind('@');
    const bool passwordInUser =
        at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
    const std::size_t query = rest.find('?');
    // Looks only at text after the first '?', for a password parameter that comes either first or
    // after an '&'.
    const bool passwordInQuery = query != std::string_view::npos &&
                                 (rest.find("?password=", query) != std::string_view::npos ||
                                  rest.find("&password=", query) != std::string_view::npos);
    if (passwordInUser || passwordInQuery) {
        throw StoreError(
            "the database URL must not hold a password: put it in ~/.pgpass or PGPASSWORD");
    }
}

}  // namespace wattline::history
