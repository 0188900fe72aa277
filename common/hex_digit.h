// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace wattline {

// The value of one hexadecimal digit of either case, or -1 for any other character. Typed
// messages, trace lines and trace files all read hexadecimal text this way, whatever the locale.
constexpr int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace wattline
