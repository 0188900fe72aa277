// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text_format.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>

namespace wattline {

namespace {

#if defined(_WIN32)
int formatInC(char* buffer, std::size_t size, const char* pattern, va_list args) {
    static const _locale_t c = _create_locale(LC_ALL, "C");
    return _vsnprintf_l(buffer, size, pattern, c, args);
}
#else
// The program's texts use the point as decimal mark whatever the user's locale (the GUI toolkit
// switches the process to the user's locale at start-up): format in the C locale, on this
// thread only.
int formatInC(char* buffer, std::size_t size, const char* pattern, va_list args) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(c);
    const int length = std::vsnprintf(buffer, size, pattern, args);
    uselocale(previous);
    return length;
}
#endif

}  // namespace

std::string formatText(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    const int length = formatInC(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        formatInC(text.data(), text.size() + 1, pattern, args);
    }
    va_end(args);
    return text;
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace wattline
