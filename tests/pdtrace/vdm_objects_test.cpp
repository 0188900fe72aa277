// SPDX-License-Identifier: GPL-3.0-or-later
// Vendor_Defined messages: the structured VDM header and the Discover Identity answers, with a
// cable's e-marker read in the layout of the VDM version it answered with, and only when the
// answer comes from a cable plug.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdtrace/message_bytes.h"
#include "pdtrace/message_details.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

// Who answers: a cable plug on SOP' (Cable Plug bit 8 set, bit 5 zero), or a port on SOP.
enum class From { CablePlug, SourceDfp, SinkUfp };

Bytes vdmMessage(From from, const std::vector<std::uint32_t>& objects) {
    const std::uint32_t role = from == From::SinkUfp ? 0 : 1U << 8;
    const std::uint32_t dataRole = from == From::SourceDfp ? 1U << 5 : 0;
    Bytes out;
    putLe(out, 15U | dataRole | (2U << 6) | role | static_cast<std::uint32_t>(objects.size() << 12),
          2);
    for (std::uint32_t o : objects) {
        putLe(out, o, 4);
    }
    return out;
}

constexpr std::uint32_t kAckVersion2 = 0xFF00A841;  // Discover Identity ACK, SVDM 2.1
constexpr std::uint32_t kAckVersion1 = 0xFF008041;  // Discover Identity ACK, SVDM 1.0

}  // namespace

TEST(VendorDefined, StructuredHeaderAndUnstructured) {
    DecodeContext context;
    const MessageDetails req = decodeMessage(dataMessage(15, true, {0xFF00A801}), context);
    ASSERT_EQ(req.objects.size(), 1U);
    EXPECT_EQ(req.objects[0].kind, "vdm");
    EXPECT_EQ(req.objects[0].summary, "Structured VDM, PD SID (0xFF00), Discover Identity REQ");
    EXPECT_EQ(req.objects[0].lines, std::vector<std::string>{"Version 2.1, object position 0"});
    EXPECT_EQ(integerOf(req.objects[0], "svid"), 0xFF00);
    EXPECT_EQ(integerOf(req.objects[0], "command"), 1);

    const MessageDetails unstructured =
        decodeMessage(dataMessage(15, false, {0x12345678}), context);
    EXPECT_EQ(unstructured.objects[0].summary, "Unstructured VDM, SVID 0x1234, vendor data 0x5678");
}

