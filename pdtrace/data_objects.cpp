// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/data_objects.h"

#include <string>
#include <vector>

#include "common/text_format.h"
#include "pdtrace/power_objects.h"

namespace wattline {

namespace {

// This is the shared start for every object except BIST: kind other, the raw value kept, and the
// type name stored as a text field. Callers then fill in the summary and the remaining fields.
DecodedPart otherPart(std::uint32_t object, const char* type) {
    DecodedPart part;
    part.kind = "other";
    part.raw = object;
    part.text("type", type);
    return part;
}

// Joins words with a comma and a space. A word met while the line is still empty goes in without a
// separator, so an empty first word leaves no leading comma.
std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        line += line.empty() ? w : ", " + w;
    }
    return line;
}

// Batteries named by a 4-bit mask: fixed ones from 0, hot-swappable ones from 4.
std::string batteryList(std::uint32_t mask, unsigned first) {
    // Bit i names battery first + i, so mask 0b0101 with first 4 gives "4, 6", and an empty mask
    // gives an empty string.
    std::vector<std::string> names;
    for (unsigned i = 0; i < 4; ++i) {
        if (bitSet(mask, i)) {
            names.push_back(std::to_string(first + i));
        }
    }
    return joined(names);
}

}  // namespace

std::string countryCodeText(std::uint8_t first, std::uint8_t second) {
    // Only uppercase ASCII letters count. Lowercase or any other byte makes the pair fall to hex,
    // so first 0x12 with second 0x34 gives 0x1234.
    const auto letter = [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; };
    if (letter(first) && letter(second)) {
        return std::string{static_cast<char>(first), static_cast<char>(second)};
    }
    return formatText("0x%02X%02X", first, second);
}

DecodedPart rawObject(std::uint32_t object, const char* type, const char* what) {
    DecodedPart part = otherPart(object, type);
    // The summary pairs the caller's wording with the whole 32-bit value in eight hex digits.
    part.summary = formatText("%s 0x%08X", what, object);
    return part;
}

DecodedPart decodeBistObject(std::uint32_t object) {
    DecodedPart part;
    part.kind = "bist";
    part.raw = object;
    // Only the top four bits select the mode. The other 28 bits are passed to checkReservedBits as
    // reserved.
    const std::uint32_t mode = bitField(object, 31, 28);
    part.integer("mode", mode);
    switch (mode) {
        case 0x5:
            part.summary = "BIST Carrier Mode";
            break;
        case 0x8:
            part.summary = "BIST Test Data";
            break;
        case 0x9:
            part.summary = "BIST Shared Test Mode Entry";
            break;
        case 0xA:
            part.summary = "BIST Shared Test Mode Exit";
            break;
        default:
            part.summary = formatText("BIST reserved mode %u", mode);
            part.problems.push_back(formatText("Reserved BIST mode %u", mode));
            break;
    }
    checkReservedBits(part, object, 0x0FFFFFFFU);
    return part;
}

DecodedPart decodeAlertObject(std::uint32_t object) {
    DecodedPart part = otherPart(object, "alert");
    struct AlertBit {
        unsigned bit;
        const char* key;
        const char* words;
    };
    static constexpr AlertBit kAlerts[] = {
        {25, "battery_status_change", "battery status change"},
        {26, "over_current", "over-current"},
        {27, "over_temperature", "over-temperature"},
        {28, "operating_condition_change", "operating condition change"},
        {29, "source_input_change", "source input change"},
        {30, "over_voltage", "over-voltage"},
        {31, "extended_alert", "extended alert"},
    };
    std::vector<std::string> events;
    for (const AlertBit& a : kAlerts) {
        // Every alert bit gets a boolean field, set or not. Set bits also add their words to the
        // summary in table order, and the summary reads no event when none is set.
        part.boolean(a.key, bitSet(object, a.bit));
        if (bitSet(object, a.bit)) {
            events.push_back(a.words);
        }
    }
    part.summary = "Alert: " + (events.empty() ? std::string("no event") : joined(events));
    const std::uint32_t fixed = bitField(object, 23, 20);
    const std::uint32_t hotSwap = bitField(object, 19, 16);
    part.integer("fixed_batteries", fixed).integer("hot_swappable_batteries", hotSwap);
    // Fixed batteries are numbered 0 to 3 and hot-swappable ones 4 to 7. The line appears only
    // when either mask is nonzero.
    if (fixed != 0 || hotSwap != 0) {
        part.lines.push_back("Batteries changed: " +
                             joined({batteryList(fixed, 0), batteryList(hotSwap, 4)}));
    }
    const std::uint32_t extended = bitField(object, 3, 0);
    part.integer("extended_alert_type", extended);
    // The extended type is read when bit 31 flags an extended alert or when the type field is
    // nonzero. Slot 0 is null, so bit 31 with type 0 is reported as reserved, as is any type past
    // the table.
    if (bitSet(object, 31) || extended != 0) {
        static const char* const kExtended[] = {nullptr, "power state change", "power button press",
                                                "power button release",
                                                "controller initiated wake"};
        if (extended < std::size(kExtended) && kExtended[extended] != nullptr) {
            part.lines.push_back(std::string("Extended alert: ") + kExtended[extended]);
        } else {
            part.problems.push_back(formatText("Reserved extended alert type %u", extended));
        }
    }
    // The reserved bits here are bit 24 and bits 4 to 15.
    checkReservedBits(part, object, (1U << 24) | (0xFFFU << 4));
    return part;
}

