// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace wattline {

// The lines of a text stream, each ended by LF, CR LF or a CR alone (the last one may end with
// the stream), with a UTF-8 byte order mark at the very start left out. A line longer than
// maxChars keeps only its first maxChars characters and is marked as such; the rest is read past,
// so the memory used does not grow with the input.
class TextLineReader {
public:
    struct Line {
        std::size_t number = 0;  //!< from 1
        std::string_view text;   //!< valid until the next call
        bool tooLong = false;
    };

    TextLineReader(std::istream& in, std::size_t maxChars) : in_(in), maxChars_(maxChars) {}

    // The next line; false at the end of the stream, or when it could not be read.
    bool next(Line& line);
    // Reading failed (a folder, an I/O error): the lines given so far are all there is.
    bool failed() const { return failed_; }
    std::size_t linesRead() const { return number_; }

private:
    // Reads up to the next line end into text_; false when the stream has no more characters.
    bool readLine(std::streambuf& in, bool& tooLong);

    std::istream& in_;
    std::size_t maxChars_;
    std::size_t number_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    std::string text_;
};

// A piece of untrusted text for an error message: at most its first most characters (then
// "..."), with control characters, bytes beyond ASCII and backslashes escaped ("\x1B"), so
// that neither a huge line nor terminal escape sequences reach the terminal.
std::string shownText(std::string_view text, std::size_t most = 64);

}  // namespace wattline
