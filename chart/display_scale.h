// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace wattline {

// The display scale factor: one process-wide value (1.0 at 96 dots per inch) that multiplies
// the pixel sizes of the chart and the graph window.
float DisplayScale();
void SetDisplayScale(float scale);

// `pixels` times the display scale factor, truncated to a whole number of pixels.
int scaledPixels(int pixels);

}  // namespace wattline
