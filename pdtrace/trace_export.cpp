// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_export.h"

#include <algorithm>

namespace wattline {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

// The whole CSV is built in memory first: the header, then each held line, each ended by CR LF (an
// empty store gives only the header). It is then passed to the sink in 64 KiB pieces, and the
// function stops with false at the first piece the sink rejects.
bool writeTraceCsv(const TraceStore& store, const LogTextSink& sink) {
    std::string text(kTraceCsvHeader);
    text += kLineEnd;
    store.forEachLine([&text](std::string_view line) {
        text += exportedTraceLine(line);
        text += kLineEnd;
    });
    const std::string_view all(text);
    for (std::size_t at = 0; at < all.size(); at += kPieceBytes) {
        if (!sink(all.substr(at, std::min(kPieceBytes, all.size() - at)))) {
            return false;
        }
    }
    return true;
}

}  // namespace wattline