DecodedPart decodeCountryCodeObject(std::uint32_t object) {
    DecodedPart part = otherPart(object, "country_code");
    // Bits 31..24 hold the first character and bits 23..16 the second, and the low 16 bits are
    // reserved.
    const std::string code = countryCodeText(static_cast<std::uint8_t>(bitField(object, 31, 24)),
                                             static_cast<std::uint8_t>(bitField(object, 23, 16)));
    part.summary = "Country code " + code;
    part.text("country_code", code);
    checkReservedBits(part, object, 0xFFFFU);
    return part;
}

DecodedPart decodeEnterUsbObject(std::uint32_t object) {
    DecodedPart part = otherPart(object, "enter_usb");
    static const char* const kModes[] = {"USB 2.0", "USB 3.2", "USB4"};
    const std::uint32_t mode = bitField(object, 30, 28);
    part.integer("usb_mode", mode);
    // The mode is a three-bit field: values 0 to 2 are named, and 3 to 7 print as reserved and add
    // a problem.
    if (mode < std::size(kModes)) {
        part.summary = std::string("Enter USB: ") + kModes[mode];
    } else {
        part.summary = formatText("Enter USB: reserved mode %u", mode);
        part.problems.push_back(formatText("Reserved USB mode %u", mode));
    }
    static const char* const kSpeeds[] = {"USB 2.0 only", "USB 3.2 Gen1",
                                          "USB 3.2 Gen2 and USB4 Gen2", "USB4 Gen3", "USB4 Gen4"};
    const std::uint32_t speed = bitField(object, 23, 21);
    part.integer("cable_speed", speed);
    static const char* const kTypes[] = {"passive", "active re-timer", "active re-driver",
                                         "optically isolated"};
    const std::uint32_t type = bitField(object, 20, 19);
    static const char* const kCurrents[] = {"VBUS not supported", "reserved current", "3 A", "5 A"};
    const std::uint32_t current = bitField(object, 18, 17);
    part.integer("cable_current", current);
    // type and current are two-bit fields, so kTypes and kCurrents, with four entries each, cover
    // every value. speed is three bits against five names, so values 5 to 7 print reserved speed
    // and add a problem.
    part.lines.push_back(std::string("Cable: ") +
                         (speed < std::size(kSpeeds) ? kSpeeds[speed] : "reserved speed") + ", " +
                         kTypes[type] + ", " + kCurrents[current]);
    if (speed >= std::size(kSpeeds)) {
        part.problems.push_back(formatText("Reserved cable speed %u", speed));
    }
    std::vector<std::string> flags;
    struct Flag {
        unsigned bit;
        const char* key;
        const char* words;
    };
    static constexpr Flag kFlags[] = {
        {26, "usb4_drd", "USB4 dual-role data"},
        {25, "usb3_drd", "USB3 dual-role data"},
        {16, "pcie_support", "PCIe"},
        {15, "dp_support", "DisplayPort"},
        {14, "tbt_support", "Thunderbolt"},
        {13, "host_present", "host present"},
    };
    // Each flag gets a boolean field, and only set ones join the Supports line. That line is left
    // out when no flag is set.
    for (const Flag& f : kFlags) {
        part.boolean(f.key, bitSet(object, f.bit));
        if (bitSet(object, f.bit)) {
            flags.push_back(f.words);
        }
    }
    if (!flags.empty()) {
        part.lines.push_back("Supports: " + joined(flags));
    }
    // The reserved bits here are bits 31, 27 and 24, plus bits 0 to 12.
    checkReservedBits(part, object, (1U << 31) | (1U << 27) | (1U << 24) | 0x1FFFU);
    return part;
}

