// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace wattline {

enum class MessageIcon { Warning, Error, Information };

// Where logic shows a message box or asks a question: the window implements it with modal boxes
// over the main window; tests record the messages and answer the questions.
class MessageSink {
public:
    MessageSink() = default;
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;
    virtual ~MessageSink() = default;

    // A message with the warning icon and an OK button.
    virtual void showMessage(const std::string& text, const std::string& title) = 0;

    // The same with another icon; a sink without icons shows it as a plain message.
    virtual void showIconMessage(const std::string& text, const std::string& title,
                                 MessageIcon icon) {
        (void)icon;
        showMessage(text, title);
    }

    // A message with OK and one more button, labelled action, that does something at once: true
    // when that button was pressed. A sink without such a button shows the message alone.
    virtual bool offerAction(const std::string& text, const std::string& title,
                             const std::string& action) {
        (void)action;
        showMessage(text, title);
        return false;
    }

    // A question with Yes and No (warning icon, No the default button). True only for Yes; a
    // sink that cannot ask answers No.
    virtual bool askYesNo(const std::string& text, const std::string& title) {
        (void)text;
        (void)title;
        return false;
    }
};

}  // namespace wattline
