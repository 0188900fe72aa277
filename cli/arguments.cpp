// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <charconv>

#include "cli/cli_common.h"
#include "common/text_format.h"

namespace wattline::cli {

std::optional<std::string> Arguments::option(const std::string& name) {
    const auto it = std::find(args_.begin(), args_.end(), name);
    if (it == args_.end()) {
        return std::nullopt;
    }
    if (it + 1 == args_.end()) {
        throw UsageError(name + " needs a value");
    }
    std::string value = *(it + 1);
    args_.erase(it, it + 2);
    return value;
}

bool Arguments::flag(const std::string& name) {
    const auto it = std::find(args_.begin(), args_.end(), name);
    if (it == args_.end()) {
        return false;
    }
    args_.erase(it);
    return true;
}

std::optional<std::string> Arguments::next() {
    const auto it = std::find_if(args_.begin(), args_.end(),
                                 [](const std::string& arg) { return !arg.starts_with("--"); });
    if (it == args_.end()) {
        return std::nullopt;
    }
    std::string value = *it;
    args_.erase(it);
    return value;
}

std::string Arguments::required(const std::string& what) {
    auto value = next();
    if (!value) {
        throw UsageError(what + " is missing");
    }
    return *value;
}

void Arguments::finish() const {
    if (!args_.empty()) {
        throw UsageError("unexpected argument '" + args_.front() + "'");
    }
}

int parseNumber(const std::string& text, int minimum, int maximum, const std::string& what,
                const std::string& unit) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    const std::string range = "(" + std::to_string(minimum) + "-" + std::to_string(maximum) +
                              (unit.empty() ? "" : " " + unit) + ")";
    if (text.empty() || stop != end || error == std::errc::invalid_argument) {
        throw UsageError(what + " '" + text + "' is not a whole number " + range);
    }
    if (error == std::errc::result_out_of_range || value < minimum || value > maximum) {
        throw UsageError(what + " " + text + " is out of range " + range);
    }
    return value;
}

double parseDecimal(const std::string& text, double minimum, double maximum,
                    const std::string& what, const std::string& unit) {
    const std::string range = "(" + formatText("%g", minimum) + "-" + formatText("%g", maximum) +
                              (unit.empty() ? "" : " " + unit) + ")";
    const bool plain = !text.empty() &&
                       text.find_first_not_of("0123456789.") == std::string::npos &&
                       text.find('.') == text.rfind('.') && text != ".";
    double value = 0;
    const char* end = text.data() + text.size();
    if (!plain || std::from_chars(text.data(), end, value).ptr != end) {
        throw UsageError(what + " '" + text + "' is not a number " + range);
    }
    if (value < minimum || value > maximum) {
        throw UsageError(what + " " + text + " is out of range " + range);
    }
    return value;
}

}  // namespace wattline::cli
