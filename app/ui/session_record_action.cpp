// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/session_record_action.h"

#include <algorithm>
#include <filesystem>

#include "common/session_clock.h"
#include "common/text_format.h"
#include "graphs/graph_parameters.h"
#include "pdtrace/trace_line.h"
#include "pdtrace/trace_store.h"
#include "platform/atomic_file.h"
#include "platform/qt/documents_folder.h"

namespace wattline::ui {

namespace {

// Readings and messages are stamped on different threads and reach this thread a little
// apart: what is older than this is written, the rest waits for its company.
constexpr std::int64_t kSettleUs = 250'000;
// Limits one linesFrom fetch. takeMessages keeps fetching until it has caught up with the store's
// end.
constexpr std::uint32_t kLinesPerTick = 4096;

}  // namespace

SessionRecordAction::SessionRecordAction(FileChooser& chooser, LastSavedFileName& name,
                                         MessageSink& prompts)
    : chooser_(chooser), name_(name), prompts_(prompts) {}

SessionRecordAction::~SessionRecordAction() {
    if (recording()) {
        stop();
    }
}

// The proposed path is the documents folder's session.csv when no name is remembered, otherwise
// the remembered name in that folder. With no documents folder, nothing is proposed. The name is
// stored even if the file cannot then be created.
bool SessionRecordAction::start() {
    SaveFileRequest request{"Record Session", {"CSV Files (*.csv)"}, "csv", {}};
    std::filesystem::path folder;
    std::string folderError;
    if (platform::documentsFolder(folder, folderError)) {
        request.proposedPath =
            (name_.name().empty() ? folder / "session.csv" : name_.proposedPath(folder)).string();
    }
    const auto chosen = chooser_.chooseSaveFile(request);
    if (!chosen) {
        return false;
    }
    name_.store(chosen->path);
    std::string error;
    file_ = platform::AtomicFileWriter::create(chosen->path, error);
    if (!file_) {
        prompts_.showIconMessage("The session cannot be recorded.\n" + error, kGraphErrorTitle,
                                 MessageIcon::Error);
        return false;
    }
    path_ = chosen->path;
    recorder_ = std::make_unique<SessionRecorder>(
        [file = file_.get()](std::string_view text) { return file->write(text); });
    startedUs_ = SessionClock::shared().now();
    // Lines the tracer already held before the start are skipped by starting at the store's end.
    if (store_ != nullptr) {
        nextLine_ = store_->sequenceRange().end;
    }
    return true;
}

void SessionRecordAction::setMessageSource(const TraceStore* store) {
    // Before switching away from a store while recording, the lines it still holds are taken. The
    // new store's position starts at its end, so its older lines are not recorded.
    if (store_ != nullptr && recording()) {
        takeMessages();  // what the closing tracer still holds
    }
    store_ = store;
    nextLine_ = store_ != nullptr ? store_->sequenceRange().end : 0;
}

void SessionRecordAction::addReading(const RealReading& reading) {
    if (recorder_) {
        recorder_->addReading(reading);
    }
}

void SessionRecordAction::takeMessages() {
    const LogSequenceRange range = store_->sequenceRange();
    // The store may have dropped old lines. For example, nextLine_ 100 with first 250 moves to
    // 250.
    nextLine_ = std::max(nextLine_, range.first);
    while (nextLine_ < range.end) {
        const std::vector<TraceStore::Line> lines = store_->linesFrom(nextLine_, kLinesPerTick);
        // An empty batch ends the loop even when the range says more lines exist, so it cannot
        // spin.
        if (lines.empty()) {
            break;
        }
        for (const TraceStore::Line& line : lines) {
            nextLine_ = line.sequence + 1;
            // Lines with no time or stamped before the start still advance nextLine_, so they are
            // never fetched again.
            if (line.timeUs != kNoTraceTime && line.timeUs >= startedUs_) {
                recorder_->addMessage({line.timeUs, line.text});
            }
        }
    }
}

void SessionRecordAction::tick() {
    if (!recorder_) {
        return;
    }
    if (store_ != nullptr) {
        takeMessages();
    }
    // Only what is older than now minus 250 ms is written. For example, now at 10 000 000 µs
    // writes up to 9 750 000 µs.
    recorder_->flush(SessionClock::shared().now() - kSettleUs);
}

std::string SessionRecordAction::stop() {
    if (!recorder_) {
        return {};
    }
    if (store_ != nullptr) {
        takeMessages();
    }
    // Writes everything still held back by the settle delay. The counts are read before the
    // recorder is destroyed.
    recorder_->finish();
    const std::size_t readings = recorder_->readingsWritten();
    const std::size_t messages = recorder_->messagesWritten();
    recorder_.reset();
    std::string error;
    // On failure the error is both shown in a message and returned for the status line.
    const bool saved = file_->commit(error);
    file_.reset();
    if (!saved) {
        prompts_.showIconMessage("The session recording could not be saved.\n" + error,
                                 kGraphErrorTitle, MessageIcon::Error);
        return "Recording not saved: " + error;
    }
    return formatText("Recorded %zu readings and %zu PD messages to %s", readings, messages,
                      std::filesystem::path(path_).filename().string().c_str());
}

std::string SessionRecordAction::status() const {
    if (!recording()) {
        return {};
    }
    return "Recording to " + std::filesystem::path(path_).filename().string() +
           (store_ != nullptr ? "" : " (no PD messages: the Message Tracer is closed)");
}

}  // namespace wattline::ui
