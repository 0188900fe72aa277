// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/vdm_objects.h"

#include <string>

#include "common/text_format.h"
#include "pdtrace/data_objects.h"
#include "pdtrace/power_objects.h"

namespace wattline {

namespace {

// SVIDs that svidText names; any other value is printed as a hex number.
constexpr std::uint16_t kPdSid = 0xFF00;
constexpr std::uint16_t kDisplayPortSid = 0xFF01;

// Values of a structured header's command field (bits 4 to 0) whose ACK answers
// decodeVendorDefined decodes object by object.
enum Command : std::uint32_t {
    kDiscoverIdentity = 1,
    kDiscoverSvids = 2,
    kDiscoverModes = 3,
};
// The command type field (bits 7 to 6) value for ACK, which is index 1 of kTypes in vdmHeader.
constexpr std::uint32_t kAck = 1;

// Product types of the ID header. The UFP field of a cable plug's answer holds the cable type
// instead, with the same code 3 for a passive cable as for a power sink device (PSD): who
// answered tells them apart (fromCable).
constexpr std::uint32_t kPassiveCableOrPsd = 3;
constexpr std::uint32_t kActiveCable = 4;
constexpr std::uint32_t kVconnPoweredDevice = 6;

std::string svidText(std::uint32_t svid) {
    switch (svid) {
        case kPdSid:
            return "PD SID (0xFF00)";
        case kDisplayPortSid:
            return "DisplayPort (0xFF01)";
        default:
            return formatText("SVID 0x%04X", svid);
    }
}

// Commands 0 to 6 are named from the table, 7 to 15 are reserved, and 16 and up are SVID-specific.
// The field has five bits, so its largest value is 31.
const char* commandName(std::uint32_t command) {
    static const char* const kNames[] = {
        "Reserved command 0", "Discover Identity", "Discover SVIDs", "Discover Modes",
        "Enter Mode",         "Exit Mode",         "Attention"};
    if (command < std::size(kNames)) {
        return kNames[command];
    }
    return command >= 16 ? "SVID-specific command" : "Reserved command";
}

DecodedPart vdmHeader(std::uint32_t header) {
    DecodedPart part;
    part.kind = "vdm";
    part.raw = header;
    const std::uint32_t svid = bitField(header, 31, 16);
    // Bit 15 picks the layout. An unstructured header keeps only the SVID and the 15 bits of
    // vendor data below bit 15.
    const bool structured = bitSet(header, 15);
    part.integer("svid", svid).boolean("structured", structured);
    if (!structured) {
        const std::uint32_t data = bitField(header, 14, 0);
        part.integer("vendor_data", data);
        part.summary =
            "Unstructured VDM, " + svidText(svid) + formatText(", vendor data 0x%04X", data);
        return part;
    }
    // Indexed by a two-bit field, so every value from 0 to 3 has an entry.
    static const char* const kTypes[] = {"REQ", "ACK", "NAK", "BUSY"};
    const std::uint32_t type = bitField(header, 7, 6);
    const std::uint32_t command = bitField(header, 4, 0);
    const std::uint32_t major = bitField(header, 14, 13);
    const std::uint32_t minor = bitField(header, 12, 11);
    const std::uint32_t position = bitField(header, 10, 8);
    part.integer("version_major", major)
        .integer("version_minor", minor)
        .integer("object_position", position)
        .text("command_type", kTypes[type])
        .integer("command", command);
    // Reserved and SVID-specific commands also show their number. A type-0 header with command 18
    // reads "SVID-specific command 18 REQ".
    part.summary = "Structured VDM, " + svidText(svid) + ", " + commandName(command) +
                   (command >= 7 ? formatText(" %u", command) : std::string()) + " " + kTypes[type];
    // A major version of 0 is 1.0 and ignores the minor field. A major version of 1 is 2.x with
    // the minor field. Values 2 and 3 are reported as problems.
    if (major == 0) {
        part.lines.push_back(formatText("Version 1.0, object position %u", position));
    } else if (major == 1) {
        part.lines.push_back(formatText("Version 2.%u, object position %u", minor, position));
    } else {
        part.problems.push_back(formatText("Reserved structured VDM version %u", major));
    }
    if (command >= 7 && command < 16) {
        part.problems.push_back(formatText("Reserved command %u", command));
    }
    // Bit 5 is the only bit of a structured header that the code above does not decode, so it is
    // the reserved mask.
    checkReservedBits(part, header, 1U << 5);
    return part;
}

// For a cable plug's answer (cable true), the UFP product-type field is read from the cable table
// instead of the UFP table. All three tables have eight entries, which covers every value of a
// three-bit field.
DecodedPart idHeader(std::uint32_t vdo, bool cable) {
    DecodedPart part = rawObject(vdo, "id_header", "ID Header");
    const std::uint32_t ufpType = bitField(vdo, 29, 27);
    const std::uint32_t dfpType = bitField(vdo, 25, 23);
    const std::uint32_t connector = bitField(vdo, 22, 21);
    const std::uint32_t vendor = bitField(vdo, 15, 0);
    part.boolean("usb_host", bitSet(vdo, 31))
        .boolean("usb_device", bitSet(vdo, 30))
        .integer("product_type_ufp", ufpType)
        .boolean("modal_operation", bitSet(vdo, 26))
        .integer("product_type_dfp", dfpType)
        .integer("connector_type", connector)
        .integer("vendor_id", vendor);
    static const char* const kUfp[] = {"not a UFP",        "PDUSB hub",
                                       "PDUSB peripheral", "PSD",
                                       "reserved type 4",  "alternate mode adapter (revision 2.0)",
                                       "reserved type 6",  "reserved type 7"};
    static const char* const kCable[] = {
        "not a cable plug", "reserved type 1", "reserved type 2",          "passive cable",
        "active cable",     "reserved type 5", "VCONN-powered USB device", "reserved type 7"};
    static const char* const kDfp[] = {"not a DFP",       "PDUSB hub",       "PDUSB host",
                                       "power brick",     "reserved type 4", "reserved type 5",
                                       "reserved type 6", "reserved type 7"};
    part.summary = formatText("ID Header: vendor 0x%04X, ", vendor) +
                   (cable ? kCable[ufpType] : kUfp[ufpType]);
    // The DFP product type is added only when it is not 0.
    if (dfpType != 0) {
        part.summary += std::string(", DFP ") + kDfp[dfpType];
    }
    std::string usb;
    if (bitSet(vdo, 31)) {
        usb = "USB host";
    }
    if (bitSet(vdo, 30)) {
        usb += usb.empty() ? "USB device" : ", USB device";
    }
    if (!usb.empty()) {
        part.lines.push_back("USB communications as " + usb);
    }
    if (bitSet(vdo, 26)) {
        part.lines.push_back("Modal operation supported");
    }
    // Connector codes 2 and 3 get a line; 0 and 1 add none.
    if (connector == 2 || connector == 3) {
        part.lines.push_back(connector == 2 ? "USB Type-C receptacle" : "USB Type-C plug");
    }
    // Bits 20 to 16 lie between the connector field and the vendor ID and are the only bits left
    // undecoded.
    checkReservedBits(part, vdo, 0x1FU << 16);
    return part;
}

// The whole 32-bit VDO is the XID.
DecodedPart certStat(std::uint32_t vdo) {
    DecodedPart part = rawObject(vdo, "cert_stat", "Cert Stat");
    part.summary = formatText("Cert Stat: XID 0x%08X", vdo);
    part.integer("xid", vdo);
    return part;
}

DecodedPart product(std::uint32_t vdo) {
    DecodedPart part = rawObject(vdo, "product", "Product");
    const std::uint32_t pid = bitField(vdo, 31, 16);
    const std::uint32_t bcd = bitField(vdo, 15, 0);
    part.summary = formatText("Product: PID 0x%04X, bcdDevice 0x%04X", pid, bcd);
    part.integer("product_id", pid).integer("bcd_device", bcd);
    return part;
}

const char* speedText(std::uint32_t speed) {
    static const char* const kSpeeds[] = {"USB 2.0 only", "USB 3.2 Gen1",
                                          "USB 3.2 Gen2 / USB4 Gen2", "USB4 Gen3", "USB4 Gen4"};
    // Codes 5 to 7 give null, which the caller reports as a reserved speed.
    return speed < std::size(kSpeeds) ? kSpeeds[speed] : nullptr;
}

const char* latencyText(std::uint32_t latency) {
    static const char* const kLatency[] = {
        nullptr,
        "under 10 ns (about 1 m)",
        "10-20 ns (about 2 m)",
        "20-30 ns (about 3 m)",
        "30-40 ns (about 4 m)",
        "40-50 ns (about 5 m)",
        "50-60 ns (about 6 m)",
        "60-70 ns (about 7 m)",
        "over 70 ns (over 7 m)",
        "1000 ns (about 100 m, optical)",
        "2000 ns (about 200 m, optical)",
        "3000 ns (about 300 m, optical)",
    };
    // Code 0 and codes 12 to 15 give null, which the caller reports as a reserved latency.
    return latency < std::size(kLatency) ? kLatency[latency] : nullptr;
}

// What a cable's e-marker says about VBUS, the part that limits a charger: the current it
// carries and the highest voltage it is rated for. vbusThrough is false for an active cable that
// does not carry VBUS at all. A version 1.0 e-marker has no voltage field (its bits 10-9 are
// SuperSpeed directions): such cables are rated for the 20 V of that revision.
void cableVbus(DecodedPart& part, std::uint32_t vdo, const char* name, bool vbusThrough,
               bool version1) {
    static const std::uint32_t kMaxMv[] = {20000, 30000, 40000, 50000};
    // A two-bit index, so kMaxMv always has an entry for it. Version 1.0 never reads bits 10 to 9
    // here.
    const std::uint32_t maxMv = version1 ? 20000 : kMaxMv[bitField(vdo, 10, 9)];
    const std::uint32_t currentCode = bitField(vdo, 6, 5);
    // Code 1 is 3 A and code 2 is 5 A. Codes 0 and 3 give 0, which takes the reserved-current
    // branch below.
    const std::uint32_t ma = currentCode == 1 ? 3000 : currentCode == 2 ? 5000 : 0;
    const bool epr = !version1 && bitSet(vdo, 17);
    part.integer("max_vbus_voltage_mv", maxMv);
    if (!version1) {
        part.boolean("epr_capable", epr);
    }
    // With no VBUS through the cable, the summary says so and no current or power fields are
    // added, though the voltage field has already been recorded.
    if (!vbusThrough) {
        part.summary = std::string(name) + ": VBUS not carried through the cable";
        return;
    }
    part.integer("vbus_current_ma", ma);
    if (ma == 0) {
        part.summary = std::string(name) + ": reserved VBUS current, up to " + voltsText(maxMv);
        part.problems.push_back(formatText("Reserved VBUS current handling %u", currentCode));
        return;
    }
    // For example, 5000 mA at 20000 mV gives 100000 mW, shown as "(100 W)".
    const std::uint64_t mw = std::uint64_t{ma} * maxMv / 1000;
    part.integer("max_power_mw", static_cast<std::int64_t>(mw));
    part.summary = std::string(name) + " " + ampsText(ma) + " up to " + voltsText(maxMv) +
                   (epr ? ", EPR capable" : "");
    part.lines.push_back("Limits the power to " + ampsText(ma) + " at up to " + voltsText(maxMv) +
                         formatText(" (%u W)", static_cast<unsigned>(mw / 1000)));
    if (version1) {
        part.lines.push_back("Version 1.0 e-marker: no maximum VBUS voltage field (20 V cable)");
    }
}

// Fields shared by passive and active cable VDOs. It adds lines only; the summary that cableVbus
// set is left as it is.
void cableCommon(DecodedPart& part, std::uint32_t vdo, bool version1) {
    const std::uint32_t speed = bitField(vdo, 2, 0);
    const std::uint32_t latency = bitField(vdo, 16, 13);
    part.integer("usb_highest_speed", speed).integer("cable_latency", latency);
    part.integer("hw_version", bitField(vdo, 31, 28)).integer("fw_version", bitField(vdo, 27, 24));
    if (!version1) {
        part.integer("vdo_version", bitField(vdo, 23, 21));
    }
    // Version 1.0 speed codes 0 to 2; any other code is reported as reserved.
    static const char* const kVersion1Speeds[] = {"USB 2.0 only", "USB 3.1 Gen1",
                                                  "USB 3.1 Gen1 and Gen2"};
    const char* speedName = !version1                            ? speedText(speed)
                            : speed < std::size(kVersion1Speeds) ? kVersion1Speeds[speed]
                                                                 : nullptr;
    if (speedName) {
        part.lines.push_back(
            std::string(version1 ? "USB SuperSpeed signalling: " : "USB highest speed: ") +
            speedName);
    } else {
        part.problems.push_back(formatText("Reserved USB highest speed %u", speed));
    }
    if (const char* text = latencyText(latency)) {
        part.lines.push_back(std::string("Cable latency: ") + text);
    } else {
        part.problems.push_back(formatText("Reserved cable latency %u", latency));
    }
    // Bits 19 to 18. In version 1.0 all four codes are named. Later versions separate only a
    // captive cable (code 3) from the others.
    const std::uint32_t plug = bitField(vdo, 19, 18);
    if (version1) {
        static const char* const kPlugs[] = {"USB Type-C to USB Type-A", "USB Type-C to USB Type-B",
                                             "USB Type-C plugs", "Captive cable"};
        part.lines.push_back(kPlugs[plug]);
        part.lines.push_back(formatText("HW version %u, FW version %u", bitField(vdo, 31, 28),
                                        bitField(vdo, 27, 24)));
        // The SuperSpeed pairs each either fixed or configurable in direction.
        std::string configurable;
        static const char* const kPairs[] = {"SSTX1", "SSTX2", "SSRX1", "SSRX2"};
        // Bits 10, 9, 8 and 7 map to SSTX1, SSTX2, SSRX1 and SSRX2 in that order. With bits 10 and
        // 8 set, the line reads "SSTX1, SSRX1".
        for (unsigned i = 0; i < 4; ++i) {
            if (bitSet(vdo, 10 - i)) {
                configurable += configurable.empty() ? kPairs[i] : std::string(", ") + kPairs[i];
            }
        }
        part.lines.push_back(configurable.empty()
                                 ? std::string("SuperSpeed directions fixed")
                                 : "Configurable SuperSpeed direction: " + configurable);
        return;
    }
    part.lines.push_back(plug == 3 ? "Captive cable" : "USB Type-C plugs");
    part.lines.push_back(formatText("HW version %u, FW version %u, VDO version 1.%u",
                                    bitField(vdo, 31, 28), bitField(vdo, 27, 24),
                                    bitField(vdo, 23, 21)));
}

DecodedPart passiveCable(std::uint32_t vdo, bool version1) {
    DecodedPart part = rawObject(vdo, "passive_cable", "Passive Cable");
    // VBUS is always carried through a passive cable, so the summary always comes from the current
    // and voltage fields.
    cableVbus(part, vdo, "Passive cable", true, version1);
    cableCommon(part, vdo, version1);
    const std::uint32_t termination = bitField(vdo, 12, 11);
    part.integer("termination", termination);
    // For a passive cable, terminations 0 and 1 are valid and 2 and 3 are reserved.
    if (termination <= 1) {
        part.lines.push_back(termination == 0 ? "VCONN not required" : "VCONN required");
    } else {
        part.problems.push_back(formatText("Reserved cable termination %u", termination));
    }
    // The version 1.0 mask covers bits 23 to 20 and bit 17, which that layout does not read here.
    // The later mask covers bits 20, 8 to 7 and 4 to 3.
    if (version1) {
        checkReservedBits(part, vdo, (0xFU << 20) | (1U << 17));
    } else {
        checkReservedBits(part, vdo, (1U << 20) | (0x3U << 7) | (0x3U << 3));
    }
    return part;
}

// Version 1.0 has one active cable VDO, laid out like the passive one with VBUS through the
// cable at bit 4 and the SOP'' controller at bit 3.
DecodedPart activeCable1(std::uint32_t vdo, bool version1) {
    // As the only active cable VDO of version 1.0, it carries no number in its name.
    DecodedPart part = rawObject(vdo, version1 ? "active_cable" : "active_cable_1",
                                 version1 ? "Active Cable VDO" : "Active Cable VDO 1");
    const bool vbusThrough = bitSet(vdo, 4);
    part.boolean("vbus_through_cable", vbusThrough);
    cableVbus(part, vdo, "Active cable", vbusThrough, version1);
    cableCommon(part, vdo, version1);
    const std::uint32_t termination = bitField(vdo, 12, 11);
    part.integer("termination", termination);
    // Active terminations are 2 and 3, the opposite of the passive range; 0 and 1 are reported as
    // reserved.
    if (termination >= 2) {
        part.lines.push_back(termination == 2 ? "One end active" : "Both ends active");
    } else {
        part.problems.push_back(formatText("Reserved cable termination %u", termination));
    }
    part.boolean("sop2_controller", bitSet(vdo, 3));
    if (version1) {
        checkReservedBits(part, vdo, (0xFU << 20) | (1U << 17));
        return part;
    }
    // A set bit 8 means SBU is not supported. Bit 7 (active or passive) is shown only when SBU is
    // supported.
    part.boolean("sbu_supported", !bitSet(vdo, 8));
    part.lines.push_back(bitSet(vdo, 8) ? std::string("SBU not supported")
                                        : std::string("SBU supported, ") +
                                              (bitSet(vdo, 7) ? "active" : "passive"));
    checkReservedBits(part, vdo, 1U << 20);
    return part;
}

// Both temperatures are read as whole degrees from bits 31 to 24 and 23 to 16. The USB support
// bits are inverted: a set bit means not supported.
DecodedPart activeCable2(std::uint32_t vdo) {
    DecodedPart part = rawObject(vdo, "active_cable_2", "Active Cable VDO 2");
    const std::uint32_t maxC = bitField(vdo, 31, 24);
    const std::uint32_t shutdownC = bitField(vdo, 23, 16);
    const bool optical = bitSet(vdo, 10);
    const bool retimer = bitSet(vdo, 9);
    part.integer("max_operating_temperature_c", maxC)
        .integer("shutdown_temperature_c", shutdownC)
        .boolean("optical", optical)
        .boolean("retimer", retimer)
        .boolean("usb4_supported", !bitSet(vdo, 8))
        .boolean("usb2_supported", !bitSet(vdo, 5))
        .boolean("usb32_supported", !bitSet(vdo, 4))
        .integer("usb_lanes", bitSet(vdo, 3) ? 2 : 1);
    part.summary = formatText("Active cable: %s, %s, operates up to %u C, shuts down at %u C",
                              optical ? "optical" : "copper", retimer ? "re-timer" : "re-driver",
                              maxC, shutdownC);
    struct Support {
        unsigned notSupportedBit;
        const char* name;
    };
    // The list order sets the order of the text. With only bit 8 set and bit 3 clear, the line
    // reads "Supports USB 3.2, USB 2.0, one lane".
    static constexpr Support kSupport[] = {{8, "USB4"}, {4, "USB 3.2"}, {5, "USB 2.0"}};
    std::string usb;
    for (const Support& s : kSupport) {
        if (!bitSet(vdo, s.notSupportedBit)) {
            usb += usb.empty() ? s.name : std::string(", ") + s.name;
        }
    }
    part.lines.push_back("Supports " + (usb.empty() ? std::string("no USB data") : usb) +
                         (bitSet(vdo, 3) ? ", two lanes" : ", one lane"));
    checkReservedBits(part, vdo, 1U << 15);
    return part;
}

DecodedPart svidPair(std::uint32_t vdo) {
    DecodedPart part = rawObject(vdo, "svids", "SVIDs");
    const std::uint32_t first = bitField(vdo, 31, 16);
    const std::uint32_t second = bitField(vdo, 15, 0);
    part.integer("svid_1", first).integer("svid_2", second);
    part.summary = "SVIDs: ";
    // A zero first SVID marks the end of the list; a zero second SVID is simply left out.
    if (first == 0) {
        part.summary += "none (end of list)";
    } else {
        part.summary += svidText(first);
        if (second != 0) {
            part.summary += ", " + svidText(second);
        }
    }
    return part;
}

// Only a cable plug answers on SOP': its header has the Cable Plug bit (where a port has its
// power role) and a zero bit 5 (where a port has its data role). A port's answer (a charger, a
// laptop, a device) is never a cable's, whatever its product type; nor is an answer that names a
// DFP product type, which a cable plug has none of.
bool fromCable(const PdHeader& header, std::uint32_t idHeader, std::size_t vdoCount,
               bool version1) {
    // All four conditions must hold. A cable answer needs at least four VDOs, since its cable VDO
    // follows the ID header, cert stat and product VDOs.
    if (header.powerRole != 1 || header.dataRole != 0 || bitField(idHeader, 25, 23) != 0 ||
        vdoCount < 4) {
        return false;
    }
    const std::uint32_t type = bitField(idHeader, 29, 27);
    return type == kPassiveCableOrPsd || type == kActiveCable ||
           (!version1 && type == kVconnPoweredDevice);
}

void discoverIdentity(std::vector<DecodedPart>& parts, std::span<const std::uint32_t> vdos,
                      const PdHeader& header, bool version1) {
    // The product type is read even when the answer is not a cable's, for the UFP VDO case below.
    const std::uint32_t ufpType = vdos.empty() ? 0 : bitField(vdos[0], 29, 27);
    const bool cable = !vdos.empty() && fromCable(header, vdos[0], vdos.size(), version1);
    for (std::size_t i = 0; i < vdos.size(); ++i) {
        const std::uint32_t vdo = vdos[i];
        // Positions 0 to 2 are fixed. Position 3, and 4 for an active cable after version 1.0,
        // depend on the cable type. Any other position falls to the last branch.
        if (i == 0) {
            parts.push_back(idHeader(vdo, cable));
        } else if (i == 1) {
            parts.push_back(certStat(vdo));
        } else if (i == 2) {
            parts.push_back(product(vdo));
        } else if (cable && ufpType == kPassiveCableOrPsd && i == 3) {
            parts.push_back(passiveCable(vdo, version1));
        } else if (cable && ufpType == kActiveCable && i == 3) {
            parts.push_back(activeCable1(vdo, version1));
        } else if (cable && ufpType == kActiveCable && i == 4 && !version1) {
            parts.push_back(activeCable2(vdo));
        } else if (cable && ufpType == kVconnPoweredDevice && i == 3) {
            parts.push_back(rawObject(vdo, "vpd", "VPD VDO"));
        } else {
            // For a port, a UFP VDO sits at position 3 only for product types 1 and 2. A zero VDO
            // elsewhere counts as padding, and anything else is a generic product type VDO.
            const bool ufp = !cable && (ufpType == 1 || ufpType == 2);
            parts.push_back(ufp && i == 3 ? rawObject(vdo, "ufp", "UFP VDO")
                            : vdo == 0    ? rawObject(vdo, "pad", "Padding")
                                          : rawObject(vdo, "dfp", "Product type VDO"));
        }
    }
}

}  // namespace

// The first object is the VDM header; the rest are VDOs. With no objects, the result is empty.
std::vector<DecodedPart> decodeVendorDefined(std::span<const std::uint32_t> objects,
                                             const PdHeader& messageHeader) {
    std::vector<DecodedPart> parts;
    if (objects.empty()) {
        return parts;
    }
    const std::uint32_t header = objects[0];
    parts.push_back(vdmHeader(header));
    const auto vdos = objects.subspan(1);
    const bool structured = bitSet(header, 15);
    const std::uint32_t command = bitField(header, 4, 0);
    const bool ack = bitField(header, 7, 6) == kAck;
    // A Discover Identity ACK is decoded entirely by discoverIdentity. A major version of 0
    // selects the 1.0 layouts.
    if (structured && ack && command == kDiscoverIdentity) {
        // Structured VDM version 1.0 is what PD 2.0 parts answer with, in its own layouts.
        discoverIdentity(parts, vdos, messageHeader, bitField(header, 14, 13) == 0);
        return parts;
    }
    // Discover SVIDs and Discover Modes ACKs get per-VDO decoding. Mode numbers count from 1, so
    // the first VDO is "Mode 1". Every other case (REQ, NAK, BUSY, other commands or unstructured
    // headers) gives a generic VDO part.
    for (std::size_t i = 0; i < vdos.size(); ++i) {
        if (structured && ack && command == kDiscoverSvids) {
            parts.push_back(svidPair(vdos[i]));
        } else if (structured && ack && command == kDiscoverModes) {
            DecodedPart mode = rawObject(vdos[i], "mode", "Mode");
            mode.summary = formatText("Mode %zu: 0x%08X", i + 1, vdos[i]);
            parts.push_back(std::move(mode));
        } else {
            parts.push_back(rawObject(vdos[i], "vdo", "VDO"));
        }
    }
    return parts;
}

}  // namespace wattline
