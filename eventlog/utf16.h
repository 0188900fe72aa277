// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace wattline {

// UTF-8 to UTF-16. Malformed input (bad lead or continuation bytes, overlong forms, surrogates
// encoded in UTF-8, values above U+10FFFF) becomes U+FFFD instead of failing.
std::u16string utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace wattline
