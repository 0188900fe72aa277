// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/extended_data.h"

#include <string>
#include <vector>

#include "common/text_format.h"
#include "pdtrace/data_objects.h"
#include "pdtrace/power_objects.h"

namespace wattline {

namespace {

// Extended message codes (type + 64).
enum ExtendedCode : PdMessageCode {
    // Each code is the extended message type plus 64, so type 2 gives 66. Codes not listed here
    // fall to the hex dump in decodeExtendedData.
    kSourceCapabilitiesExtended = 65,
    kStatus = 66,
    kGetBatteryCap = 67,
    kGetBatteryStatus = 68,
    kBatteryCapabilities = 69,
    kGetManufacturerInfo = 70,
    kManufacturerInfo = 71,
    kPpsStatus = 76,
    kCountryInfo = 77,
    kCountryCodes = 78,
    kSinkCapabilitiesExtended = 79,
    kExtendedControl = 80,
};

// Little-endian fields of a data block; a field beyond the block reads as missing.
class Block {
public:
    // The span is held, not copied, so the bytes must outlive the Block. Here the Block lives only
    // for one decodeExtendedData call.
    explicit Block(std::span<const std::uint8_t> data) : data_(data) {}
    // Reads are only in range after has confirms them, because u8, u16 and u32 index without any
    // bounds check.
    bool has(std::size_t offset, std::size_t size) const { return offset + size <= data_.size(); }
    std::uint32_t u8(std::size_t at) const { return data_[at]; }
    std::uint32_t u16(std::size_t at) const {
        // Reads little-endian, so bytes 0x34 then 0x12 give 0x1234. u32 joins two such halves, low
        // half first.
        return data_[at] | (static_cast<std::uint32_t>(data_[at + 1]) << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }
    std::size_t size() const { return data_.size(); }
    std::span<const std::uint8_t> bytes() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
};

// A short block only adds a problem. Decoding goes on, and each field is still gated by has, so
// truncated data is decoded as far as it reaches.
void checkSize(DecodedPart& part, const Block& block, std::size_t expected) {
    if (block.size() < expected) {
        part.problems.push_back(formatText(
            "Holds %zu of its %zu bytes; the fields beyond are missing", block.size(), expected));
    }
}

// A word met while the line is still empty goes in with no separator.
std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        line += line.empty() ? w : ", " + w;
    }
    return line;
}

// The set bits of a flag byte as words, each bit named by its entry (null: reserved).
std::string flagWords(std::uint32_t value, std::span<const char* const> names) {
    std::vector<std::string> words;
    // The bit number is the entry's position, so bits past the table are ignored, and null entries
    // are never named. For example, value 0x06 with kEvents gives "over-current,
    // over-temperature".
    for (std::size_t bit = 0; bit < names.size(); ++bit) {
        if (names[bit] && bitSet(value, static_cast<unsigned>(bit))) {
            words.push_back(names[bit]);
        }
    }
    return joined(words);
}

// This also stores vendor_id and product_id as a side effect. Under four bytes it returns an empty
// string, which leaves the caller's summary ending at its colon.
std::string vendorProduct(const Block& b, DecodedPart& part) {
    if (!b.has(0, 4)) {
        return "";
    }
    part.integer("vendor_id", b.u16(0)).integer("product_id", b.u16(2));
    return formatText("vendor 0x%04X, product 0x%04X", b.u16(0), b.u16(2));
}

void sourceCapabilitiesExtended(const Block& b, DecodedPart& part) {
    // The layout by offset is: 0-3 vendor and product, 4-9 XID and versions, 10-11 regulation and
    // hold-up time, 12-13 compliance and touch current, 14-19 three peak current words, 20 touch
    // temperature, 21-22 inputs and batteries, and 23 and 24 the SPR and EPR PDP in watts.
    part.summary = "Source capabilities: " + vendorProduct(b, part);
    checkSize(part, b, 24);
    if (b.has(4, 6)) {
        part.integer("xid", b.u32(4)).integer("fw_version", b.u8(8)).integer("hw_version", b.u8(9));
        part.lines.push_back(
            formatText("XID 0x%08X, firmware %u, hardware %u", b.u32(4), b.u8(8), b.u8(9)));
    }
    if (b.has(10, 2)) {
        const std::uint32_t regulation = b.u8(10);
        part.integer("voltage_regulation", regulation).integer("holdup_time_ms", b.u8(11));
        // Bits 1..0 equal to 1 select 500 mA/us, and any other value selects 150 mA/us. Bit 2
        // picks a magnitude of 90% or 25%.
        part.lines.push_back(formatText("Load step %s, magnitude %s; hold-up time %u ms",
                                        bitField(regulation, 1, 0) == 1 ? "500 mA/us" : "150 mA/us",
                                        bitSet(regulation, 2) ? "90%" : "25%", b.u8(11)));
    }
    if (b.has(12, 2)) {
        static const char* const kCompliance[] = {"LPS", "PS1", "PS2"};
        static const char* const kTouch[] = {"low touch current EPS", "ground pin supported",
                                             "ground pin for protective earth"};
        part.integer("compliance", b.u8(12)).integer("touch_current", b.u8(13));
        const std::string compliance = flagWords(b.u8(12), kCompliance);
        const std::string touch = flagWords(b.u8(13), kTouch);
        if (!compliance.empty()) {
            part.lines.push_back("Compliance: " + compliance);
        }
        if (!touch.empty()) {
            part.lines.push_back("Touch current: " + touch);
        }
    }
    // The loop stops at the first peak word that is not fully present, so any later peak words are
    // skipped too.
    for (unsigned i = 0; i < 3; ++i) {
        const std::size_t at = 14 + 2 * i;
        if (!b.has(at, 2)) {
            break;
        }
        const std::uint32_t peak = b.u16(at);
        part.integer(formatText("peak_current_%u", i + 1), peak);
        // A zero overload field adds no peak line. Otherwise overload is in 10% steps capped at 25
        // steps, duration in 20 ms steps and duty in 5% steps. Fields of 5, 3 and 2 read as 150%
        // overload for 60 ms at 10% duty cycle.
        if (bitField(peak, 4, 0) != 0) {
            part.lines.push_back(formatText(
                "Peak current %u: %u%% overload for %u ms at %u%% duty cycle%s", i + 1,
                100 + std::min(25U, bitField(peak, 4, 0)) * 10, bitField(peak, 10, 5) * 20,
                bitField(peak, 14, 11) * 5, bitSet(peak, 15) ? ", VBUS droops" : ""));
        }
    }
    if (b.has(20, 1)) {
        static const char* const kTemps[] = {"IEC 60950-1", "IEC 62368-1 TS1", "IEC 62368-1 TS2"};
        part.integer("touch_temperature", b.u8(20));
        part.lines.push_back(std::string("Touch temperature: ") +
                             (b.u8(20) < 3 ? kTemps[b.u8(20)] : "reserved"));
    }
    if (b.has(21, 2)) {
        static const char* const kInputs[] = {"external supply", "unconstrained external supply",
                                              "internal battery"};
        part.integer("source_inputs", b.u8(21)).integer("batteries", b.u8(22));
        const std::string inputs = flagWords(b.u8(21), kInputs);
        part.lines.push_back("Inputs: " + (inputs.empty() ? std::string("none reported") : inputs) +
                             formatText("; batteries: %u fixed, %u hot-swappable",
                                        bitField(b.u8(22), 3, 0), bitField(b.u8(22), 7, 4)));
    }
    if (b.has(23, 1)) {
        // PDP bytes are whole watts, stored as milliwatts and appended to the summary.
        part.integer("spr_pdp_mw", b.u8(23) * 1000);
        part.summary += formatText(", SPR PDP %u W", b.u8(23));
    }
    if (b.has(24, 1)) {
        part.integer("epr_pdp_mw", b.u8(24) * 1000);
        part.summary += formatText(", EPR PDP %u W", b.u8(24));
    }
}

void status(const Block& b, DecodedPart& part) {
    checkSize(part, b, 6);
    if (!b.has(0, 1)) {
        part.summary = "Status: no data";
        return;
    }
    const std::uint32_t temperature = b.u8(0);
    part.integer("internal_temperature_c", temperature);
    // A value of 0 means not reported and 1 means under 2 C. Any other value is the temperature in
    // degrees C.
    part.summary = temperature == 0 ? std::string("Status: temperature not reported")
                   : temperature == 1
                       ? std::string("Status: internal temperature under 2 C")
                       : formatText("Status: internal temperature %u C", temperature);
    if (b.has(1, 1)) {
        const std::uint32_t input = b.u8(1);
        part.integer("present_input", input);
        std::vector<std::string> words;
        // Bit 2 tells AC from DC only when bit 1 marks external power.
        if (bitSet(input, 1)) {
            words.push_back(bitSet(input, 2) ? "external power (AC)" : "external power (DC)");
        }
        if (bitSet(input, 3)) {
            words.push_back("internal battery");
        }
        if (bitSet(input, 4)) {
            words.push_back("internal non-battery power");
        }
        part.lines.push_back("Present input: " + (words.empty() ? "none" : joined(words)));
    }
    if (b.has(2, 1)) {
        part.integer("present_battery_input", b.u8(2));
        if (b.u8(2) != 0) {
            part.lines.push_back(formatText("Batteries in use: fixed 0x%X, hot-swappable 0x%X",
                                            bitField(b.u8(2), 3, 0), bitField(b.u8(2), 7, 4)));
        }
    }
    if (b.has(3, 1)) {
        static const char* const kEvents[] = {nullptr, "over-current", "over-temperature",
                                              "over-voltage", "current limit mode"};
        part.integer("event_flags", b.u8(3));
        const std::string events = flagWords(b.u8(3), kEvents);
        part.lines.push_back("Events: " + (events.empty() ? std::string("none") : events));
    }
    if (b.has(4, 1)) {
        static const char* const kTemperature[] = {"not supported", "normal", "warning",
                                                   "over temperature"};
        // Only bits 2..1 of this byte hold the temperature state, and those two bits index the
        // four names.
        const std::uint32_t state = bitField(b.u8(4), 2, 1);
        part.integer("temperature_status", state);
        part.lines.push_back(std::string("Temperature status: ") + kTemperature[state]);
    }
    if (b.has(5, 1)) {
        static const char* const kLimits[] = {nullptr,          "cable current", "several ports",
                                              "external power", "an event",      "temperature"};
        part.integer("power_status", b.u8(5));
        const std::string limits = flagWords(b.u8(5), kLimits);
        if (!limits.empty()) {
            part.lines.push_back("Power limited by: " + limits);
        }
    }
    if (b.has(6, 1)) {
        static const char* const kStates[] = {"not reported", "S0", "modern standby", "S3", "S4",
                                              "S5",           "G3", "reserved"};
        static const char* const kIndicator[] = {"off",      "on",       "blinking", "breathing",
                                                 "reserved", "reserved", "reserved", "reserved"};
        part.integer("power_state_change", b.u8(6));
        // A zero byte means no change and adds no line. Bits 2..0 pick the state and bits 5..3 the
        // indicator, each covered by eight entries.
        if (b.u8(6) != 0) {
            part.lines.push_back(std::string("New power state: ") +
                                 kStates[bitField(b.u8(6), 2, 0)] + ", indicator " +
                                 kIndicator[bitField(b.u8(6), 5, 3)]);
        }
    }
}

void ppsStatus(const Block& b, DecodedPart& part) {
    checkSize(part, b, 4);
    if (!b.has(0, 4)) {
        part.summary = "PPS status: incomplete";
        return;
    }
    // Voltage is in 20 mV units and current in 50 mA units, and the all-ones value of each means
    // not reported. A voltage of 250 reads as 5000 mV, and a current of 60 reads as 3000 mA.
    const std::uint32_t voltage = b.u16(0);
    const std::uint32_t current = b.u8(2);
    const std::uint32_t flags = b.u8(3);
    part.summary = "PPS status: ";
    part.summary += voltage == 0xFFFF ? "voltage not reported" : voltsText(voltage * 20);
    part.summary += current == 0xFF ? ", current not reported" : " " + ampsText(current * 50);
    part.summary += bitSet(flags, 3) ? ", current limit mode" : ", constant voltage mode";
    if (voltage != 0xFFFF) {
        part.integer("output_voltage_mv", voltage * 20);
    }
    if (current != 0xFF) {
        part.integer("output_current_ma", current * 50);
    }
    static const char* const kTemperature[] = {"not supported", "normal", "warning",
                                               "over temperature"};
    part.integer("temperature_flag", bitField(flags, 2, 1))
        .boolean("current_limit_mode", bitSet(flags, 3));
    part.lines.push_back(std::string("Temperature: ") + kTemperature[bitField(flags, 2, 1)]);
    // Bits 0 and 4 to 7 of the flag byte are passed as reserved.
    checkReservedBits(part, flags, 0xF1);
}

std::string capacityText(std::uint32_t tenthsWh) {
    // The value is in tenths of a watt-hour: 0 means no battery and 0xFFFF means unknown, and
    // otherwise 532 shows as 53.2 Wh.
    if (tenthsWh == 0) {
        return "no battery";
    }
    return tenthsWh == 0xFFFF ? std::string("unknown") : formatText("%.1f Wh", tenthsWh / 10.0);
}

void batteryCapabilities(const Block& b, DecodedPart& part) {
    part.summary = "Battery capabilities: " + vendorProduct(b, part);
    checkSize(part, b, 9);
    if (b.has(4, 4)) {
        part.lines.push_back("Design capacity " + capacityText(b.u16(4)) + ", last full charge " +
                             capacityText(b.u16(6)));
        // Only 0xFFFF is left out of the stored fields. A 0, shown as no battery, is still stored
        // as 0 mWh.
        if (b.u16(4) != 0xFFFF) {
            part.integer("design_capacity_mwh", b.u16(4) * 100);
        }
        if (b.u16(6) != 0xFFFF) {
            part.integer("last_full_charge_capacity_mwh", b.u16(6) * 100);
        }
    }
    if (b.has(8, 1)) {
        part.boolean("invalid_battery_reference", bitSet(b.u8(8), 0));
        if (bitSet(b.u8(8), 0)) {
            part.lines.push_back("Invalid battery reference");
        }
    }
}

void batteryReference(const Block& b, DecodedPart& part, const char* what) {
    checkSize(part, b, 1);
    if (!b.has(0, 1)) {
        part.summary = what;
        return;
    }
    const std::uint32_t ref = b.u8(0);
    part.integer("battery_reference", ref);
    // References 0 to 3 are fixed batteries and 4 to 7 hot-swappable. Anything above 7 is reserved
    // and reported as a problem.
    if (ref <= 7) {
        part.summary =
            formatText("%s of battery %u (%s)", what, ref, ref < 4 ? "fixed" : "hot-swappable");
    } else {
        part.summary = formatText("%s of reserved battery reference %u", what, ref);
        part.problems.push_back(formatText("Reserved battery reference %u", ref));
    }
}

// Printable ASCII as it is, anything else as \xNN, up to the first zero byte.
std::string printableText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t c : bytes) {
        if (c == 0) {
            break;
        }
        // Bytes 0x20 to 0x7E pass through, except the backslash, which is escaped too so that a
        // literal backslash cannot be mistaken for an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += formatText("\\x%02X", c);
        }
    }
    return text;
}

