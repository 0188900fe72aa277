// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "selection_fixture.h"

namespace wattline::testing {
namespace {

using Outcome = TesterSelection::Outcome;
using ::testing::ElementsAre;

// --- Listing -------------------------------------------------------------------------------

using ListingTest = SelectionFixture;

// Tests TesterSelection on SelectionFixture's two scripted testers, step by step. listTesters adds
// each newly enumerated serial with the tester prefix to the device list and logs it, and never
// connects. initialScan clears the list, relists it, and connects and sets up the first tester, or
// reports why none was connected. selectTester disconnects the current tester, optionally claims
// the chosen serial in the registry, opens, identifies and sets up the new one, and otherwise
// reports the failure to the user. bridgeArrived and bridgeRemoved keep the list and connection in
// step with hot-plug events, including reconnecting a lost tester.
TEST_F(ListingTest, ListsOnlyCaseSensitiveTesterPrefixOnce) {
    // Only an exact, case-matching prefix followed by more characters qualifies. Order follows the
    // enumeration.
    attached = {"KTPD00A1", "ktpd00A1", "XTPD00A1", "FT4XQ2B7", "KTP", "KTPD00A2"};
    selection().listTesters();
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD00A1", "KTPD00A2"}));
    EXPECT_THAT(log.lines(), ElementsAre(LogLine{"KTPD00A1 added to list", LogType::Information},
                                         LogLine{"KTPD00A2 added to list", LogType::Information}));

    // Listing again (as every arrival does) adds only what is not there yet.
    attached.push_back("KTPD00A3");
    // The second listing logs only KTPD00A3, which brings the total to three lines.
    selection().listTesters();
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD00A1", "KTPD00A2", "KTPD00A3"}));
    EXPECT_EQ(log.lines().size(), 3U);
    EXPECT_TRUE(opener.opened.empty()) << "listing never connects";
}

TEST_F(ListingTest, SerialsThatCannotComeBackFromAnEntryAreNotListed) {
    const std::string longSerial = "KTPD" + std::string(40, '7');
    attached = {"KTPD 01", "KTPD\t02", std::string("KTPD\n03"), longSerial};
    selection().listTesters();
    // Blanks and control characters would be cut off or garble the list; a long serial is
    // listed cut to 32 characters.
    EXPECT_EQ(devices.items(), (std::vector<std::string>{longSerial.substr(0, 32)}));
}

// serialOfEntry takes the text up to the first blank or tab, at most 63 characters, so a leading
// blank gives an empty serial.
TEST(SerialOfEntry, CutsAtFirstBlankAndAfter63Characters) {
    EXPECT_EQ(serialOfEntry("KTPD0001"), "KTPD0001");
    EXPECT_EQ(serialOfEntry("KTPD0001 (busy)"), "KTPD0001");
    EXPECT_EQ(serialOfEntry("KTPD0001\tx"), "KTPD0001");
    EXPECT_EQ(serialOfEntry(" KTPD0001"), "");
    EXPECT_EQ(serialOfEntry(""), "");
    EXPECT_EQ(serialOfEntry(std::string(70, 'K')), std::string(63, 'K'));
}

// --- Initial scan --------------------------------------------------------------------------

using InitialScanTest = SelectionFixture;

TEST_F(InitialScanTest, NoDeviceAtAllTellsTheUser) {
    // A leftover entry is cleared even when the scan finds nothing, which leaves the count at 0.
    devices.append("stale");
    EXPECT_EQ(selection().initialScan(), Outcome::NothingSelected);
    EXPECT_THAT(messages.shown,
                ElementsAre(Message{"No Brindell Wattline device detected.\nYou may need to plug "
                                    "in (or install) USB devices.\n",
                                    "Wattline: Error"}));
    EXPECT_EQ(devices.count(), 0);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_FALSE(testerConnected);
}

TEST_F(InitialScanTest, DevicesWithoutTesterLeaveAnEmptyListSilently) {
    // Other devices and a lowercase prefix produce no message, unlike an empty enumeration. The
    // selected serial stays at its placeholder.
    attached = {"FT4XQ2B7", "ktpd0001"};
    EXPECT_EQ(selection().initialScan(), Outcome::NothingSelected);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(devices.count(), 0);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_EQ(selection().selectedSerial(), "No Serial");
}

TEST_F(InitialScanTest, TwoTestersAreListedAndTheFirstIsConnectedAndSetUp) {
    // Each setting is two bytes, read low byte first according to the expectations below:
    // {0xDC,0x05} becomes 1500 and {0x64,0x00} becomes 100.
    scriptA.settings = {{0, {1, 0}}, {2, {0xDC, 0x05}}, {3, {1, 0}}, {4, {0x64, 0x00}}};
    useScript(a, scriptA);
    // Nonzero starting values show that the mirror overwrites the fields the script leaves at
    // zero.
    settings.currentLimitMode = 2;
    settings.currentLimitMa = 3000;
    attached = {"FT4XQ2B7", "KTPD0001", "KTPD0002"};

    ASSERT_EQ(selection().initialScan(), Outcome::Connected) << connection.lastError();

    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD0001", "KTPD0002"}));
    EXPECT_EQ(devices.selectedIndex(), 0);
    EXPECT_TRUE(testerConnected);
    EXPECT_EQ(selection().selectedSerial(), "KTPD0001");
    // Only the first listed tester is contacted during the initial scan.
    EXPECT_TRUE(b.requests().empty());
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{"KTPD0001 added to list", LogType::Information},
                            LogLine{"KTPD0002 added to list", LogType::Information},
                            LogLine{"Device KTPD0001 selected", LogType::Information},
                            LogLine{"Model: KT450 (Hardware Revision: 2.4)", LogType::Information},
                            LogLine{"Firmware Version: 4.6", LogType::Information}));

