// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace wattline {

// Where logic shows a message box: the window implements it with a modal box over the main
// window; tests record the messages.
class MessageSink {
public:
    MessageSink() = default;
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;
    virtual ~MessageSink() = default;
    virtual void showMessage(const std::string& text, const std::string& title) = 0;
};

}  // namespace wattline
