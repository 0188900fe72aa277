// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <charconv>

#include "cli/cli_common.h"
#include "common/text_format.h"

namespace wattline::cli {

// Only the first "--" splits the list, so a second "--" is kept as a positional argument. When
// there is no "--", end is args.end(), nothing is assigned and the erase removes nothing.
Arguments::Arguments(std::vector<std::string> args) {
    // Everything after "--" is positional, even when it looks like an option.
    const auto end = std::find(args.begin(), args.end(), "--");
    if (end != args.end()) {
        positional_.assign(end + 1, args.end());
    }
    // The "--" itself and all after it leave args_, so find() can never take a positional text for
    // an option.
    args.erase(end, args.end());
    args_ = std::move(args);
}

// Matches the exact name or the name followed by '=': for "--channel", "--channel=vbus" matches
// and "--channels" does not. Only the first match is found, so a repeated option is left behind
// and finish() refuses it.
std::vector<std::string>::iterator Arguments::find(const std::string& name) {
    return std::find_if(args_.begin(), args_.end(), [&name](const std::string& arg) {
        return arg == name || (arg.starts_with(name) && arg[name.size()] == '=');
    });
}

// "--applied=5000,9000" gives "5000,9000", and "--name=" gives an empty value. In the spaced form
// the next argument is taken whatever it looks like, even "--yes".
std::optional<std::string> Arguments::option(const std::string& name) {
    const auto it = find(name);
    if (it == args_.end()) {
        return std::nullopt;
    }
    if (*it != name) {
        std::string value = it->substr(name.size() + 1);
        args_.erase(it);
        return value;
    }
    if (it + 1 == args_.end()) {
        throw UsageError(name + " needs a value");
    }
    std::string value = *(it + 1);
    args_.erase(it, it + 2);
    return value;
}

bool Arguments::flag(const std::string& name) {
    const auto it = find(name);
    if (it == args_.end()) {
        return false;
    }
    // "--yes=1" matched through the '=' form, which a flag refuses.
    if (*it != name) {
        throw UsageError(name + " takes no value");
    }
    args_.erase(it);
    return true;
}

// Positionals before "--" come first, and only then those after it. A value-taking option must be
// taken with option() before this is called; otherwise its value, for example "vbus" in "--channel
// vbus", would be returned as a positional.
std::optional<std::string> Arguments::next() {
    const auto it = std::find_if(args_.begin(), args_.end(),
                                 [](const std::string& arg) { return !arg.starts_with("--"); });
    std::vector<std::string>& from = it != args_.end() ? args_ : positional_;
    const auto taken = it != args_.end() ? it : positional_.begin();
    if (taken == from.end()) {
        return std::nullopt;
    }
    std::string value = *taken;
    from.erase(taken);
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
    if (!args_.empty() || !positional_.empty()) {
        // Names only the first leftover, preferring those before "--".
        throw UsageError("unexpected argument '" + (args_.empty() ? positional_ : args_).front() +
                         "'");
    }
}

int parseNumber(const std::string& text, int minimum, int maximum, const std::string& what,
                const std::string& unit) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars reads base 10 with an optional minus and no '+' or spaces; stop != end catches
    // trailing text such as "12mA".
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    const std::string range = "(" + std::to_string(minimum) + "-" + std::to_string(maximum) +
                              (unit.empty() ? "" : " " + unit) + ")";
    if (text.empty() || stop != end || error == std::errc::invalid_argument) {
        throw UsageError(what + " '" + text + "' is not a whole number " + range);
    }
    // An overflowing text such as "99999999999" parses to its end but reports result_out_of_range,
    // so it lands here and not in the "not a whole number" branch.
    if (error == std::errc::result_out_of_range || value < minimum || value > maximum) {
        throw UsageError(what + " " + text + " is out of range " + range);
    }
    return value;
}

double parseDecimal(const std::string& text, double minimum, double maximum,
                    const std::string& what, const std::string& unit) {
    const std::string range = "(" + formatText("%g", minimum) + "-" + formatText("%g", maximum) +
                              (unit.empty() ? "" : " " + unit) + ")";
    // Only digits and at most one point pass, so signs, exponents ("1e3"), "inf" and hex are "not
    // a number" before from_chars runs. A lone "." is refused; "5." and ".5" pass.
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
