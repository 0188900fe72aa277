// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/file_chooser.h"
#include "graphs/graph_window_state.h"
#include "monitor/port_status.h"

namespace wattline {

// ---- Save Graph ----

inline constexpr const char* kGraphSavedTitle = "Watbench";
inline constexpr const char* kDeviceContextError = "Error creating graph (device context).";
inline constexpr const char* kImageMemoryError =
    "Error creating graph (allocating memory bitmap system resource).";
inline constexpr const char* kImageEncoderError = "Failed to load image encoder.";
inline constexpr const char* kImageWriteError =
    "Could not save to image file.\nCheck that the appropriate permissions are set for the "
    "file/directory.";

enum class ImageFormat { Png, Jpeg };

// The save dialog of Save Graph: PNG first, then JPG. It adds no extension itself: the one of
// the filter the user ends on is added afterwards (imagePath).
SaveFileRequest saveGraphRequest();
// The file Save Graph writes: the name as chosen, with the extension of the format ("png" or
// "jpg") added when the name has none.
std::string imagePath(const std::string& chosen, ImageFormat format);
// Asked before an existing file is replaced under an extension the dialog did not see.
std::string replaceImageQuestion(const std::string& path);
// The format follows the filter the user picked, whatever extension the name has; nothing for
// a filter that is neither.
std::optional<ImageFormat> imageFormatForFilter(std::size_t filterIndex);
std::string graphSavedMessage(const std::string& path);

// The saved image is the graph area with a 5 pixel margin to the right and below.
struct ImageSize {
    int width = 0;
    int height = 0;
};
ImageSize graphImageSize(int areaWidth, int areaHeight);

// ---- Export CSV ----

inline constexpr const char* kCsvExportError = "Could not export the CSV file.";

// The save dialog of Export CSV, opening in the documents folder (empty: wherever it likes).
SaveFileRequest exportCsvRequest(const std::string& documentsFolder);

// The result of the active graph type as CSV: the sweep's steps with their per-step limits, or
// the step response's samples judged for its final current with the port's values now. The
// real-time graph has none (empty text).
std::string graphCsv(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus);

// The overall verdict of the result Export CSV and Save Report write: how many rows, how many
// fail. Nothing for the real-time graph.
struct ResultVerdict {
    int rows = 0;
    int failed = 0;
    bool passed() const { return rows > 0 && failed == 0; }
};
std::optional<ResultVerdict> resultVerdict(GraphWindowState& state, const PortStatus& port,
                                           bool estimateUpstreamVbus);
// "PASS: 7 of 7 rows pass" or "FAIL: 2 of 7 rows fail".
std::string resultVerdictText(const ResultVerdict& verdict);

// ---- Save Report ----

inline constexpr const char* kReportSavedTitle = "Watbench";
inline constexpr const char* kReportError = "Could not save the report.";

SaveFileRequest saveReportRequest(const std::string& documentsFolder);
std::string reportSavedMessage(const std::string& path);

}  // namespace wattline
