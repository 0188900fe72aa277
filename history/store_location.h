// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace wattline::history {

// A postgresql:// (or postgres://) URL names a server; anything else is an SQLite file.
bool isServerLocation(std::string_view location);

// The default store: $XDG_DATA_HOME/wattline/history.sqlite, else
// ~/.local/share/wattline/history.sqlite. Throws StoreError when neither variable gives an
// absolute folder.
std::string defaultStoreLocation();

// Refuses (StoreError) a server URL that carries a password: it would show in process lists and
// settings files; libpq takes it from ~/.pgpass or PGPASSWORD instead.
void checkStoreLocation(std::string_view location);

}  // namespace wattline::history
