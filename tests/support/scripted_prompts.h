// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/file_chooser.h"
#include "common/message_sink.h"

namespace wattline::testing {

// One recorded prompt. Plain messages, offered actions and questions all land in the same list.
struct ShownMessage {
    std::string text;
    std::string title;
    MessageIcon icon = MessageIcon::Warning;
    bool question = false;
    // Equality compares all four fields, icon and question included.
    bool operator==(const ShownMessage&) const = default;
    // Prints only text and title, which is what a failed gtest expectation shows.
    friend std::ostream& operator<<(std::ostream& out, const ShownMessage& m) {
        return out << '"' << m.text << "\" / \"" << m.title << '"';
    }
};

// Message boxes, questions and file dialogs answered by the test: every message is recorded,
// questions take the queued answers (No when none is left), file dialogs the queued choices
// (a cancel when none is left).
class ScriptedPrompts final : public MessageSink, public FileChooser {
public:
    // Plain messages are recorded with the Warning icon, the same as offerAction and askYesNo.
    void showMessage(const std::string& text, const std::string& title) override {
        record({text, title, MessageIcon::Warning, false});
    }
    void showIconMessage(const std::string& text, const std::string& title,
                         MessageIcon icon) override {
        record({text, title, icon, false});
    }
    // Records the message and the extra button's label, then consumes one queued answer. An empty
    // queue counts as the button not pressed.
    bool offerAction(const std::string& text, const std::string& title,
                     const std::string& action) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({text, title, MessageIcon::Warning, false});
        offeredActions.push_back(action);
        if (actionAnswers.empty()) {
            return false;
        }
        const bool pressed = actionAnswers.front();
        actionAnswers.pop_front();
        return pressed;
    }
    // Recorded with question set, so tests can tell it from a plain message with the same text.
    bool askYesNo(const std::string& text, const std::string& title) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({text, title, MessageIcon::Warning, true});
        if (answers.empty()) {
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    // Each request is kept even when no choice is queued. A queued nullopt and an empty queue both
    // act as a cancel.
    std::optional<SaveFileChoice> chooseSaveFile(const SaveFileRequest& request) override {
        std::lock_guard lock(mutex_);
        saveRequests.push_back(request);
        if (saveChoices.empty()) {
            return std::nullopt;
        }
        auto choice = saveChoices.front();
        saveChoices.pop_front();
        return choice;
    }
    std::optional<std::string> chooseOpenFile(const OpenFileRequest& request) override {
        std::lock_guard lock(mutex_);
        openRequests.push_back(request);
        if (openChoices.empty()) {
            return std::nullopt;
        }
        auto choice = openChoices.front();
        openChoices.pop_front();
        return choice;
    }

    // Returns a copy taken under the lock, so callers can inspect it while prompts keep arriving.
    std::vector<ShownMessage> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Matches on text and title only, ignoring icon and kind.
    bool saw(const std::string& text, const std::string& title) const {
        const auto all = shown();
        return std::any_of(all.begin(), all.end(), [&](const ShownMessage& m) {
            return m.text == text && m.title == title;
        });
    }
    // Clears only the shown messages; queued answers, offered actions and file requests are kept.
    void clear() {
        std::lock_guard lock(mutex_);
        shown_.clear();
    }

    // Set by the test before the prompt comes.
    std::deque<bool> answers;
    std::deque<bool> actionAnswers;  //!< true presses an offered action's button
    std::deque<std::optional<SaveFileChoice>> saveChoices;
    std::deque<std::optional<std::string>> openChoices;
    // What the program asked for.
    std::vector<std::string> offeredActions;  //!< the extra button of each offerAction
    std::vector<SaveFileRequest> saveRequests;
    std::vector<OpenFileRequest> openRequests;

private:
    // The shared path for the two plain message kinds.
    void record(ShownMessage message) {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(message));
    }
    // Mutable so the const shown() can lock it.
    mutable std::mutex mutex_;
    std::vector<ShownMessage> shown_;
};

}  // namespace wattline::testing
