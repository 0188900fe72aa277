// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/last_saved_name.h"

#include "eventlog/utf16.h"

namespace wattline {

// A name of at most 99 UTF-16 units is kept unchanged. A longer name is cut to 99 units and then
// loses a trailing high surrogate, so no half pair remains; if unit 99 opens a pair, 98 units are
// kept.
void LastSavedFileName::store(const std::filesystem::path& chosenFile) {
    const std::string name = chosenFile.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return;
    }
    std::u16string wide = utf8ToUtf16(name);
    if (wide.size() <= kMaxChars) {
        name_ = name;  // as chosen, byte for byte
        return;
    }
    wide.resize(kMaxChars);
    if (wide.back() >= 0xD800 && wide.back() <= 0xDBFF) {
        wide.pop_back();
    }
    name_ = utf16ToUtf8(wide);
}

std::filesystem::path LastSavedFileName::proposedPath(const std::filesystem::path& folder) const {
    return folder / name_;
}

}  // namespace wattline
