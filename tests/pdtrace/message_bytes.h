// SPDX-License-Identifier: GPL-3.0-or-later
// PD messages built from their field layouts, for the decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pdtrace/message_details.h"

namespace wattline::testing {

using Bytes = std::vector<std::uint8_t>;

// Appends the lowest `bytes` bytes of value, least significant first; putLe(out, 0x912C, 2)
// appends 2C 91.
inline void putLe(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A message header: type, roles (1 DFP / Source), revision 3.0, message ID 0.
inline std::uint16_t header(std::uint8_t type, bool fromSource, std::size_t objects,
                            bool extended = false) {
    // Bits 5 and 8 both follow fromSource. For example, header(1, true, 6) = 1 | 0x20 | 0x80 |
    // 0x100 | 0x6000 = 0x61A1.
    const unsigned role = fromSource ? 1U : 0U;
    return static_cast<std::uint16_t>(type | (role << 5) | (2U << 6) | (role << 8) |
                                      (objects << 12) | (extended ? 0x8000U : 0U));
}

// Two header bytes, then each object as four little-endian bytes; the object count comes from the
// list's size.
inline Bytes dataMessage(std::uint8_t type, bool fromSource,
                         std::initializer_list<std::uint32_t> objs) {
    Bytes out;
    putLe(out, header(type, fromSource, objs.size()), 2);
    for (std::uint32_t o : objs) {
        putLe(out, o, 4);
    }
    return out;
}

// An extended message: extended header and data, padded to whole data objects.
inline Bytes extendedMessage(std::uint8_t type, bool fromSource, std::uint16_t extendedHeader,
                             const Bytes& data) {
    // Rounds the 2-byte extended header plus data up to whole 4-byte objects. For example, 7 data
    // bytes give (2 + 7 + 3) / 4 = 3 objects, so resize pads to 2 + 12 = 14 bytes with three
    // zeros.
    const std::size_t objects = (2 + data.size() + 3) / 4;
    Bytes out;
    putLe(out, header(type, fromSource, objects, true), 2);
    putLe(out, extendedHeader, 2);
    out.insert(out.end(), data.begin(), data.end());
    out.resize(2 + objects * 4, 0);
    return out;
}

// A missing key fails the test but still returns -1, so the caller's comparison runs and reports
// too.
inline std::int64_t integerOf(const DecodedPart& part, const char* key) {
    const DetailValue* v = part.value(key);
    EXPECT_NE(v, nullptr) << "no " << key << " in " << part.summary;
    return v ? v->integer : -1;
}

// A missing key fails the test and reads as false.
inline bool flagOf(const DecodedPart& part, const char* key) {
    const DetailValue* v = part.value(key);
    EXPECT_NE(v, nullptr) << "no " << key << " in " << part.summary;
    return v && v->flag;
}

}  // namespace wattline::testing
