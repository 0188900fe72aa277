// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/display_scale.h"

#include <atomic>
#include <cmath>

namespace wattline {

namespace {
std::atomic<float> gDisplayScale{1.0f};
}

float DisplayScale() {
    return gDisplayScale.load(std::memory_order_relaxed);
}

void SetDisplayScale(float scale) {
    // A scale that would shrink every size to nothing (or is not a number) is ignored.
    if (!std::isfinite(scale) || scale < 0.25f || scale > 16.0f) {
        return;
    }
    gDisplayScale.store(scale, std::memory_order_relaxed);
}

int scaledPixels(int pixels) {
    return static_cast<int>(static_cast<float>(pixels) * DisplayScale());
}

}  // namespace wattline