TEST(VendorDefined, DiscoverIdentityAnswers) {
    struct Case {
        const char* what;
        From from;
        std::vector<std::uint32_t> objects;
        std::string idHeader;
        std::string fourthSummary;  //!< the object after the product VDO
        std::vector<std::string> fourthLines;
        std::vector<std::string> fourthProblems;
    };
    const Case cases[] = {
        {"a 5 A / 50 V EPR passive cable, SVDM 2.1",
         From::CablePlug,
         {kAckVersion2, 0x18601234, 0x00000042, 0x56780100, 0x120A4643},
         "ID Header: vendor 0x1234, passive cable",
         "Passive cable 5.00 A up to 50.00 V, EPR capable",
         {"Limits the power to 5.00 A at up to 50.00 V (250 W)", "USB highest speed: USB4 Gen3",
          "Cable latency: 10-20 ns (about 2 m)", "USB Type-C plugs",
          "HW version 1, FW version 2, VDO version 1.0", "VCONN not required"},
         {}},
        {"a 3 A / 20 V passive cable, SVDM 2.1",
         From::CablePlug,
         {kAckVersion2, 0x18601234, 0, 0x56780100, 0x11082020},
         "ID Header: vendor 0x1234, passive cable",
         "Passive cable 3.00 A up to 20.00 V",
         {"Limits the power to 3.00 A at up to 20.00 V (60 W)", "USB highest speed: USB 2.0 only",
          "Cable latency: under 10 ns (about 1 m)", "USB Type-C plugs",
          "HW version 1, FW version 1, VDO version 1.0", "VCONN not required"},
         {}},
        // Bits 10-9 are SSTX1/SSTX2 directions in version 1.0, not a 50 V rating.
        {"a PD 2.0 passive cable, SVDM 1.0",
         From::CablePlug,
         {kAckVersion1, 0x18001234, 0, 0x56780100, 0x00082630},
         "ID Header: vendor 0x1234, passive cable",
         "Passive cable 3.00 A up to 20.00 V",
         {"Limits the power to 3.00 A at up to 20.00 V (60 W)",
          "Version 1.0 e-marker: no maximum VBUS voltage field (20 V cable)",
          "USB SuperSpeed signalling: USB 2.0 only", "Cable latency: under 10 ns (about 1 m)",
          "USB Type-C plugs", "HW version 0, FW version 0",
          "Configurable SuperSpeed direction: SSTX1, SSTX2", "VCONN not required"},
         {}},
        // Bit 8 is the SSRX1 direction in version 1.0, not "SBU not supported".
        {"a PD 2.0 active cable, SVDM 1.0",
         From::CablePlug,
         {kAckVersion1, 0x20001234, 0, 0x56780100, 0x00083750},
         "ID Header: vendor 0x1234, active cable",
         "Active cable 5.00 A up to 20.00 V",
         {"Limits the power to 5.00 A at up to 20.00 V (100 W)",
          "Version 1.0 e-marker: no maximum VBUS voltage field (20 V cable)",
          "USB SuperSpeed signalling: USB 2.0 only", "Cable latency: under 10 ns (about 1 m)",
          "USB Type-C plugs", "HW version 0, FW version 0",
          "Configurable SuperSpeed direction: SSTX1, SSTX2, SSRX1", "One end active"},
         {}},
        // A charger (DFP, Source on SOP) that is a PSD and a power brick: no cable VDO.
        {"a power brick",
         From::SourceDfp,
         {kAckVersion2, 0x19801234, 0, 0x56780100, 0, 0x12345678},
         "ID Header: vendor 0x1234, PSD, DFP power brick",
         "Padding 0x00000000",
         {},
         {}},
        // A device on SOP whose product type has the passive cable's code.
        {"a power sink device",
         From::SinkUfp,
         {kAckVersion2, 0x18001234, 0, 0x56780100, 0x00082630},
         "ID Header: vendor 0x1234, PSD",
         "Product type VDO 0x00082630",
         {},
         {}},
        {"a PD 2.0 device",
         From::SinkUfp,
         {kAckVersion1, 0x18001234, 0, 0x56780100, 0x00082630},
         "ID Header: vendor 0x1234, PSD",
         "Product type VDO 0x00082630",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodeContext context;
        const MessageDetails d = decodeMessage(vdmMessage(c.from, c.objects), context);
        ASSERT_EQ(d.objects.size(), c.objects.size());
        EXPECT_EQ(d.objects[0].summary, "Structured VDM, PD SID (0xFF00), Discover Identity ACK");
        EXPECT_EQ(d.objects[1].summary, c.idHeader);
        EXPECT_EQ(d.objects[4].summary, c.fourthSummary);
        EXPECT_EQ(d.objects[4].lines, c.fourthLines);
        EXPECT_EQ(d.objects[4].problems, c.fourthProblems);
    }
}

TEST(VendorDefined, CableValuesFollowTheVdmVersion) {
    DecodeContext context;
    const MessageDetails epr = decodeMessage(
        vdmMessage(From::CablePlug, {kAckVersion2, 0x18601234, 0x42, 0x56780100, 0x120A4643}),
        context);
    const DecodedPart& cable = epr.objects.at(4);
    EXPECT_EQ(integerOf(cable, "vbus_current_ma"), 5000);
    EXPECT_EQ(integerOf(cable, "max_vbus_voltage_mv"), 50000);
    EXPECT_EQ(integerOf(cable, "max_power_mw"), 250000);
    EXPECT_TRUE(flagOf(cable, "epr_capable"));

    const MessageDetails old = decodeMessage(
        vdmMessage(From::CablePlug, {kAckVersion1, 0x18001234, 0, 0x56780100, 0x00082630}),
        context);
    const DecodedPart& v1 = old.objects.at(4);
    EXPECT_EQ(integerOf(v1, "max_vbus_voltage_mv"), 20000);
    EXPECT_EQ(integerOf(v1, "max_power_mw"), 60000);
    EXPECT_EQ(v1.value("epr_capable"), nullptr) << "version 1.0 has no EPR bit";
    EXPECT_EQ(v1.value("vdo_version"), nullptr);

    // A version 1.0 active cable has one cable VDO: a fifth object is no Active Cable VDO 2.
    const MessageDetails active =
        decodeMessage(vdmMessage(From::CablePlug,
                                 {kAckVersion1, 0x20001234, 0, 0x56780100, 0x00083750, 0x1E140000}),
                      context);
    EXPECT_EQ(active.objects.at(5).summary, "Product type VDO 0x1E140000");
}