void manufacturerInfo(const Block& b, DecodedPart& part) {
    checkSize(part, b, 4);
    part.summary = "Manufacturer: " + vendorProduct(b, part);
    // The name is whatever follows the first four bytes. A block of exactly four bytes has no name
    // and gets no manufacturer field.
    if (b.size() > 4) {
        const std::string name = printableText(b.bytes().subspan(4));
        part.text("manufacturer", name);
        part.summary += ", \"" + name + "\"";
    }
}

void getManufacturerInfo(const Block& b, DecodedPart& part) {
    checkSize(part, b, 2);
    if (!b.has(0, 2)) {
        part.summary = "Manufacturer info request";
        return;
    }
    part.integer("target", b.u8(0)).integer("reference", b.u8(1));
    // Target 0 is the port or cable plug and ignores the reference byte. Target 1 uses the
    // reference byte as a battery number, and other targets are reserved.
    if (b.u8(0) == 0) {
        part.summary = "Manufacturer info of the port or cable plug";
    } else if (b.u8(0) == 1) {
        part.summary = formatText("Manufacturer info of battery %u", b.u8(1));
    } else {
        part.summary = formatText("Manufacturer info of reserved target %u", b.u8(0));
        part.problems.push_back(formatText("Reserved manufacturer info target %u", b.u8(0)));
    }
}

