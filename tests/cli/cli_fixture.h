// SPDX-License-Identifier: GPL-3.0-or-later
// What the CLI tests share: a simulated tester (exact readings, no noise) on a real
// pseudo-terminal, and the --port option that names it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/simulated_tester.h"

namespace wattline::testing {

class SimulatedTesterCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        std::string error;
        tester = sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        port = "--port " + tester->slavePath() + " ";
    }

    std::unique_ptr<sim::SimulatedTester> tester;
    std::string port;  //!< "--port PATH " for a command line
};

}  // namespace wattline::testing
