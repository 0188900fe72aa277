// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "config/test_settings.h"
#include "tester/tester_types.h"

namespace wattline {

// The configuration dialog a tester gets: the KT410 has the smaller one.
enum class ConfigRevision { Kt410 = 1, Kt450 = 2 };
ConfigRevision configRevisionFor(std::uint8_t modelCode);

// Opening a configuration: the tester's copy of every sent field into the test settings. The
// KT410 dialog shows fewer fields, but takes the others too, so that its OK sends back what the
// tester holds instead of the program's start values (which would zero the mode limits).
void copyMirrorToSettings(const TesterSettings& mirror, TestSettings& settings);

// Before the settings are written: every sent field into the tester's copy, in wire widths.
void copySettingsToMirror(const TestSettings& settings, TesterSettings& mirror);

}  // namespace wattline
