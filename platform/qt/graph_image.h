// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <filesystem>
#include <functional>
#include <string>

#include "chart/chart_canvas.h"
#include "graphs/graph_export.h"

namespace wattline::platform {

enum class GraphImageResult {
    Saved,
    NoPainter,    //!< nothing could be drawn on the image
    NoMemory,     //!< the image could not be allocated
    NoEncoder,    //!< this Qt has no encoder for the format
    WriteFailed,  //!< encoding or writing the file failed; an existing file is left as it was
};

// The graph drawn on a white 24-bit image of `size` (what Save Graph writes). A null image when
// there is no memory for it; `painted` says whether drawing worked.
QImage renderGraphImage(ImageSize size, const std::function<void(ChartCanvas&)>& draw,
                        bool& painted);

// Encodes the image as PNG or JPEG (the format given, whatever the name's extension says) and
// writes it through a temporary file that replaces `path` only when complete. `detail` names
// the reason of a failure.
GraphImageResult saveImage(const QImage& image, ImageFormat format,
                           const std::filesystem::path& path, std::string& detail);

}  // namespace wattline::platform