    // Set-up after connect: USB-C connected, tracing off, in that order and last.
    const auto requests = a.requests();
    // At least three requests are needed so the identification and the two set-up requests are all
    // distinct.
    ASSERT_GE(requests.size(), 3U);
    EXPECT_EQ(requests.front(), (Bytes{0x01}));
    EXPECT_EQ(requests[requests.size() - 2], (Bytes{0x14, 0x01}));
    EXPECT_EQ(requests.back(), (Bytes{0xE7, 0x00}));

    // The settings mirror reaches the test settings, including the fields it left at zero.
    EXPECT_EQ(settings.loopbackEnabled.load(), 1U);
    EXPECT_EQ(settings.standardPortLimitMa.load(), 1500);
    EXPECT_EQ(settings.estimateUpstreamVbus.load(), 1U);
    EXPECT_EQ(settings.cableResistanceMohm.load(), 100);
    EXPECT_EQ(settings.currentLimitMode.load(), 0U);
    EXPECT_EQ(settings.currentLimitMa.load(), 0);

    // The status callback signals the port events.
    a.send(frameOf({0x21}));
    EXPECT_TRUE(events.notification[PortEvents::kDetached].wait(std::chrono::seconds(5)));
    EXPECT_FALSE(events.notification[PortEvents::kAttached].isSet());
}

// --- Selecting -----------------------------------------------------------------------------

class SelectTest : public SelectionFixture {
protected:
    // The log is cleared after the scan, so later expectations see only the step under test. The
    // registry given here is the one the selection is built with.
    void startWithA(TesterClaims* registry = nullptr) {
        attached = {"KTPD0001", "KTPD0002"};
        ASSERT_EQ(selection(registry).initialScan(), Outcome::Connected);
        log.clear();
    }
};

TEST_F(SelectTest, SwitchingTestersDisconnectsTheFirstAndConnectsTheSecond) {
    startWithA();
    // Recorded so that later commands can be shown to go to b alone.
    const std::size_t requestsOfA = a.requests().size();
    devices.setSelectedIndex(1);
    ASSERT_EQ(selection().selectTester(), Outcome::Connected);
    EXPECT_TRUE(testerConnected);
    EXPECT_EQ(selection().selectedSerial(), "KTPD0002");
    EXPECT_EQ(codes(b.requests()).front(), 0x01);
    EXPECT_EQ(log.texts().front(), "Device KTPD0002 selected");

    // Commands now reach the second tester only.
    EXPECT_TRUE(connection.setLoad(100));
    EXPECT_EQ(a.requests().size(), requestsOfA);
    // setLoad(100) goes out as 0x10 followed by 100 in two bytes, low byte first.
    EXPECT_EQ(b.requests().back(), (Bytes{0x10, 0x64, 0x00}));
}