void extendedControl(const Block& b, DecodedPart& part) {
    checkSize(part, b, 2);
    if (!b.has(0, 1)) {
        part.summary = "Extended control";
        return;
    }
    static const char* const kTypes[] = {nullptr, "EPR_Get_Source_Cap", "EPR_Get_Sink_Cap",
                                         "EPR_KeepAlive", "EPR_KeepAlive_Ack"};
    const std::uint32_t type = b.u8(0);
    part.integer("control_type", type);
    // Slot 0 is null, so type 0 counts as reserved, along with anything past EPR_KeepAlive_Ack.
    if (type > 0 && type < std::size(kTypes)) {
        part.summary = std::string("Extended control: ") + kTypes[type];
    } else {
        part.summary = formatText("Extended control: reserved type %u", type);
        part.problems.push_back(formatText("Reserved extended control type %u", type));
    }
    if (b.has(1, 1) && b.u8(1) != 0) {
        part.problems.push_back(formatText("Data byte 0x%02X should be 0", b.u8(1)));
    }
}

void countryCodes(const Block& b, DecodedPart& part) {
    checkSize(part, b, 2);
    if (!b.has(0, 2)) {
        part.summary = "Country codes";
        return;
    }
    const std::uint32_t count = b.u8(0);
    part.integer("count", count);
    std::string codes;
    std::size_t shown = 0;
    // Codes start at offset 2, two bytes each, and byte 1 is skipped. The loop stops at the count
    // or at the first code the block cannot hold. With count 3 and a 6-byte block, two codes are
    // shown and the problem reads "Holds 2 of its 3 codes".
    for (; shown < count && b.has(2 + 2 * shown, 2); ++shown) {
        codes +=
            (shown ? " " : "") + countryCodeText(static_cast<std::uint8_t>(b.u8(2 + 2 * shown)),
                                                 static_cast<std::uint8_t>(b.u8(3 + 2 * shown)));
    }
    part.text("country_codes", codes);
    part.summary = formatText("Country codes (%u): ", count) + codes;
    if (shown < count) {
        part.problems.push_back(formatText("Holds %zu of its %u codes", shown, count));
    }
}

