// SPDX-License-Identifier: GPL-3.0-or-later
// The qualification plan for each source family and the verdict rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qualify/qualify_plan.h"
#include "qualify/qualify_verdicts.h"

namespace wattline::qualify {
namespace {

ProfileEntry entry(unsigned index, unsigned family, unsigned subtype, std::uint16_t minMv,
                   std::uint16_t maxMv, std::uint16_t maxMa) {
    return {ProfileEntry::makeWord(index, family, subtype), minMv, maxMv, maxMa};
}

SourceProfiles listOf(const std::vector<ProfileEntry>& entries,
                      const std::vector<std::uint16_t>& avsHigh = {}) {
    SourceProfiles p;
    p.count = static_cast<std::uint8_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        p.entries[i] = entries[i];
        p.avsHighMa[i] = i < avsHigh.size() ? avsHigh[i] : 0;
    }
    return p;
}

TesterAbilities kt450() {
    return {kModelKT450, 46, 0, 0};
}

// Each target as "position:label:load".
std::vector<std::string> targets(const QualifyPlan& plan) {
    std::vector<std::string> out;
    for (const PlanTarget& t : plan.targets) {
        out.push_back(std::to_string(t.position) + ":" + t.label() + ":" +
                      std::to_string(t.loadMa));
    }
    return out;
}

struct FamilyCase {
    const char* family;
    SourceProfiles profiles;
    TesterAbilities tester;
    std::vector<std::string> expected;
};

class PlanByFamily : public ::testing::TestWithParam<FamilyCase> {};

// Checks are laid out target by target: check i belongs to target i / N and has kind kAllChecks[i
// % N], where N is kAllChecks.size(). So with default options every target gets the full set of
// checks in one fixed order.
TEST_P(PlanByFamily, TargetsFollowTheListWithThreeVoltagesPerAdjustableProfile) {
    const FamilyCase& c = GetParam();
    // Default QualifyOptions select every profile and every check, so the expected lists cover the
    // whole source list.
    const QualifyPlan plan = buildPlan(c.profiles, c.tester, QualifyOptions{});
    EXPECT_EQ(targets(plan), c.expected);
    // Every target has every check, in order.
    ASSERT_EQ(plan.checks.size(), plan.targets.size() * kAllChecks.size());
    for (std::size_t i = 0; i < plan.checks.size(); ++i) {
        EXPECT_EQ(plan.checks[i].target, i / kAllChecks.size());
        EXPECT_EQ(plan.checks[i].kind, kAllChecks[i % kAllChecks.size()]);
    }
}

// Worked numbers for the adjustable cases. PPS 3300-11000 has midpoint 7150, which goes to 7160 on
// the 20 mV step. SPR AVS 9000-20000 has midpoint 14500, below 15.1 V, so it keeps the 5000 mA
// rating, while 20 V takes the 4500 mA high-range value. EPR AVS 15050-28050 has midpoint 21550
// and tests at 21.60 V, its low end rounds up to 15.10 V and its high end down to 28.00 V. In the
// forced-limit case, the tester's third field set to 2 turns the 3000 mA rating into a 1000 mA
// load.
INSTANTIATE_TEST_SUITE_P(
    Families, PlanByFamily,
    ::testing::Values(
        FamilyCase{"fixed",
                   listOf({entry(1, 5, 0, 5000, 5000, 3000), entry(2, 5, 0, 9000, 9000, 3000),
                           entry(3, 5, 0, 20000, 20000, 3250)}),
                   kt450(),
                   {"0:PD-FIX 5.00V:3000", "1:PD-FIX 9.00V:3000", "2:PD-FIX 20.00V:3250"}},
        // PPS: lowest, middle (7150 rounds to 7160 on the 20 mV step) and highest.
        FamilyCase{"pps",
                   listOf({entry(1, 5, 0, 5000, 5000, 3000), entry(2, 5, 3, 3300, 11000, 3000)}),
                   kt450(),
                   {"0:PD-FIX 5.00V:3000", "1:PD-PPS 3.30V-11.00V @ 3.30V:3000",
                    "1:PD-PPS 3.30V-11.00V @ 7.16V:3000", "1:PD-PPS 3.30V-11.00V @ 11.00V:3000"}},
        // SPR AVS: the current of the 15-20 V range from 15.1 V on.
        FamilyCase{"spr avs",
                   listOf({entry(1, 5, 0, 5000, 5000, 3000), entry(2, 5, 4, 9000, 20000, 5000)},
                          {0, 4500}),
                   kt450(),
                   {"0:PD-FIX 5.00V:3000", "1:PD-AVS 9.00V-20.00V @ 9.00V:5000",
                    "1:PD-AVS 9.00V-20.00V @ 14.50V:5000", "1:PD-AVS 9.00V-20.00V @ 20.00V:4500"}},
        // EPR AVS: the range's ends off the 100 mV step stay inside it.
        FamilyCase{
            "epr avs",
            listOf({entry(1, 5, 0, 5000, 5000, 3000), entry(2, 5, 4, 15050, 28050, 5000)},
                   {0, 5000}),
            kt450(),
            {"0:PD-FIX 5.00V:3000", "1:PD-AVS 15.05V-28.05V @ 15.10V:5000",
             "1:PD-AVS 15.05V-28.05V @ 21.60V:5000", "1:PD-AVS 15.05V-28.05V @ 28.00V:5000"}},
        // QC and BC entries are tested once, at the voltage the tester selects.
        FamilyCase{"qc and bc",
                   listOf({entry(1, 3, 2, 3600, 12000, 3000), entry(2, 2, 2, 5000, 5000, 1500),
                           entry(3, 1, 3, 5000, 5000, 2400), entry(4, 0, 0, 5000, 5000, 500)}),
                   kt450(),
                   {"0:QC3 12.00V:3000", "1:BC-DCP 5.00V:1500", "2:APPLE-2.4A 5.00V:2400",
                    "3:LEGACY 5.00V:500"}},
        // The tester's limit caps the sweep: allow-20% keeps the rated current, a forced 1 A
        // limit takes over.
        FamilyCase{"forced limit",
                   listOf({entry(1, 5, 0, 5000, 5000, 3000)}),
                   {kModelKT450, 46, 2, 0},
                   {"0:PD-FIX 5.00V:1000"}}),
    [](const ::testing::TestParamInfo<FamilyCase>& param) {
        // gtest parameter names may hold only letters, digits and underscores, so spaces become
        // underscores, e.g. "spr avs" becomes "spr_avs".
        std::string name = param.param.family;
        for (char& ch : name) {
            ch = ch == ' ' ? '_' : ch;
        }
        return name;
    });

// A KT410 at firmware 29 has two separate limits. Position 1 is the PPS entry, and all its checks,
// step response included, carry the PPS reason. That reason wins over the firmware reason. Only
// position 0's step response is skipped for firmware, and everything else stays Pending.
TEST(QualifyPlan, ChecksThatCannotRunAreSkippedWithTheReason) {
    const SourceProfiles profiles =
        listOf({entry(1, 5, 0, 5000, 5000, 3000), entry(2, 5, 3, 3300, 11000, 3000)});
    // A KT410 cannot drive PPS; its firmware 2.9 has no step response.
    const QualifyPlan plan = buildPlan(profiles, {kModelKT410, 29, 0, 0}, QualifyOptions{});
    for (const PlannedCheck& check : plan.checks) {
        const PlanTarget& target = plan.targets[check.target];
        // Each failure message names the target and check key, since the loop gives no other way
        // to tell the iterations apart.
        SCOPED_TRACE(target.label() + " " + checkKey(check.kind));
        if (target.position == 1) {
            EXPECT_EQ(check.verdict, Verdict::Skipped);
            EXPECT_EQ(check.reason, "the KT410 cannot drive PPS profiles");
        } else if (check.kind == CheckKind::StepResponse) {
            EXPECT_EQ(check.verdict, Verdict::Skipped);
            EXPECT_EQ(check.reason, "the step response needs firmware 3.0 or later");
        } else {
            EXPECT_EQ(check.verdict, Verdict::Pending);
        }
    }
}

// Positions are given out of order as {2, 0}, yet the targets come out in list order, 0 then 2.
// Quick leaves 2 targets with 3 checks each, 6 in all. Restricting the checks to Ripple leaves one
// check per target, 2 in all.
TEST(QualifyPlan, OptionsPickProfilesAndChecksAndQuickDropsTheStepResponse) {
    const SourceProfiles profiles =
        listOf({entry(1, 5, 0, 5000, 5000, 3000), entry(2, 5, 0, 9000, 9000, 3000),
                entry(3, 5, 0, 15000, 15000, 3000)});
    QualifyOptions options;
    options.positions = {2, 0};
    options.quick = true;
    const QualifyPlan plan = buildPlan(profiles, kt450(), options);
    EXPECT_EQ(targets(plan),
              (std::vector<std::string>{"0:PD-FIX 5.00V:3000", "2:PD-FIX 15.00V:3000"}));
    for (const PlannedCheck& check : plan.checks) {
        EXPECT_NE(check.kind, CheckKind::StepResponse);
    }
    EXPECT_EQ(plan.checks.size(), 6U);

    options.quick = false;
    options.checks = {CheckKind::Ripple};
    EXPECT_EQ(buildPlan(profiles, kt450(), options).checks.size(), 2U);

    // checkPositions takes the profile count: with 3 profiles, positions 2 and 0 are valid. With
    // only 2 profiles, position 2 is reported against the range 0 to 1.
    EXPECT_EQ(checkPositions(options, 3), std::nullopt);
    EXPECT_EQ(checkPositions(options, 2),
              "profile 2 is not in the source's list (positions 0 to 1)");
}

// Every expected step time fits 4/3 ms per mA of step, rounded down. For example, 375 gives 500,
// 325 gives 433.3 and so 433, 500 gives 666.7 and so 666, and 155 gives 206. 1234 is off the 5 mA
// grid, so its top current cannot be a step.
TEST(QualifyPlan, QuickSweepsReachTheTopInAFewStepsOnTheGraphsGrid) {
    QualifyOptions quick;
    quick.quick = true;
    // The top current itself is the last step where the 5 mA grid allows it.
    struct Case {
        std::uint16_t top, step, time;
    } cases[] = {
        {3000, 375, 500}, {3250, 325, 433}, {5000, 500, 666}, {1500, 150, 200}, {1234, 155, 206}};
    for (const Case& c : cases) {
        const SweepParameters p = sweepParameters(c.top, quick);
        EXPECT_EQ(p.stepMa, c.step) << c.top;
        EXPECT_EQ(p.stepTimeMs, c.time) << c.top;  // the shortest the graph allows for the step
    }
    // Without quick, the default step is used and its time follows the same ratio, 133 ms.
    const SweepParameters full = sweepParameters(3000, QualifyOptions{});
    EXPECT_EQ(full.stepMa, kDefaultSweepStepMa);
    EXPECT_EQ(full.stepTimeMs, 133);
    QualifyOptions given;
    given.sweepStepMa = 50;
    given.sweepStepTimeMs = 20;  // too short: raised to the minimum
    // A given step time below the minimum for its step is raised: 50 mA needs 50 * 4/3 = 66 ms, so
    // the 20 ms asked for becomes 66.
    EXPECT_EQ(sweepParameters(3000, given).stepTimeMs, 66);
}

// ---- Verdicts ----

PlannedCheck checkOf(CheckKind kind) {
    PlannedCheck c;
    c.kind = kind;
    return c;
}

// The window is built high then low, as the limit text 4.750V-5.500V shows. The low edge is
// inclusive, since 4.75 passes. The limit text is set whatever the verdict, and a missing window
// always fails.
TEST(QualifyVerdicts, NoLoadVoltageIsJudgedAgainstTheWindowWithTheLimitInside) {
    const VoltageWindow window{5.5F, 4.75F};
    struct Case {
        float volts;
        Verdict verdict;
        const char* reason;
    } cases[] = {{5.0F, Verdict::Pass, "within the profile's voltage window"},
                 {4.75F, Verdict::Pass, "within the profile's voltage window"},
                 {4.7F, Verdict::Fail, "below the profile's voltage window"},
                 {5.6F, Verdict::Fail, "above the profile's voltage window"}};
    for (const Case& c : cases) {
        PlannedCheck check = checkOf(CheckKind::NoLoadVoltage);
        judgeNoLoad(check, c.volts, window);
        EXPECT_EQ(check.verdict, c.verdict) << c.volts;
        EXPECT_EQ(check.reason, c.reason);
        EXPECT_EQ(check.limit, "4.750V-5.500V");
    }
    PlannedCheck none = checkOf(CheckKind::NoLoadVoltage);
    judgeNoLoad(none, 5.0F, std::nullopt);
    EXPECT_EQ(none.verdict, Verdict::Fail);
}

// The two steps differ in the last flag. The sagging step reads 13.2 V against its 13.5-15.75 V
// bounds, and the reason quotes its current, reading and bounds. Both steps remain as rows after
// the failure.
TEST(QualifyVerdicts, SweepFailsOnItsFirstFailedStepOrAnEarlyEnd) {
    SweepStep good{1000, 14.9F, true, 14.0F, 15.75F, 1000, true, ""};
    SweepStep sagging{3000, 13.2F, true, 13.5F, 15.75F, 3000, false, ""};
    PlannedCheck check = checkOf(CheckKind::Sweep);
    judgeSweep(check, {good, sagging}, TestEnd::Completed, 3000);
    EXPECT_EQ(check.verdict, Verdict::Fail);
    EXPECT_EQ(check.reason, "step at 3000mA failed: 13.200V outside 13.500V-15.750V");
    EXPECT_EQ(check.rows.size(), 2U);

    // The same check is judged again, and each call overwrites the verdict, so no earlier Fail
    // carries over.
    judgeSweep(check, {good}, TestEnd::Completed, 1000);
    EXPECT_EQ(check.verdict, Verdict::Pass);
    // Any end other than Completed fails the sweep, even though its only step passed.
    for (TestEnd end : {TestEnd::Detached, TestEnd::ProfileChanged, TestEnd::TestIdle}) {
        judgeSweep(check, {good}, end, 3000);
        EXPECT_EQ(check.verdict, Verdict::Fail) << static_cast<int>(end);
    }
    // An empty step list fails even on a completed test.
    judgeSweep(check, {}, TestEnd::Completed, 3000);
    EXPECT_EQ(check.verdict, Verdict::Fail);
}

// NotRun gives Skipped, not Pass. In a run, the first sample marked out of limits fails the check,
// and the reason gives its time in microseconds and its voltage. An Incomplete end fails even if
// every sample passed.
TEST(QualifyVerdicts, StepResponseWithoutTheFirmwareIsSkippedNotPassed) {
    PlannedCheck check = checkOf(CheckKind::StepResponse);
    judgeStepResponse(check, {}, TestEnd::NotRun, 1500);
    EXPECT_EQ(check.verdict, Verdict::Skipped);
    judgeStepResponse(check, {{5.0F, 0, true}, {4.1F, 100, false}}, TestEnd::Completed, 1500);
    EXPECT_EQ(check.verdict, Verdict::Fail);
    EXPECT_EQ(check.reason, "sample at 100us outside its limits (4.100V)");
    judgeStepResponse(check, {{5.0F, 0, true}}, TestEnd::Incomplete, 1500);
    EXPECT_EQ(check.verdict, Verdict::Fail);
    judgeStepResponse(check, {{5.0F, 0, true}}, TestEnd::Completed, 1500);
    EXPECT_EQ(check.verdict, Verdict::Pass);
}

// Ripple is the spread between the highest and lowest reading: 9.15 - 9.0 is 150 mV, which passes
// because the limit is inclusive. 9.151 gives 151 mV and fails. A single reading has no spread to
// measure and fails.
TEST(QualifyVerdicts, RippleIsPeakToPeakOfTheRealReadings) {
    PlannedCheck check = checkOf(CheckKind::Ripple);
    judgeRipple(check, {{0, 9.0F, 1500}, {1, 9.15F, 1500}, {2, 9.05F, 1500}}, 150, 1500);
    EXPECT_EQ(check.verdict, Verdict::Pass);  // exactly on the limit
    EXPECT_EQ(check.value, "150mV");
    judgeRipple(check, {{0, 9.0F, 1500}, {1, 9.151F, 1500}}, 150, 1500);
    EXPECT_EQ(check.verdict, Verdict::Fail);
    judgeRipple(check, {{0, 9.0F, 1500}}, 150, 1500);
    EXPECT_EQ(check.verdict, Verdict::Fail);
}

// Pass needs at least one verdict and all of them Pass. Any Fail makes the result Fail, even
// beside Skipped. Otherwise a Skipped or Pending beside Pass decides it. An empty list is Skipped.
TEST(QualifyVerdicts, ProfilesAndRunsPassOnlyWhenEveryCheckPasses) {
    using V = Verdict;
    struct Case {
        std::vector<V> verdicts;
        V expected;
    } cases[] = {{{V::Pass, V::Pass}, V::Pass},       {{V::Pass, V::Skipped}, V::Skipped},
                 {{V::Skipped, V::Fail}, V::Fail},    {{V::Skipped}, V::Skipped},
                 {{V::Pass, V::Pending}, V::Pending}, {{}, V::Skipped}};
    for (const Case& c : cases) {
        EXPECT_EQ(combinedVerdict(c.verdicts), c.expected);
    }

    // Two targets of one PPS profile and a fixed one: the PPS profile fails through one check.
    QualifyPlan plan;
    plan.targets.resize(3);
    plan.targets[0].position = 0;
    plan.targets[1].position = 1;
    plan.targets[2].position = 1;
    // The type of the first pair is deduced, and the later braced pairs take the same type.
    for (auto [target, verdict] : {std::pair{0, V::Pass}, {1, V::Pass}, {2, V::Fail}}) {
        PlannedCheck check = checkOf(CheckKind::Sweep);
        check.target = static_cast<std::size_t>(target);
        check.verdict = verdict;
        plan.checks.push_back(check);
    }
    // profileVerdict combines every target at a position, so position 1 fails through target 2.
    // targetVerdict looks at one target index, so target 1 alone still passes.
    EXPECT_EQ(profileVerdict(plan, 0), V::Pass);
    EXPECT_EQ(profileVerdict(plan, 1), V::Fail);
    EXPECT_EQ(targetVerdict(plan, 1), V::Pass);
    EXPECT_EQ(runVerdict(plan), V::Fail);
    // planPositions lists each position once, in target order, even though position 1 has two
    // targets.
    EXPECT_EQ(planPositions(plan), (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace wattline::qualify
