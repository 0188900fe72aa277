// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "qualify/qualify_view.h"
#include "tester/tester_connection.h"

namespace wattline::qualify {

// The tester a run was made with, as the report shows it ("N/A" where there is nothing).
struct TesterDescription {
    std::string model;
    std::string serial;
    std::string firmware;          //!< "4.6"
    std::string hardwareRevision;  //!< "2.1"
    std::string vbusCalibration;   //!< "2025-03", or "N/A"
    std::string currentCalibration;
};

// The connected tester's identity and calibration dates (read from a KT450), with the serial
// number it is known by.
TesterDescription describeTester(TesterConnection& tester, const std::string& serial);

// One finished check as the command line prints it and the history keeps it:
// "2:PD-FIX@15.00V,sweep,value,limit,PASS|FAIL|SKIPPED,reason" (commas inside the texts become
// semicolons, so that the line stays CSV).
inline constexpr const char* kCheckLineHeader = "profile,check,value,limit,verdict,reason";
std::string checkLine(const PlanTarget& target, const PlannedCheck& check);

// Everything the qualification report shows.
struct QualificationReport {
    TesterDescription tester;
    std::vector<std::string> sourceProfiles;  //!< the Voltage list's texts, in list order
    QualifyResult result;
    int rippleLimitMv = 150;
};

}  // namespace wattline::qualify