TEST_F(SelectTest, NothingSelectedDoesNothing) {
    attached = {"KTPD0001"};
    // Listing alone sets no selected index, so selectTester has nothing to connect to.
    selection().listTesters();
    EXPECT_EQ(selection().selectTester(), Outcome::NothingSelected);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(SelectTest, OutdatedFirmwareIsLoggedAndTheTesterUsed) {
    // Firmware 45 is logged as 4.5, followed by the outdated notice naming 4.6.
    scriptA.firmware = 45;
    useScript(a, scriptA);
    attached = {"KTPD0001"};
    ASSERT_EQ(selection().initialScan(), Outcome::Connected);
    EXPECT_TRUE(testerConnected);
    EXPECT_TRUE(messages.shown.empty());
    const auto texts = log.texts();
    EXPECT_EQ(
        std::vector<std::string>(texts.end() - 3, texts.end()),
        (std::vector<std::string>{"Model: KT450 (Hardware Revision: 2.0)", "Firmware Version: 4.5",
                                  "Firmware outdated: latest version is V4.6"}));
}

TEST_F(SelectTest, KT410LinesAndItsOwnOutdatedNotice) {
    // Model 10 gets its own model line and its own latest version, 3.2, for firmware 31.
    scriptA.model = 10;
    scriptA.firmware = 31;
    useScript(a, scriptA);
    attached = {"KTPD0001"};
    ASSERT_EQ(selection().initialScan(), Outcome::Connected);
    const auto texts = log.texts();
    EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()),
              (std::vector<std::string>{
                  "Device KTPD0001 selected", "Model: KT410 (Hardware Revision: 1.0)",
                  "Firmware Version: 3.1", "Firmware outdated: latest version is V3.2"}));
}

TEST_F(SelectTest, UnsupportedModelIsDisconnectedAndRefused) {
    startWithA();
    // a is disconnected to make way, then b is dropped after identification, which leaves neither
    // connected. The selected serial keeps the previous tester, and no line is logged.
    scriptB.model = 30;
    useScript(b, scriptB);
    devices.setSelectedIndex(1);
    EXPECT_EQ(selection().selectTester(), Outcome::Unsupported);
    EXPECT_THAT(messages.shown,
                ElementsAre(Message{"Please update the test application", "Wattline: Error"}));
    EXPECT_FALSE(testerConnected) << "neither tester is connected any more";
    EXPECT_EQ(selection().selectedSerial(), "KTPD0001");
    EXPECT_TRUE(log.lines().empty());
    const auto sent = codes(b.requests());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x14), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xE7), 0);
    EXPECT_FALSE(connection.setLoad(100)) << "the link is closed";
}

TEST_F(SelectTest, ConnectFailureWithoutTesterLeavesTheFlagClear) {
    attached = {"KTPD0003"};  // listed, but nothing answers to it
    // The opener's error text is appended to the logged connect failure.
    EXPECT_EQ(selection().initialScan(), Outcome::ConnectFailed);
    EXPECT_THAT(messages.shown, ElementsAre(Message{"Unable to connect to selected Joulix device",
                                                    "Wattline: Error"}));
    EXPECT_FALSE(testerConnected);
    EXPECT_EQ(selection().selectedSerial(), "No Serial");
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"KTPD0003 added to list",
                                                     "Cannot connect to KTPD0003: no tester "
                                                     "KTPD0003"}));
}

TEST_F(SelectTest, DeniedAccessIsLoggedWithTheWayToGetIt) {
    attached = {"KTPD0009"};
    opener.deny("KTPD0009");
    EXPECT_EQ(selection().initialScan(), Outcome::ConnectFailed);
    EXPECT_THAT(messages.shown, ElementsAre(Message{"Unable to connect to selected Joulix device",
                                                    "Wattline: Error"}));
    ASSERT_EQ(log.lines().size(), 2U);
    // A permission error gets a hint about access appended and is logged as Diagnostics rather
    // than Information.
    EXPECT_EQ(log.lines()[1].text,
              "Cannot connect to KTPD0009: cannot open /dev/ttyUSB0: Permission denied (the udev "
              "rule 60-wattline.rules or membership of the dialout group gives access)");
    EXPECT_EQ(log.lines()[1].type, LogType::Diagnostics);
}

