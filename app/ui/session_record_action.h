// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/file_chooser.h"
#include "common/message_sink.h"
#include "eventlog/last_saved_name.h"
#include "graphs/session_recording.h"

namespace wattline {
class TraceStore;
}
namespace wattline::platform {
class AtomicFileWriter;
}

namespace wattline::ui {

// The graph window's Record button: asks for a file, then writes every real reading of the
// running graph and every PD message the tracer receives meanwhile to it, in time order, as the
// session runs. The file is put in place when the recording stops; until then an existing file
// of that name stays as it was. Used on the window's thread only.
class SessionRecordAction {
public:
    SessionRecordAction(FileChooser& chooser, LastSavedFileName& name, MessageSink& prompts);
    ~SessionRecordAction();
    SessionRecordAction(const SessionRecordAction&) = delete;
    SessionRecordAction& operator=(const SessionRecordAction&) = delete;

    bool recording() const { return recorder_ != nullptr; }
    // Asks for the file and starts; false when cancelled or the file cannot be written (said).
    bool start();
    // The tracer's store the messages come from; none while the tracer is closed. The store
    // must outlive its use here.
    void setMessageSource(const TraceStore* store);
    void addReading(const RealReading& reading);
    // Takes the new trace lines and writes what can no longer be preceded by a later arrival.
    void tick();
    // Writes the rest and puts the file in place; what the status line says. Errors are said
    // in a message too.
    std::string stop();
    // What the status line says while recording.
    std::string status() const;

private:
    void takeMessages();

    FileChooser& chooser_;
    LastSavedFileName& name_;
    MessageSink& prompts_;
    std::unique_ptr<platform::AtomicFileWriter> file_;
    std::unique_ptr<SessionRecorder> recorder_;
    std::string path_;
    const TraceStore* store_ = nullptr;
    std::uint64_t nextLine_ = 0;  //!< the first store sequence not taken yet
    std::int64_t startedUs_ = 0;  //!< messages before the start are not part of it
};

}  // namespace wattline::ui