void countryInfo(const Block& b, DecodedPart& part) {
    checkSize(part, b, 4);
    if (!b.has(0, 2)) {
        part.summary = "Country info";
        return;
    }
    const std::string code =
        countryCodeText(static_cast<std::uint8_t>(b.u8(0)), static_cast<std::uint8_t>(b.u8(1)));
    part.text("country_code", code);
    part.summary = "Country info for " + code;
    // Bytes from offset 4 onward are shown as hex, and bytes 2 and 3 are not shown.
    if (b.size() > 4) {
        part.lines.push_back("Country data: " + hexBytes(b.bytes().subspan(4)));
    }
}

void sinkCapabilitiesExtended(const Block& b, DecodedPart& part) {
    part.summary = "Sink capabilities: " + vendorProduct(b, part);
    checkSize(part, b, 21);
    if (b.has(4, 6)) {
        part.integer("xid", b.u32(4)).integer("fw_version", b.u8(8)).integer("hw_version", b.u8(9));
        part.lines.push_back(
            formatText("XID 0x%08X, firmware %u, hardware %u", b.u32(4), b.u8(8), b.u8(9)));
    }
    // Offsets 18-20 hold the SPR minimum, operational and maximum PDP, and offsets 21-23 the EPR
    // ones, each in whole watts.
    if (b.has(18, 3)) {
        part.integer("min_pdp_mw", b.u8(18) * 1000)
            .integer("operational_pdp_mw", b.u8(19) * 1000)
            .integer("max_pdp_mw", b.u8(20) * 1000);
        part.lines.push_back(formatText("SPR PDP: minimum %u W, operational %u W, maximum %u W",
                                        b.u8(18), b.u8(19), b.u8(20)));
    }
    if (b.has(21, 3)) {
        part.integer("epr_min_pdp_mw", b.u8(21) * 1000)
            .integer("epr_operational_pdp_mw", b.u8(22) * 1000)
            .integer("epr_max_pdp_mw", b.u8(23) * 1000);
        part.lines.push_back(formatText("EPR PDP: minimum %u W, operational %u W, maximum %u W",
                                        b.u8(21), b.u8(22), b.u8(23)));
    }
}

}  // namespace

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    // Writes two uppercase hex digits per byte, in order, after a single 0x prefix. Bytes 0x01 and
    // 0xAB give 0x01AB, and an empty span gives just 0x.
    std::string text = "0x";
    for (std::uint8_t byte : bytes) {
        text += formatText("%02X", byte);
    }
    return text;
}

