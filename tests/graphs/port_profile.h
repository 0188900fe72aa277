// SPDX-License-Identifier: GPL-3.0-or-later
// A source profile as the graph tests set it up, and the port that shows it.
#pragma once

#include <cstdint>

#include "graphs/graph_window_state.h"
#include "monitor/port_status.h"

namespace wattline::testing {

inline ProfileSnapshot profile(std::uint32_t family, std::uint8_t subtype, std::uint16_t mv,
                               std::uint16_t ratedMa, std::uint16_t limitMa) {
    return {family, subtype, mv, ratedMa, limitMa};
}

inline void setPort(PortStatus& port, const ProfileSnapshot& p, std::uint16_t internalLoadMa = 0) {
    port.activeFamily = p.family;
    port.activeSubtype = p.subtype;
    port.requestedMv = p.requestedMv;
    port.ratedMa = p.ratedMa;
    port.currentLimitMa = p.currentLimitMa;
    port.internalLoadMa = internalLoadMa;
}

}  // namespace wattline::testing
