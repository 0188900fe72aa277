// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include "common/file_chooser.h"
#include "common/message_sink.h"
#include "eventlog/last_saved_name.h"
#include "graphs/graph_test_runner.h"

namespace wattline::ui {

// What the graph window needs for its files, beyond its own context.
struct GraphFiles {
    FileChooser& chooser;
    SaveDialogNames& names;  //!< graphImage, graphCsv and graphReport are this window's
    // The serial number of the tester in use, for reports.
    std::function<std::string()> testerSerial;
};

// Save Graph, Export CSV and Save Report of the graph window: the dialogs, the files and the
// messages. The contents come from graphs/; Qt only encodes the image and the PDF.
class GraphExportActions {
public:
    GraphExportActions(GraphContext context, MessageSink& prompts, GraphFiles files);

    // The graph area (its size in pixels) as a PNG or JPG image, the format by the filter
    // chosen; the real-time graph with its four lines of figures.
    // live: what the window draws over the graph (the real-time graph's current and markers).
    void saveGraph(int areaWidth, int areaHeight,
                   const std::function<void(ChartCanvas&)>& live = {});
    // The last sweep or step response as CSV into a file the user chooses.
    void exportCsv();
    // The last sweep or step response as a PDF report, with the graph and the summary line.
    void saveReport(int areaWidth, int areaHeight, const std::string& summary);

private:
    std::string documentsFolder() const;
    // The request with the dialog's own last name proposed in the documents folder, once it has
    // one.
    SaveFileRequest withLastName(SaveFileRequest request, const LastSavedFileName& name) const;

    GraphContext c_;
    MessageSink& prompts_;
    GraphFiles files_;
};

}  // namespace wattline::ui
