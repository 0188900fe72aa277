// SPDX-License-Identifier: GPL-3.0-or-later
// The announcement reader: whatever a file in the announce directory holds, the path taken is
// absolute, printable and short, or nothing is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/tester_ports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    if (const auto path = wattline::platform::parseAnnouncement(content)) {
        if (path->empty() || path->front() != '/' ||
            path->size() >= wattline::platform::kMaxAnnouncementLine) {
            std::abort();
        }
        for (const char c : *path) {
            const auto code = static_cast<unsigned char>(c);
            if (code < 0x20 || code == 0x7F) {
                std::abort();
            }
        }
    }
    (void)wattline::platform::isAnnouncedSerial(content);
    return 0;
}