TEST_F(SelectTest, ConnectFailureAfterATesterClearsTheFlag) {
    startWithA();
    attached.push_back("KTPD0003");
    // While a tester is connected, an arrival only lists the new serial.
    selection().bridgeArrived("KTPD0003");
    devices.setSelectedIndex(2);
    EXPECT_EQ(selection().selectTester(), Outcome::ConnectFailed);
    EXPECT_THAT(messages.shown, ElementsAre(Message{"Unable to connect to selected Joulix device",
                                                    "Wattline: Error"}));
    // The first tester was disconnected to make way: nothing is connected now.
    EXPECT_FALSE(testerConnected);
    EXPECT_FALSE(connection.setLoad(100));
}

TEST_F(SelectTest, SerialTooLongForTheWireIsRefusedUnopened) {
    // One over the 19 characters a claim slot stores: the serial is refused before any claim or
    // open, so slot 0 stays free.
    const std::string longSerial = "KTPD" + std::string(16, '1');  // 20 characters
    attached = {longSerial};
    EXPECT_EQ(selection(&claims).initialScan(), Outcome::ConnectFailed);
    EXPECT_THAT(messages.shown, ElementsAre(Message{"Unable to connect to selected Joulix device",
                                                    "Wattline: Error"}));
    EXPECT_TRUE(opener.opened.empty()) << "a cut serial would name another device";
    EXPECT_EQ(claims.slotProcessId(0), 0U);
}

TEST_F(SelectTest, ReselectingTheConnectedTesterReconnectsIt) {
    startWithA();
    // Selecting the same entry again reconnects it, so the identification request 0x01 appears
    // once for each of the two connects.
    EXPECT_EQ(selection().selectTester(), Outcome::Connected);
    EXPECT_TRUE(testerConnected);
    EXPECT_EQ(log.texts().front(), "Device KTPD0001 selected");
    const auto sent = codes(a.requests());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x01), 2) << "identified once per connect";
}

// --- Registry ------------------------------------------------------------------------------

using RegistryTest = SelectTest;

TEST_F(RegistryTest, TesterOfAnotherCopyIsRefusedAndThePreviousEntryShownAgain) {
    // The other copy takes slot 0, so this copy's own claim for KTPD0001 lands in slot 1.
    ASSERT_EQ(claims.claim("KTPD0002", kOtherProcess), ClaimOutcome::Claimed);
    startWithA(&claims);
    devices.setSelectedIndex(1);
    EXPECT_EQ(selection().selectTester(), Outcome::InUseElsewhere);
    EXPECT_THAT(messages.shown, ElementsAre(Message{"Another copy of Joulix is already using that "
                                                    "tester.\nPlease select another.",
                                                    "tester already in use"}));
    // The list goes back to the entry of the tester that stays connected. b is never opened, and
    // nothing is logged.
    EXPECT_EQ(devices.selectedIndex(), 0);
    EXPECT_TRUE(testerConnected);
    EXPECT_EQ(selection().selectedSerial(), "KTPD0001");
    EXPECT_TRUE(b.requests().empty());
    EXPECT_TRUE(log.lines().empty());
    // This copy's claim still names its own tester.
    EXPECT_EQ(claims.slotProcessId(1), kOwnProcess);
    EXPECT_EQ(claims.slotSerial(1), "KTPD0001");
}

TEST_F(RegistryTest, RefusalBeforeAnySelectionLeavesNothingSelected) {
    ASSERT_EQ(claims.claim("KTPD0001", kOtherProcess), ClaimOutcome::Claimed);
    attached = {"KTPD0001", "KTPD0002"};
    // A refusal during the initial scan leaves the selected index at -1 and opens nothing.
    EXPECT_EQ(selection(&claims).initialScan(), Outcome::InUseElsewhere);
    EXPECT_EQ(devices.selectedIndex(), -1);
    EXPECT_FALSE(testerConnected);
    EXPECT_TRUE(a.requests().empty());
}

TEST_F(RegistryTest, OwnTesterMayBeSelectedAgainAndOneSlotFollowsTheSelection) {
    startWithA(&claims);
    EXPECT_EQ(claims.slotProcessId(0), kOwnProcess);
    EXPECT_EQ(claims.slotSerial(0), "KTPD0001");

    EXPECT_EQ(selection().selectTester(), Outcome::Connected);
    EXPECT_TRUE(messages.shown.empty());

    devices.setSelectedIndex(1);
    EXPECT_EQ(selection().selectTester(), Outcome::Connected);
    // The same copy's slot 0 is rewritten with the new serial instead of a second slot being
    // taken.
    EXPECT_EQ(claims.slotSerial(0), "KTPD0002");
    EXPECT_EQ(claims.slotProcessId(1), 0U) << "no second slot for the same copy";
}

