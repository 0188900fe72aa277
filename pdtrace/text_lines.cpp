// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/text_lines.h"

#include <exception>

#include "common/text_format.h"

namespace wattline {

namespace {

// The three bytes of a UTF-8 byte order mark, removed only from the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// A final line without a line end still counts because any is true. A CR followed by LF is read as
// one line end. The buffer keeps maxChars_ plus the mark's length, so a first line that starts
// with the mark still has maxChars_ characters once it is stripped. Characters beyond that limit
// are dropped and only set tooLong.
bool TextLineReader::readLine(std::streambuf& in, bool& tooLong) {
    using Traits = std::streambuf::traits_type;
    bool any = false;
    for (;;) {
        const Traits::int_type c = in.sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            ended_ = true;
            return any;
        }
        any = true;
        const char ch = Traits::to_char_type(c);
        if (ch == '\n') {
            return true;
        }
        if (ch == '\r') {
            if (Traits::eq_int_type(in.sgetc(), Traits::to_int_type('\n'))) {
                in.sbumpc();
            }
            return true;
        }
        if (text_.size() < maxChars_ + kByteOrderMark.size()) {
            text_.push_back(ch);
        } else {
            tooLong = true;
        }
    }
}

// The line number advances only when a line is returned, and line.text points into text_, so the
// next call overwrites it.
bool TextLineReader::next(Line& line) {
    std::streambuf* in = in_.rdbuf();
    if (ended_ || in == nullptr) {
        return false;
    }
    text_.clear();
    bool tooLong = false;
    // A file's buffer throws when the file cannot be read (a folder, an I/O error).
    try {
        if (!readLine(*in, tooLong)) {
            return false;
        }
    } catch (const std::exception&) {
        ended_ = failed_ = true;
        return false;
    }
    std::string_view text = text_;
    if (number_ == 0 && text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    if (text.size() > maxChars_) {
        text = text.substr(0, maxChars_);
        tooLong = true;
    }
    line.number = ++number_;
    line.text = text;
    line.tooLong = tooLong;
    return true;
}

// Each escaped byte takes four characters, e.g. an escape byte gives "\x1B" and a backslash gives
// "\x5C".
std::string shownText(std::string_view text, std::size_t most) {
    std::string shown;
    for (char c : text.substr(0, most)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\\') {
            shown += formatText("\\x%02X", byte);
        } else {
            shown.push_back(c);
        }
    }
    if (text.size() > most) {
        shown += "...";
    }
    return shown;
}

}  // namespace wattline
