// SPDX-License-Identifier: GPL-3.0-or-later
// Pure rules of live monitoring: voltage window, current limit, snapping, profile texts.
#include <gtest/gtest.h>

#include "monitor/power_control.h"
#include "monitor/profiles.h"
#include "monitor/voltage_window.h"

using namespace wattline;

namespace {

ProfileEntry entry(unsigned family, unsigned subtype, std::uint16_t minMv, std::uint16_t maxMv,
                   std::uint16_t maxMa, unsigned index = 1) {
    return ProfileEntry{ProfileEntry::makeWord(index, family, subtype), minMv, maxMv, maxMa};
}

}  // namespace

TEST(VoltageWindowTest, EveryFamilyRow) {
    struct Case {
        const char* name;
        VoltageWindowInput in;
        bool exists;
        float upper;
        float lower;
    };
    // I = 3000 mA: drop allowance 3 * 0.834 = 2.502 V; D = 3000 -> cable term 0.75 V,
    // D = 5000 -> 0.45 V.
    const Case cases[] = {
        {"legacy", {0, 0, 5000, 3000, 3000, 3000, false}, true, 5.5F, 4.75F - 2.502F},
        {"apple", {1, 3, 5000, 1000, 1000, 3000, false}, true, 5.5F, 4.75F - 0.834F},
        {"BC-SDP", {2, 0, 5000, 500, 500, 3000, false}, true, 5.5F, 4.75F - 0.417F},
        {"BC-CDP", {2, 1, 5000, 0, 0, 3000, false}, true, 5.5F, 4.75F},
        {"BC-DCP below 500 mA", {2, 2, 5000, 400, 499, 3000, false}, true, 5.5F, 4.75F - 0.3336F},
        {"BC-DCP at 500 mA", {2, 2, 5000, 500, 500, 3000, false}, true, 5.5F, 2.0F},
        {"BC unknown subtype", {2, 3, 5000, 500, 500, 3000, false}, false, 0, 0},
        {"QC 9 V", {3, 2, 9000, 1000, 1000, 3000, false}, true, 9.45F, 8.55F - 0.834F},
        {"USB-C", {4, 1, 5000, 3000, 3000, 3000, false}, true, 5.5F, 4.75F - 0.75F},
        {"PD 5 V upper is 5.5", {5, 0, 5000, 3000, 3000, 3000, false}, true, 5.5F, 4.75F - 0.75F},
        {"PD 20 V, D 5000", {5, 0, 20000, 3000, 3000, 5000, false}, true, 21.0F, 19.0F - 0.45F},
        {"PD 9 V estimate upstream", {5, 0, 9000, 3000, 3000, 3000, true}, true, 9.45F, 8.55F},
        {"QC estimate upstream", {3, 2, 12000, 3000, 3000, 3000, true}, true, 12.6F, 11.4F},
        {"family 6 has no window", {6, 0, 5000, 1000, 1000, 3000, false}, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto window = profileVoltageWindow(c.in);
        ASSERT_EQ(window.has_value(), c.exists) << c.name;
        if (window) {
            EXPECT_NEAR(window->upper, c.upper, 1e-5) << c.name;
            EXPECT_NEAR(window->lower, c.lower, 1e-5) << c.name;
        }
    }
}

TEST(CurrentLimitRuleTest, ModesAndCap) {
    struct Case {
        std::uint16_t rated;
        std::uint32_t mode;
        std::uint16_t forceIndex;
        std::uint16_t previous;
        std::uint16_t limit;
    };
    const Case cases[] = {
        {3000, 0, 0, 0, 3000}, {3000, 1, 0, 0, 3600}, {5000, 1, 0, 0, 5100},
        {5000, 0, 0, 0, 5000}, {1500, 2, 0, 0, 1000}, {1500, 2, 1, 0, 1500},
        {1500, 2, 8, 0, 5000}, {1500, 2, 9, 0, 5100}, {1500, 7, 0, 1234, 1234},
        {6000, 0, 0, 0, 5100}, {2250, 1, 0, 0, 2700},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(currentLimitRule(c.rated, c.mode, c.forceIndex, c.previous), c.limit)
            << c.rated << " mode " << c.mode << " index " << c.forceIndex;
    }
}

TEST(SnapVoltageTest, CutsDownToTheProfilesStep) {
    EXPECT_EQ(snapVoltageMv(5, 3, 5019), 5000);  // PPS 20 mV, never rounded up
    EXPECT_EQ(snapVoltageMv(5, 3, 5020), 5020);
    EXPECT_EQ(snapVoltageMv(5, 4, 15199), 15100);  // AVS 100 mV
    EXPECT_EQ(snapVoltageMv(3, 2, 8999), 8800);    // QC 200 mV
    EXPECT_EQ(snapVoltageMv(5, 0, 9001), 9001);    // others unchanged
}

TEST(ProfileTextTest, NamesIncludingUnknownSlots) {
    EXPECT_EQ(profileName(0, 0), "LEGACY");
    EXPECT_EQ(profileName(1, 5), "SAMSUNG-2.0A");
    EXPECT_EQ(profileName(4, 2), "USBC-0.9A");
    EXPECT_EQ(profileName(5, 4), "PD-AVS");
    EXPECT_EQ(profileName(0, 1), "UNKNOWN");
    EXPECT_EQ(profileName(5, 5), "UNKNOWN");
    EXPECT_EQ(profileName(6, 0), "UNKNOWN");
    EXPECT_EQ(profileName(2, 7), "UNKNOWN");
}

TEST(ProfileTextTest, VoltageListTextsForBothModelsAndForms) {
    const auto fixed = entry(5, 0, 9000, 12000, 3000);  // a fixed supply shows its minimum only
    const auto pps = entry(5, 3, 3300, 21000, 3250);
    const auto qc = entry(3, 2, 3600, 12000, 2000);
    const auto avs = entry(5, 4, 9000, 20000, 3000);
    struct Case {
        ProfileEntry e;
        std::uint8_t model;
        ListForm form;
        const char* text;
    };
    const Case cases[] = {
        {fixed, 20, ListForm::Attach, "PD-FIX 9.00V"},
        {fixed, 10, ListForm::NewProfile, "PD-FIX 9.00V"},
        {pps, 10, ListForm::Attach, "Unknown profile"},
        {qc, 10, ListForm::NewProfile, "Unknown profile"},
        {pps, 20, ListForm::Attach, "PD-PPS 3.30V-21.00V"},
        {qc, 20, ListForm::NewProfile, "QC3 3.60V-12.00V"},
        {avs, 10, ListForm::Attach, "PD-AVS 9.00V-20.00V"},
        {avs, 10, ListForm::NewProfile,
         "PD-AVS Voltage:9.00V-20.00V, 3000mA @ 9-15V, 2250mA @ 15-20V"},
        {avs, 20, ListForm::NewProfile, "PD-AVS 9.00V-20.00V"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voltageListText(c.e, 2250, c.model, c.form), c.text)
            << int{c.model} << " " << c.text;
    }
}

TEST(ProfileTextTest, CapabilityLogPerModel) {
    SourceProfiles profiles;
    profiles.count = 3;
    profiles.entries[0] = entry(5, 0, 5000, 5000, 3000, 1);
    profiles.entries[1] = entry(5, 3, 3300, 11000, 5000, 2);
    profiles.entries[2] = entry(5, 4, 9000, 20000, 5000, 3);
    profiles.avsHighMa[2] = 3250;
    EXPECT_EQ(capabilityLogLines(profiles, 20),
              (std::vector<std::string>{
                  "Port detected capabilities:", "PD-FIX Voltage:5.00V Max Current:3000mA",
                  "PD-PPS Voltage:3.30V-11.00V Max Current:5000mA",
                  "PD-AVS Voltage:9.00V-20.00V, 5000mA @ 9-15V, 3250mA @ 15-20V"}));
    EXPECT_EQ(capabilityLogLines(profiles, 10)[2], "Unknown profile");
}

TEST(ProfileSelectionTest, VoltageToRequestByModelAndActiveProfile) {
    const auto fixed20 = entry(5, 0, 20000, 20000, 3250);
    const auto pps = entry(5, 3, 3300, 21000, 3000);
    const auto avs = entry(5, 4, 9000, 20000, 3000);
    EXPECT_EQ(selectionVoltageMv(pps, 20, 5, 0), 5000);
    EXPECT_EQ(selectionVoltageMv(avs, 20, 5, 0), 9000);
    EXPECT_EQ(selectionVoltageMv(fixed20, 20, 5, 3), 20000);
    EXPECT_EQ(selectionVoltageMv(fixed20, 10, 5, 0), 5000);  // KT410 on a fixed PD profile
    EXPECT_EQ(selectionVoltageMv(fixed20, 10, 3, 2), 20000);
}

TEST(PowerControlTest, EditFieldsReadLikeTheInstrument) {
    EXPECT_EQ(readDecimalField("7.5", 5), 7);
    EXPECT_EQ(readDecimalField("abc", 5), 0);
    EXPECT_EQ(readDecimalField("123456", 5), 12345);
    EXPECT_EQ(readDecimalField("99999", 4), 9999);
    EXPECT_EQ(readDecimalField("", 4), 0);
}

TEST(PowerControlTest, SetVoltageChecksTheActiveRange) {
    PortStatus port;
    MonitorRequests requests;
    SourceProfiles profiles;
    profiles.count = 1;
    profiles.entries[0] = entry(5, 3, 3300, 11000, 3000);
    port.setProfiles(profiles);
    port.activeIndex = 0;
    port.activeFamily = 5;
    port.activeSubtype = 3;

    EXPECT_EQ(submitVoltage("7.5", port, requests), "Please enter a number between 3300-11000");
    EXPECT_FALSE(requests.voltageSetPending);
    EXPECT_EQ(submitVoltage("11000", port, requests), std::nullopt);
    EXPECT_TRUE(requests.voltageSetPending);
    EXPECT_EQ(port.requestedMv, 11000);

    requests.voltageSetPending = false;
    port.activeSubtype = 0;  // a fixed profile: nothing is requested, nothing is said
    EXPECT_EQ(submitVoltage("9000", port, requests), std::nullopt);
    EXPECT_FALSE(requests.voltageSetPending);
}

TEST(PowerControlTest, LoadSetHasNoRangeCheckAndPpsPickIsRefusedOnKT410) {
    PortStatus port;
    MonitorRequests requests;
    requests.loadChangePending = false;
    port.currentLimitMa = 3000;
    EXPECT_EQ(submitLoad("4500", port, requests), 4500);
    EXPECT_EQ(requests.pendingLoadMa, 4500);
    EXPECT_TRUE(requests.loadChangePending);

    SourceProfiles profiles;
    profiles.count = 2;
    profiles.entries[1] = entry(5, 3, 3300, 11000, 3000);
    port.setProfiles(profiles);
    EXPECT_EQ(pickProfile(1, 10, port, requests), kPpsOnKT410Message);
    EXPECT_FALSE(requests.profileSelectionPending);
    EXPECT_EQ(pickProfile(1, 20, port, requests), std::nullopt);
    EXPECT_TRUE(requests.profileSelectionPending);
    EXPECT_EQ(requests.pickedProfile, 1);

    safeRemove(port, requests);
    EXPECT_EQ(requests.pickedProfile, 0);
    EXPECT_EQ(requests.pendingLoadMa, 0);
}

// A minus sign in the load field must never reach the tester as a huge 16-bit current.
TEST(PowerControlTest, NegativeLoadReadsAsNothing) {
    PortStatus port;
    MonitorRequests requests;
    for (const char* text : {"-1", "-500", "-9999"}) {
        EXPECT_EQ(submitLoad(text, port, requests), 0) << text;
        EXPECT_EQ(requests.pendingLoadMa, 0) << text;
    }
}

TEST(PowerControlTest, LoadSpeedFirmwareGate) {
    EXPECT_TRUE(loadSpeedNeedsNewerFirmware(10, 29));
    EXPECT_FALSE(loadSpeedNeedsNewerFirmware(10, 30));
    EXPECT_TRUE(loadSpeedNeedsNewerFirmware(20, 38));
    EXPECT_FALSE(loadSpeedNeedsNewerFirmware(20, 39));
}
