// SPDX-License-Identifier: GPL-3.0-or-later
// TesterConnection without a link: the calling thread does the link worker's part, reading from
// an InlineTester whenever the worker would have read, and no wait is ever made.
#include <algorithm>

#include "tester/tester_connection.h"

namespace wattline {

std::string TesterConnection::openInline() {
    // What the device sent before the connection is not ours (see drainPort): thrown away
    // unread, as the real drain does.
    bool gone = false;
    for (bool more = true; more;) {
        inlineRead_.clear();
        switch (inline_->read(SerialLink::kBufferSize, inlineRead_)) {
            case InlineTester::Read::Bytes:
            case InlineTester::Read::Empty:
                break;
            case InlineTester::Read::Silence:
                more = false;
                break;
            case InlineTester::Read::Gone:
                gone = true;
                more = false;
                break;
        }
    }
    // A new link starts at a frame boundary (the worker's Started).
    receiver_.reset();
    discardReplies();
    linkLost_ = gone;
    std::lock_guard lock(connectionMutex_);
    inlineOpen_ = true;
    return inline_->description();
}

bool TesterConnection::readInline() {
    inlineRead_.clear();
    const std::size_t wanted =
        std::min<std::size_t>(receiver_.bytesExpected(), SerialLink::kBufferSize);
    switch (inline_->read(wanted, inlineRead_)) {
        case InlineTester::Read::Bytes:
            receive(inlineRead_);
            return true;
        case InlineTester::Read::Empty:
            receive({});
            return true;
        case InlineTester::Read::Silence:
            return false;
        case InlineTester::Read::Gone:
            markLinkLost();
            return false;
    }
    return false;
}

bool TesterConnection::sendInlineLocked(std::span<const std::uint8_t> frame) {
    // What arrived since the last wait is received first, as the worker would have meanwhile.
    while (inlineOpen_ && !linkLost_.load() && readInline()) {
    }
    discardReplies();
    if (!inlineOpen_ || linkLost_.load()) {
        return false;
    }
    return inline_->write(frame);
}

TesterConnection::ReplyOutcome TesterConnection::awaitInlineReplyLocked(std::uint8_t expectedCode,
                                                                        Reply& reply) {
    bool wrongCodeSeen = false;
    for (;;) {
        {
            std::lock_guard lock(replyMutex_);
            while (!replies_.empty()) {
                reply = replies_.front();
                replies_.pop_front();
                if (reply.code() == expectedCode) {
                    return ReplyOutcome::Ok;
                }
                wrongCodeSeen = true;
            }
            if (linkLost_.load()) {
                break;
            }
        }
        // Silence stands for the wait running out.
        if (!inlineOpen_ || !readInline()) {
            break;
        }
    }
    return wrongCodeSeen ? ReplyOutcome::WrongCode : ReplyOutcome::TimedOut;
}

}  // namespace wattline