void decodeExtendedData(PdMessageCode code, std::span<const std::uint8_t> data, DecodedPart& part) {
    // The Block only wraps data, so each decoder below reads the caller's bytes in place and
    // writes its results into part.
    const Block block(data);
    switch (code) {
        case kSourceCapabilitiesExtended:
            sourceCapabilitiesExtended(block, part);
            break;
        case kStatus:
            status(block, part);
            break;
        case kPpsStatus:
            ppsStatus(block, part);
            break;
        case kBatteryCapabilities:
            batteryCapabilities(block, part);
            break;
        case kGetBatteryCap:
            batteryReference(block, part, "Capabilities request");
            break;
        case kGetBatteryStatus:
            batteryReference(block, part, "Status request");
            break;
        case kManufacturerInfo:
            manufacturerInfo(block, part);
            break;
        case kGetManufacturerInfo:
            getManufacturerInfo(block, part);
            break;
        case kExtendedControl:
            extendedControl(block, part);
            break;
        case kCountryCodes:
            countryCodes(block, part);
            break;
        case kCountryInfo:
            countryInfo(block, part);
            break;
        case kSinkCapabilitiesExtended:
            sinkCapabilitiesExtended(block, part);
            break;
        default:
            // Codes with no decoder here are shown as a byte count plus a hex dump of the data.
            // The dump line is left out when there are no bytes.
            part.summary = formatText("%zu data bytes", data.size());
            if (!data.empty()) {
                part.lines.push_back("Data: " + hexBytes(data));
            }
            break;
    }
}

}  // namespace wattline
