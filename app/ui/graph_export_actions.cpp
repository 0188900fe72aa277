// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/graph_export_actions.h"

#include <QCursor>
#include <QGuiApplication>
#include <filesystem>

#include "graphs/compliance_report.h"
#include "graphs/graph_export.h"
#include "graphs/graph_overlays.h"
#include "graphs/graph_parameters.h"
#include "platform/atomic_file.h"
#include "platform/qt/documents_folder.h"
#include "platform/qt/graph_image.h"
#include "platform/qt/report_pdf.h"

namespace wattline::ui {

namespace {

// The wait cursor while an image or a report is drawn and written.
class WaitCursor {
public:
    // The constructor pushes a wait cursor onto Qt's override-cursor stack and the destructor pops
    // it, so the user's cursor returns when the enclosing block ends by any path. Copying is
    // deleted so that one push is never popped twice.
    WaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// The context is stored by value and the file parts are moved in, but prompts is held as a
// reference, so the message sink must outlive this object.
GraphExportActions::GraphExportActions(GraphContext context, MessageSink& prompts, GraphFiles files)
    : c_(context), prompts_(prompts), files_(std::move(files)) {}

// Returns an empty string when the platform lookup fails; the lookup's error text is dropped here.
std::string GraphExportActions::documentsFolder() const {
    std::filesystem::path folder;
    std::string error;
    // Without it the dialog opens wherever it likes; the export itself is not refused.
    return platform::documentsFolder(folder, error) ? folder.string() : std::string();
}

// The request is taken by value and changed only when this dialog already has a stored last name.
// With an empty name, the caller's own proposedPath, such as saveGraphRequest()'s default, goes
// through untouched.
SaveFileRequest GraphExportActions::withLastName(SaveFileRequest request,
                                                 const LastSavedFileName& name) const {
    if (!name.name().empty()) {
        request.proposedPath = name.proposedPath(documentsFolder()).string();
    }
    return request;
}

// The order of steps is: the dialog, the extension and its overwrite question, storing the name,
// then drawing and writing under the wait cursor, and last a single message chosen from the
// result. The name is stored before the write, so it is offered again even if the write fails.
void GraphExportActions::saveGraph(int areaWidth, int areaHeight,
                                   const std::function<void(ChartCanvas&)>& live) {
    auto chosen =
        files_.chooser.chooseSaveFile(withLastName(saveGraphRequest(), files_.names.graphImage));
    if (!chosen) {
        return;
    }
    // An empty format means the chosen filter gave no image format. The path is then kept as
    // typed, and the drawing still runs before the NoEncoder error is shown.
    const auto format = imageFormatForFilter(chosen->filter);
    if (format) {
        const std::string path = imagePath(chosen->path, *format);
        // The dialog asked about the name as typed; the file written has the extension added.
        std::error_code error;
        // The question is asked only when the extension changed the path and that file exists; an
        // unchanged path was already confirmed by the dialog. The error_code overload makes a
        // filesystem error count as "does not exist" instead of throwing.
        if (path != chosen->path && std::filesystem::exists(path, error) &&
            !prompts_.askYesNo(replaceImageQuestion(path), saveGraphRequest().title)) {
            return;
        }
        chosen->path = path;
    }
    files_.names.graphImage.store(chosen->path);
    const auto showError = [this](const char* text) {
        prompts_.showIconMessage(text, kGraphErrorTitle, MessageIcon::Error);
    };
    // Every branch of the chain below assigns result, so this starting value is never reported by
    // itself.
    platform::GraphImageResult result = platform::GraphImageResult::Saved;
    {
        WaitCursor wait;
        bool painted = false;
        // The checks run in a fixed order: a null image means no memory, then the painted flag set
        // by renderGraphImage, then the format. So a missing encoder is reported only after the
        // drawing has succeeded.
        const QImage image = platform::renderGraphImage(
            graphImageSize(areaWidth, areaHeight),
            [this, &live](ChartCanvas& canvas) {
                // estimateUpstreamVbus is an atomic integer read once here, where any nonzero
                // value means on. The live overlay is drawn too, so the image shows the window's
                // current and markers.
                drawSavedGraph(c_.state, c_.port, c_.settings.estimateUpstreamVbus.load() != 0,
                               canvas, live);
            },
            painted);
        if (image.isNull()) {
            result = platform::GraphImageResult::NoMemory;
        } else if (!painted) {
            result = platform::GraphImageResult::NoPainter;
        } else if (!format) {
            result = platform::GraphImageResult::NoEncoder;
        } else {
            std::string detail;
            result = platform::saveImage(image, *format, chosen->path, detail);
        }
    }
    // The wait cursor's block has closed by now, so every message below appears with the normal
    // cursor.
    switch (result) {
        case platform::GraphImageResult::Saved:
            prompts_.showIconMessage(graphSavedMessage(chosen->path), kGraphSavedTitle,
                                     MessageIcon::Information);
            break;
        case platform::GraphImageResult::NoPainter:
            showError(kDeviceContextError);
            break;
        case platform::GraphImageResult::NoMemory:
            showError(kImageMemoryError);
            break;
        case platform::GraphImageResult::NoEncoder:
            showError(kImageEncoderError);
            break;
        case platform::GraphImageResult::WriteFailed:
            showError(kImageWriteError);
            break;
    }
}

// The CSV text is built from the state as it is after the dialog closes. The name is stored before
// the write, so it is proposed next time even when writing fails.
void GraphExportActions::exportCsv() {
    const auto chosen = files_.chooser.chooseSaveFile(
        withLastName(exportCsvRequest(documentsFolder()), files_.names.graphCsv));
    if (!chosen) {
        return;
    }
    files_.names.graphCsv.store(chosen->path);
    const std::string text =
        graphCsv(c_.state, c_.port, c_.settings.estimateUpstreamVbus.load() != 0);
    // Written beside the target and renamed over it when complete: a failed export leaves an
    // existing file as it was, and the user is told.
    std::string error;
    // create returns an empty result on failure and fills in error. A failed create and a failed
    // commit both lead to the same message, with that error text on its second line.
    auto file = platform::AtomicFileWriter::create(chosen->path, error);
    if (file) {
        file->write(text);
        if (file->commit(error)) {
            return;
        }
    }
    prompts_.showIconMessage(std::string(kCsvExportError) + "\n" + error, kGraphErrorTitle,
                             MessageIcon::Error);
}

// Here summary is the summary line as the window shows it. It goes into the report together with
// the tester's identity, a snapshot of the settings and the current date and time.
void GraphExportActions::saveReport(int areaWidth, int areaHeight, const std::string& summary) {
    const auto chosen = files_.chooser.chooseSaveFile(
        withLastName(saveReportRequest(documentsFolder()), files_.names.graphReport));
    if (!chosen) {
        return;
    }
    files_.names.graphReport.store(chosen->path);
    std::string error;
    bool saved = false;
    {
        WaitCursor wait;
        // An empty serial is used when no testerSerial function was given.
        const ReportIdentity identity{c_.tester.modelCode(), c_.tester.hardwareCode(),
                                      c_.tester.firmwareVersion(),
                                      files_.testerSerial ? files_.testerSerial() : ""};
        const ReportTestSettings settings{c_.settings.timeStepMs.load(),
                                          c_.settings.estimateUpstreamVbus.load() != 0};
        // An empty result means there is nothing to report. In that case no PDF is written and a
        // fixed reason is shown instead.
        const auto report =
            graphReport(identity, c_.port, c_.state, settings, summary, platform::reportDateTime());
        bool painted = false;
        const QImage image = platform::renderGraphImage(
            graphImageSize(areaWidth, areaHeight),
            [&](ChartCanvas& canvas) {
                // The report's graph is drawn without the live overlay, using the estimate flag
                // from the settings snapshot, so the figure matches the settings printed in the
                // report.
                drawGraph(c_.state, c_.port, settings.estimateUpstreamVbus, canvas);
            },
            painted);
        if (!report) {
            error = "there is no sweep or step response to report";
        } else {
            saved = platform::writeReportPdf(*report, image, chosen->path, error);
        }
    }
    if (saved) {
        prompts_.showIconMessage(reportSavedMessage(chosen->path), kReportSavedTitle,
                                 MessageIcon::Information);
    } else {
        prompts_.showIconMessage(std::string(kReportError) + "\n" + error, kGraphErrorTitle,
                                 MessageIcon::Error);
    }
}

}  // namespace wattline::ui
