// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/power_objects.h"

#include <vector>

#include "common/text_format.h"

namespace wattline {

namespace {

// Flags of an object: each one a JSON boolean, the set ones also words on one line.
class FlagWords {
public:
    // Keeps a reference to the part, so the part must outlive this object; words are written to it
    // only by finish().
    explicit FlagWords(DecodedPart& part) : part_(part) {}
    // Every flag becomes a JSON boolean whether it is set or not, but only a set one adds its
    // words to the text line, in the order of the add calls.
    void add(const char* key, const char* words, bool set) {
        part_.boolean(key, set);
        if (set) {
            words_.push_back(words);
        }
    }
    // Joins the collected words with ", " and upper-cases a leading ASCII letter, e.g. "dual-role
    // power" and "USB suspend" give "Dual-role power, USB suspend". With no flag set, no line is
    // added. It must be called after the last add, or the words never reach the part.
    void finish() {
        std::string line;
        for (const std::string& w : words_) {
            line += line.empty() ? w : ", " + w;
        }
        if (!line.empty()) {
            // Subtracting 32 turns an ASCII lowercase letter into its capital; any other first
            // character, such as the 'U' of "USB", is left as it is.
            line[0] = static_cast<char>(line[0] >= 'a' && line[0] <= 'z' ? line[0] - 32 : line[0]);
            part_.lines.push_back(line);
        }
    }

private:
    DecodedPart& part_;
    std::vector<std::string> words_;
};

// Formats a millivolt pair as volts with two decimals, e.g. 5000 and 21000 give "5.00-21.00 V".
std::string rangeText(std::uint32_t minMv, std::uint32_t maxMv) {
    return formatText("%.2f-%.2f V", minMv / 1000.0, maxMv / 1000.0);
}

// The overload a fixed supply or an AVS can deliver for short times (bits 21-20 or 27-26).
const char* peakCurrentText(std::uint32_t code) {
    // Code 0 gives no text, so callers add only the JSON integer for it.
    switch (code) {
        case 1:
            return "Peak current 150% for 1 ms, 125% for 2 ms, 110% for 10 ms";
        case 2:
            return "Peak current 200% for 1 ms, 150% for 2 ms, 125% for 10 ms";
        case 3:
            return "Peak current 200% for 1 ms, 175% for 2 ms, 150% for 10 ms";
        default:
            return nullptr;
    }
}

// The code is always kept as a JSON integer, and a text line is added only for codes 1 to 3.
void addPeakCurrent(DecodedPart& part, std::uint32_t code) {
    part.integer("peak_current", code);
    if (const char* text = peakCurrentText(code)) {
        part.lines.push_back(text);
    }
}

// Equal limits pass; a problem is added only when the minimum is strictly above the maximum.
void checkRange(DecodedPart& part, std::uint32_t minMv, std::uint32_t maxMv) {
    if (minMv > maxMv) {
        part.problems.push_back("Minimum voltage " + voltsText(minMv) + " above the maximum " +
                                voltsText(maxMv));
    }
}

// Voltage is in 50 mV units and current in 10 mA units. For example, a voltage field of 100 and a
// current field of 300 give 5000 mV and 3000 mA, so "Fixed 5.00 V 3.00 A". Bit 28 and bits 24-20
// mean different things for a source and a sink.
DecodedPart fixedObject(std::uint32_t pdo, bool source) {
    DecodedPart part;
    part.kind = "fixed_supply";
    const std::uint32_t mv = bitField(pdo, 19, 10) * 50;
    const std::uint32_t ma = bitField(pdo, 9, 0) * 10;
    part.integer("voltage_mv", mv);
    FlagWords flags(part);
    flags.add("dual_role_power", "dual-role power", bitSet(pdo, 29));
    if (source) {
        part.summary = "Fixed " + voltsText(mv) + " " + ampsText(ma);
        part.integer("max_current_ma", ma);
        flags.add("usb_suspend_supported", "USB suspend", bitSet(pdo, 28));
    } else {
        part.summary = "Fixed " + voltsText(mv) + " operating " + ampsText(ma);
        part.integer("operating_current_ma", ma);
        flags.add("higher_capability", "higher capability", bitSet(pdo, 28));
    }
    flags.add("unconstrained_power", "unconstrained power", bitSet(pdo, 27));
    flags.add("usb_communications_capable", "USB communications", bitSet(pdo, 26));
    flags.add("dual_role_data", "dual-role data", bitSet(pdo, 25));
    if (source) {
        flags.add("unchunked_extended_messages", "unchunked extended messages", bitSet(pdo, 24));
        flags.add("epr_mode_capable", "EPR mode capable", bitSet(pdo, 23));
        // finish() runs before addPeakCurrent, so the flags line comes before the peak current
        // line in part.lines.
        flags.finish();
        addPeakCurrent(part, bitField(pdo, 21, 20));
        // In the source layout, bit 22 is the only reserved bit checked.
        checkReservedBits(part, pdo, 1U << 22);
    } else {
        flags.finish();
        // The index is a 2-bit field, so it always falls within these four entries; code 0
        // (nullptr) adds only the JSON integer.
        static const char* const kSwapCurrent[] = {nullptr, "default USB power", "1.5 A", "3.0 A"};
        const std::uint32_t swap = bitField(pdo, 24, 23);
        part.integer("fast_role_swap_current", swap);
        if (kSwapCurrent[swap]) {
            part.lines.push_back(std::string("Fast role swap needs ") + kSwapCurrent[swap]);
        }
        // In the sink layout, bits 22-20 are checked as reserved.
        checkReservedBits(part, pdo, 0x7U << 20);
    }
    return part;
}

// Voltages are in 50 mV units. Battery power is in 250 mW units and variable current in 10 mA
// units. For example, a max field of 420, a min of 100 and a low field of 300 give "Variable
// 5.00-21.00 V 3.00 A", while a battery with a low field of 100 gives 25.00 W. A sink's summary
// adds "operating ". No reserved bits are checked here.
DecodedPart rangeObject(std::uint32_t pdo, bool source, bool battery) {
    DecodedPart part;
    part.kind = battery ? "battery" : "variable_supply";
    const std::uint32_t maxMv = bitField(pdo, 29, 20) * 50;
    const std::uint32_t minMv = bitField(pdo, 19, 10) * 50;
    const std::uint32_t low = bitField(pdo, 9, 0);
    part.integer("min_voltage_mv", minMv).integer("max_voltage_mv", maxMv);
    const std::string range = rangeText(minMv, maxMv);
    const std::string amount = battery ? wattsText(low * 250) : ampsText(low * 10);
    part.summary = std::string(battery ? "Battery " : "Variable ") + range + " " +
                   (source ? "" : "operating ") + amount;
    if (battery) {
        part.integer(source ? "max_power_mw" : "operating_power_mw", low * 250);
    } else {
        part.integer(source ? "max_current_ma" : "operating_current_ma", low * 10);
    }
    checkRange(part, minMv, maxMv);
    return part;
}

// Voltages are in 100 mV units and current in 50 mA units. For example, 210, 33 and 60 give "PPS
// 3.30-21.00 V 3.00 A".
DecodedPart ppsObject(std::uint32_t apdo, bool source) {
    DecodedPart part;
    part.kind = "pps";
    const std::uint32_t maxMv = bitField(apdo, 24, 17) * 100;
    const std::uint32_t minMv = bitField(apdo, 15, 8) * 100;
    const std::uint32_t ma = bitField(apdo, 6, 0) * 50;
    part.summary = "PPS " + rangeText(minMv, maxMv) + " " + ampsText(ma);
    part.integer("min_voltage_mv", minMv)
        .integer("max_voltage_mv", maxMv)
        .integer("max_current_ma", ma);
    // Bits 26-25, 16 and 7 are reserved for both roles; bit 27 is the power-limited flag only for
    // a source and is added as reserved for a sink.
    std::uint32_t reserved = (0x3U << 25) | (1U << 16) | (1U << 7);
    if (source) {
        part.boolean("power_limited", bitSet(apdo, 27));
        if (bitSet(apdo, 27)) {
            part.lines.push_back("Power limited");
        }
    } else {
        reserved |= 1U << 27;
    }
    checkRange(part, minMv, maxMv);
    checkReservedBits(part, apdo, reserved);
    return part;
}

// Only the two currents are encoded; the voltage limits are constants, so no checkRange call is
// needed. A zero upper current makes max_voltage_mv 15000 and leaves the 15-20 V range out of the
// summary.
DecodedPart sprAvsObject(std::uint32_t apdo, bool source) {
    DecodedPart part;
    part.kind = "spr_avs";
    // Two fixed ranges; a source without the upper one gives it no current.
    const std::uint32_t lowMa = bitField(apdo, 19, 10) * 10;
    const std::uint32_t highMa = bitField(apdo, 9, 0) * 10;
    part.summary = "SPR AVS " + rangeText(9000, 15000) + " " + ampsText(lowMa);
    if (highMa != 0) {
        part.summary += ", " + rangeText(15000, 20000) + " " + ampsText(highMa);
    }
    part.integer("min_voltage_mv", 9000)
        .integer("max_voltage_mv", highMa != 0 ? 20000 : 15000)
        .integer("max_current_ma", lowMa)
        .integer("max_current_above_15v_ma", highMa);
    // Bits 25-20 are always reserved; a sink also has the peak current bits 27-26 reserved.
    std::uint32_t reserved = 0x3FU << 20;
    if (source) {
        addPeakCurrent(part, bitField(apdo, 27, 26));
    } else {
        reserved |= 0x3U << 26;
    }
    checkReservedBits(part, apdo, reserved);
    return part;
}

// The maximum voltage is a 9-bit field and the minimum an 8-bit field, both in 100 mV units; power
// is in whole watts. For example, 280, 150 and 140 give "EPR AVS 15.00-28.00 V 140 W" and
// max_power_mw 140000.
DecodedPart eprAvsObject(std::uint32_t apdo, bool source) {
    DecodedPart part;
    part.kind = "epr_avs";
    const std::uint32_t maxMv = bitField(apdo, 25, 17) * 100;
    const std::uint32_t minMv = bitField(apdo, 15, 8) * 100;
    const std::uint32_t watts = bitField(apdo, 7, 0);
    part.summary = "EPR AVS " + rangeText(minMv, maxMv) + " " + formatText("%u W", watts);
    part.integer("min_voltage_mv", minMv)
        .integer("max_voltage_mv", maxMv)
        .integer("max_power_mw", std::int64_t{watts} * 1000);
    // Bit 16 is always reserved; a sink also has bits 27-26 reserved.
    std::uint32_t reserved = 1U << 16;
    if (source) {
        addPeakCurrent(part, bitField(apdo, 27, 26));
    } else {
        reserved |= 0x3U << 26;
    }
    checkRange(part, minMv, maxMv);
    checkReservedBits(part, apdo, reserved);
    return part;
}

// The request's flags; give-back only in the layouts that have it.
void requestFlags(DecodedPart& part, std::uint32_t rdo, bool giveBackLayout) {
    // In the PPS and AVS layout (giveBackLayout false), bit 27 is reported as a reserved bit by
    // programmableRequest instead of as give-back.
    FlagWords flags(part);
    flags.add("capability_mismatch", "capability mismatch", bitSet(rdo, 26));
    if (giveBackLayout) {
        flags.add("give_back", "give-back", bitSet(rdo, 27));
    }
    flags.add("usb_communications_capable", "USB communications", bitSet(rdo, 25));
    flags.add("no_usb_suspend", "no USB suspend", bitSet(rdo, 24));
    flags.add("unchunked_extended_messages", "unchunked extended messages", bitSet(rdo, 23));
    flags.add("epr_mode_capable", "EPR mode capable", bitSet(rdo, 22));
    flags.finish();
}

void checkAbove(DecodedPart& part, const char* what, std::uint32_t asked, std::uint32_t offered,
                std::string (*unit)(std::uint32_t)) {
    if (asked > offered) {
        part.problems.push_back(std::string(what) + " " + unit(asked) + " above the " +
                                unit(offered) + " offered");
    }
}

// A request in the fixed, variable or battery layout: operating value, then the maximum (the
// minimum with give-back).
void currentRequest(DecodedPart& part, std::uint32_t rdo, const std::string& prefix,
                    std::optional<std::uint32_t> offeredLimit, bool battery) {
    // For example, fields of 150 and 300 on a fixed offer give "Request #1 5.00 V operating 1.50 A
    // max 3.00 A"; with bit 27 set, the second value is read as a minimum.
    const std::uint32_t unit = battery ? 250 : 10;
    const std::uint32_t operating = bitField(rdo, 19, 10) * unit;
    const std::uint32_t second = bitField(rdo, 9, 0) * unit;
    const bool giveBack = bitSet(rdo, 27);
    // wattsText and ampsText share a signature, so text is a plain function pointer that can also
    // be handed to checkAbove.
    const auto text = battery ? wattsText : ampsText;
    part.summary =
        prefix + "operating " + text(operating) + (giveBack ? " min " : " max ") + text(second);
    // The keys come out as, e.g., "operating_current_ma" and "max_current_ma", or "min_power_mw"
    // with give-back.
    const std::string key = battery ? "power_mw" : "current_ma";
    part.integer("operating_" + key, operating);
    part.integer((giveBack ? "min_" : "max_") + key, second);
    requestFlags(part, rdo, true);
    // Bits 21-20 are reserved in this layout.
    checkReservedBits(part, rdo, 0x3U << 20);
    // Without a known limit, as for an unresolved or reserved augmented offer, nothing is
    // compared.
    if (offeredLimit) {
        checkAbove(part, "Operating", operating, *offeredLimit, text);
        // With capability mismatch the maximum says what the sink would need, which may be
        // more than offered.
        if (!giveBack && !bitSet(rdo, 26)) {
            // A give-back value is a minimum, not a maximum, so it is not compared with the offer
            // either.
            checkAbove(part, "Maximum", second, *offeredLimit, text);
        }
    }
}

// A PPS or AVS request: output voltage and operating current.
void programmableRequest(DecodedPart& part, std::uint32_t rdo, const std::string& prefix,
                         bool avs) {
    // The 12-bit voltage field is in 20 mV units for PPS and 25 mV for AVS: 450 gives 9000 mV for
    // PPS, and 360 gives 9000 mV for AVS. The current is in 50 mA units, so 60 gives 3000 mA.
    const std::uint32_t units = bitField(rdo, 20, 9);
    const std::uint32_t mv = units * (avs ? 25 : 20);
    const std::uint32_t ma = bitField(rdo, 6, 0) * 50;
    part.summary = prefix + (avs ? "AVS " : "PPS ") + voltsText(mv) + " operating " + ampsText(ma);
    part.integer("voltage_mv", mv).integer("operating_current_ma", ma);
    requestFlags(part, rdo, false);
    // Bits 27, 21 and 8-7 are reserved in this layout.
    checkReservedBits(part, rdo, (1U << 27) | (1U << 21) | (0x3U << 7));
    // In 25 mV units, a value with its two lowest bits clear is a multiple of 100 mV: 360 (9000
    // mV) passes, while 361 (9025 mV) is flagged.
    if (avs && (units & 0x3) != 0) {
        part.problems.push_back(
            "AVS output voltage not in 100 mV steps (its two lowest bits "
            "are set)");
    }
}

}  // namespace

// Divides by 1000.0 in floating point, so 9000 gives "9.00 V".
std::string voltsText(std::uint32_t millivolts) {
    return formatText("%.2f V", millivolts / 1000.0);
}

std::string ampsText(std::uint32_t milliamps) {
    return formatText("%.2f A", milliamps / 1000.0);
}

// For example, 27000 gives "27.00 W".
std::string wattsText(std::uint32_t milliwatts) {
    return formatText("%.2f W", milliwatts / 1000.0);
}

// Only the set reserved bits are shown, as eight hex digits, e.g. bit 22 alone gives "Reserved
// bits set: 0x00400000".
void checkReservedBits(DecodedPart& part, std::uint32_t value, std::uint32_t mask) {
    if ((value & mask) != 0) {
        part.problems.push_back(formatText("Reserved bits set: 0x%08X", value & mask));
    }
}

// Types 0 to 2 are read from bits 31-30. Type 3 is augmented, and its kind is read from bits
// 29-28; kind 3 gives ReservedAugmented.
PowerObjectType powerObjectType(std::uint32_t object) {
    switch (bitField(object, 31, 30)) {
        case 0:
            return PowerObjectType::Fixed;
        case 1:
            return PowerObjectType::Battery;
        case 2:
            return PowerObjectType::Variable;
        default:
            break;
    }
    switch (bitField(object, 29, 28)) {
        case 0:
            return PowerObjectType::Pps;
        case 1:
            return PowerObjectType::EprAvs;
        case 2:
            return PowerObjectType::SprAvs;
        default:
            return PowerObjectType::ReservedAugmented;
    }
}

// Each kind is decoded by its own function, and then raw is set on the result so every branch
// carries it. A non-zero position is inserted as the first JSON value.
DecodedPart decodePowerObject(std::uint32_t object, bool source, unsigned position) {
    DecodedPart part;
    switch (powerObjectType(object)) {
        case PowerObjectType::Fixed:
            part = fixedObject(object, source);
            break;
        case PowerObjectType::Battery:
            part = rangeObject(object, source, true);
            break;
        case PowerObjectType::Variable:
            part = rangeObject(object, source, false);
            break;
        case PowerObjectType::Pps:
            part = ppsObject(object, source);
            break;
        case PowerObjectType::EprAvs:
            part = eprAvsObject(object, source);
            break;
        case PowerObjectType::SprAvs:
            part = sprAvsObject(object, source);
            break;
        case PowerObjectType::ReservedAugmented:
            part.kind = "other";
            part.text("type", "reserved_augmented");
            part.summary = "Reserved augmented power object";
            part.problems.push_back("Reserved augmented object type 3 (bits 29-28)");
            break;
    }
    part.raw = object;
    if (position != 0) {
        part.values.insert(
            part.values.begin(),
            DetailValue{"object_position", DetailValue::Type::Integer, position, false, {}});
    }
    return part;
}

// The position (bits 31-28) is always recorded, and position 0 only adds a problem. The request is
// then read in the layout of the offer it points to.
DecodedPart decodeRequestObject(std::uint32_t request, std::optional<std::uint32_t> offered,
                                const std::string& unknownReason, bool epr) {
    DecodedPart part;
    part.kind = epr ? "epr_request" : "request";
    part.raw = request;
    const std::uint32_t position = bitField(request, 31, 28);
    part.integer("object_position", position);
    part.boolean("resolved", offered.has_value());
    const std::string prefix =
        std::string(epr ? "EPR Request #" : "Request #") + std::to_string(position) + " ";
    if (position == 0) {
        part.problems.push_back("Object position 0 is reserved");
    }
    if (!offered) {
        // An unresolved request gets no limit checks. The line giving the reason is put first and
        // also shows the PPS reading, e.g. a voltage field of 450 and a current field of 60 appear
        // as "(as PPS: 9.00 V 3.00 A)".
        currentRequest(part, request, prefix, std::nullopt, false);
        part.lines.insert(part.lines.begin(), unknownReason +
                                                  "; read as a fixed supply request (as PPS: " +
                                                  voltsText(bitField(request, 20, 9) * 20) + " " +
                                                  ampsText(bitField(request, 6, 0) * 50) + ")");
        return part;
    }
    const std::uint32_t pdo = *offered;
    // The offer is always decoded as a source object with no position, so its values use the
    // source keys (max_current_ma, max_power_mw) read below.
    const DecodedPart offer = decodePowerObject(pdo, true);
    // A key the offer lacks reads as 0; a reserved augmented offer, for example, has no voltage or
    // current keys.
    const auto offeredValue = [&offer](const char* key) -> std::uint32_t {
        const DetailValue* v = offer.value(key);
        return v ? static_cast<std::uint32_t>(v->integer) : 0;
    };
    part.text("offered_kind", offer.kind);
    switch (powerObjectType(pdo)) {
        case PowerObjectType::Fixed: {
            const std::uint32_t mv = offeredValue("voltage_mv");
            part.integer("voltage_mv", mv);
            currentRequest(part, request, prefix + voltsText(mv) + " ",
                           offeredValue("max_current_ma"), false);
            break;
        }
        case PowerObjectType::Variable:
        case PowerObjectType::Battery: {
            // The battery limit is max_power_mw and the variable limit max_current_ma, the keys
            // rangeObject sets for a source.
            const bool battery = powerObjectType(pdo) == PowerObjectType::Battery;
            const std::uint32_t minMv = offeredValue("min_voltage_mv");
            const std::uint32_t maxMv = offeredValue("max_voltage_mv");
            part.integer("min_voltage_mv", minMv).integer("max_voltage_mv", maxMv);
            currentRequest(part, request, prefix + rangeText(minMv, maxMv) + " ",
                           offeredValue(battery ? "max_power_mw" : "max_current_ma"), battery);
            break;
        }
        case PowerObjectType::Pps:
        case PowerObjectType::SprAvs:
        case PowerObjectType::EprAvs: {
            const bool avs = powerObjectType(pdo) != PowerObjectType::Pps;
            programmableRequest(part, request, prefix, avs);
            const std::uint32_t mv = bitField(request, 20, 9) * (avs ? 25 : 20);
            const std::uint32_t minMv = offeredValue("min_voltage_mv");
            const std::uint32_t maxMv = offeredValue("max_voltage_mv");
            // An SPR AVS offer without an upper current has a 15000 mV maximum, so a request above
            // 15 V is flagged here.
            if (mv < minMv || mv > maxMv) {
                part.problems.push_back("Output voltage " + voltsText(mv) + " outside the " +
                                        rangeText(minMv, maxMv) + " offered");
            }
            const std::uint32_t ma = bitField(request, 6, 0) * 50;
            switch (powerObjectType(pdo)) {
                case PowerObjectType::Pps:
                    checkAbove(part, "Operating", ma, offeredValue("max_current_ma"), ampsText);
                    break;
                case PowerObjectType::SprAvs: {
                    // Above 15 V the offer's second current applies; an offer without one
                    // already has the voltage flagged.
                    const std::uint32_t limit =
                        offeredValue(mv > 15000 ? "max_current_above_15v_ma" : "max_current_ma");
                    // For example, a request for 18 V against an offer with no upper current skips
                    // the current check; it already has the voltage problem.
                    if (limit != 0 || mv <= 15000) {
                        checkAbove(part, "Operating", ma, limit, ampsText);
                    }
                    break;
                }
                default:
                    // For EPR AVS, the requested power in mW is mV times mA over 1000, with the
                    // product taken in 64 bits. For example, 28000 mV at 5000 mA gives 140000 mW,
                    // compared with max_power_mw.
                    checkAbove(part, "Operating power",
                               static_cast<std::uint32_t>(std::uint64_t{mv} * ma / 1000),
                               offeredValue("max_power_mw"), wattsText);
                    break;
            }
            break;
        }
        case PowerObjectType::ReservedAugmented:
            // A request for a reserved augmented offer is read in the fixed layout, with no limits
            // to compare.
            currentRequest(part, request, prefix, std::nullopt, false);
            part.problems.push_back("Refers to a reserved augmented object");
            break;
    }
    // The "Refers to" line goes first, before the flags and other lines, and the decoded offer is
    // attached to the result.
    part.lines.insert(part.lines.begin(), "Refers to: " + offer.summary);
    part.offered.push_back(offer);
    return part;
}

}  // namespace wattline