TEST_F(RegistryTest, SlotKeepsTheLastTriedSerialEvenWhenConnectFails) {
    startWithA(&claims);
    attached.push_back("KTPD0003");
    selection().listTesters();
    devices.setSelectedIndex(2);
    EXPECT_EQ(selection().selectTester(), Outcome::ConnectFailed);
    // The claim is written before the connect attempt and is not undone when the connect fails.
    EXPECT_EQ(claims.slotSerial(0), "KTPD0003");
}

// --- Removal -------------------------------------------------------------------------------

using RemovalTest = SelectTest;

TEST_F(RemovalTest, RemovingAnotherTesterOnlyDeletesItsEntry) {
    startWithA();
    // Only the entry goes; the connection to KTPD0001 stays.
    selection().bridgeRemoved("KTPD0002");
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD0001"}));
    EXPECT_TRUE(testerConnected);
    EXPECT_TRUE(connection.setLoad(100)) << "the connection is untouched";
}

TEST_F(RemovalTest, RemovingTheConnectedTesterClearsTheFlagAndLosesTheLink) {
    startWithA();
    // The tester's announcement goes while its link still works (a simulator ending on SIGTERM):
    // the connection counts as lost all the same.
    selection().bridgeRemoved("KTPD0001");
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD0002"}));
    EXPECT_FALSE(testerConnected);
    EXPECT_TRUE(connection.linkLost());
    // The removed tester's serial is kept as the selected one, which is what lets its return be
    // recognised later.
    EXPECT_EQ(selection().selectedSerial(), "KTPD0001");
}

// --- Arrival -------------------------------------------------------------------------------

using ArrivalTest = SelectTest;

TEST_F(ArrivalTest, FirstTesterArrivingWhileNoneIsConnectedIsConnected) {
    EXPECT_EQ(selection().initialScan(), Outcome::NothingSelected);
    attached = {"KTPD0002"};
    // With nothing connected, an arrival lists the tester and connects it, selecting its entry.
    EXPECT_EQ(selection().bridgeArrived("KTPD0002"), Outcome::Connected);
    EXPECT_TRUE(testerConnected);
    EXPECT_EQ(devices.selectedIndex(), 0);
    EXPECT_EQ(selection().selectedSerial(), "KTPD0002");

    // A further tester is only listed: the connected one stays.
    attached = {"KTPD0002", "KTPD0001"};
    // With a tester already connected, an arrival reports NothingSelected and only extends the
    // list.
    EXPECT_EQ(selection().bridgeArrived("KTPD0001"), Outcome::NothingSelected);
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD0002", "KTPD0001"}));
    EXPECT_EQ(selection().selectedSerial(), "KTPD0002");
}

TEST_F(ArrivalTest, LostTesterComingBackIsReconnectedAndLogged) {
    startWithA();
    attached = {"KTPD0002"};
    selection().bridgeRemoved("KTPD0001");
    ASSERT_FALSE(testerConnected);

    // Another arrival while the lost one is away would connect that one; here the lost one
    // comes back, listed after the other, and is the one connected.
    attached = {"KTPD0002", "KTPD0001"};
    // The returning serial matches the kept selected serial, so it is reconnected and logged as
    // such, and its entry is selected even though it is listed second.
    EXPECT_EQ(selection().bridgeArrived("KTPD0001"), Outcome::Connected);
    EXPECT_TRUE(testerConnected);
    EXPECT_FALSE(connection.linkLost());
    EXPECT_EQ(devices.text(devices.selectedIndex()), "KTPD0001");
    EXPECT_THAT(log.texts(), ::testing::Contains("Reconnected to KTPD0001"));
    EXPECT_TRUE(connection.setLoad(100));
}

TEST_F(RemovalTest, RemovalMatchesTheWholeSerialOnly) {
    attached = {"KTPD012", "KTPD01", "KTPD01"};
    selection().listTesters();
    // Both exact duplicates go, while KTPD012, which only starts with the removed serial, stays.
    selection().bridgeRemoved("KTPD01");
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD012"}));
    selection().bridgeRemoved("KTPD0");  // unknown: nothing happens
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"KTPD012"}));
}

}  // namespace
}  // namespace wattline::testing