DecodedPart decodeEprModeObject(std::uint32_t object) {
    DecodedPart part = otherPart(object, "epr_mode");
    const std::uint32_t action = bitField(object, 31, 24);
    const std::uint32_t data = bitField(object, 23, 16);
    part.integer("action", action).integer("data", data);
    // The data byte is shown as sink PDP in watts only for action 1, and as a failure reason only
    // for action 4. For other actions it is stored but not shown.
    switch (action) {
        case 1:
            part.summary = formatText("EPR Mode: Enter, sink operational PDP %u W", data);
            break;
        case 2:
            part.summary = "EPR Mode: Enter Acknowledged";
            break;
        case 3:
            part.summary = "EPR Mode: Enter Succeeded";
            break;
        case 4: {
            static const char* const kReasons[] = {"unknown cause",
                                                   "cable not EPR capable",
                                                   "source failed to become VCONN source",
                                                   "EPR capable bit not set in the request",
                                                   "source unable to enter EPR mode",
                                                   "EPR capable bit not set in the offer"};
            part.summary = "EPR Mode: Enter Failed, ";
            // Reasons 0 to 5 are named, and larger values print reserved reason and add a problem.
            part.summary += data < std::size(kReasons) ? kReasons[data] : "reserved reason";
            if (data >= std::size(kReasons)) {
                part.problems.push_back(formatText("Reserved failure reason %u", data));
            }
            break;
        }
        case 5:
            part.summary = "EPR Mode: Exit";
            break;
        default:
            part.summary = formatText("EPR Mode: reserved action %u", action);
            part.problems.push_back(formatText("Reserved EPR mode action %u", action));
            break;
    }
    checkReservedBits(part, object, 0xFFFFU);
    return part;
}

DecodedPart decodeRevisionObject(std::uint32_t object) {
    DecodedPart part = otherPart(object, "revision");
    const std::uint32_t major = bitField(object, 31, 28);
    const std::uint32_t minor = bitField(object, 27, 24);
    const std::uint32_t versionMajor = bitField(object, 23, 20);
    const std::uint32_t versionMinor = bitField(object, 19, 16);
    // Four 4-bit fields are read from the top down, and the low 16 bits are reserved.
    part.summary =
        formatText("Revision %u.%u, version %u.%u", major, minor, versionMajor, versionMinor);
    part.integer("revision_major", major)
        .integer("revision_minor", minor)
        .integer("version_major", versionMajor)
        .integer("version_minor", versionMinor);
    checkReservedBits(part, object, 0xFFFFU);
    return part;
}

DecodedPart decodeSourceInfoObject(std::uint32_t object) {
    DecodedPart part = otherPart(object, "source_info");
    const bool guaranteed = bitSet(object, 31);
    const std::uint32_t maximum = bitField(object, 23, 16);
    const std::uint32_t present = bitField(object, 15, 8);
    const std::uint32_t reported = bitField(object, 7, 0);
    // Power fields are in whole watts and are stored as milliwatts, so 45 becomes 45000. Bit 31
    // picks guaranteed or managed capability, and bits 24 to 30 are reserved.
    part.summary = formatText("%s port, maximum %u W, present %u W, reported %u W",
                              guaranteed ? "Guaranteed capability" : "Managed capability", maximum,
                              present, reported);
    part.boolean("guaranteed_capability", guaranteed)
        .integer("max_power_mw", std::int64_t{maximum} * 1000)
        .integer("present_power_mw", std::int64_t{present} * 1000)
        .integer("reported_power_mw", std::int64_t{reported} * 1000);
    checkReservedBits(part, object, 0x7FU << 24);
    return part;
}

DecodedPart decodeBatteryStatusObject(std::uint32_t object) {
    DecodedPart part = otherPart(object, "battery_status");
    // Capacity is in tenths of a watt-hour, with 0xFFFF meaning unknown. A value of 125 shows as
    // 12.5 Wh and is stored as 12500 mWh.
    const std::uint32_t capacity = bitField(object, 31, 16);
    const bool invalidReference = bitSet(object, 8);
    const bool present = bitSet(object, 9);
    const std::uint32_t charging = bitField(object, 11, 10);
    // An invalid reference outranks the present bit, and the charging state is shown only for a
    // present battery. The boolean and charging fields are stored in every case.
    if (invalidReference) {
        part.summary = "Battery status: invalid battery reference";
    } else if (!present) {
        part.summary = "Battery status: no battery present";
    } else {
        // The charging status is two bits, so four entries cover every value. Value 3 is named
        // reserved state and is also reported as a problem.
        static const char* const kStates[] = {"charging", "discharging", "idle", "reserved state"};
        part.summary = std::string("Battery ") + kStates[charging] + ", " +
                       (capacity == 0xFFFF ? std::string("capacity unknown")
                                           : formatText("%.1f Wh", capacity / 10.0));
        if (charging == 3) {
            part.problems.push_back("Reserved charging status 3");
        }
    }
    if (capacity != 0xFFFF) {
        part.integer("present_capacity_mwh", std::int64_t{capacity} * 100);
    }
    part.boolean("invalid_battery_reference", invalidReference)
        .boolean("battery_present", present)
        .integer("charging_status", charging);
    checkReservedBits(part, object, (0xFU << 12) | 0xFFU);
    return part;
}

}  // namespace wattline
