// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/message_generator.h"

namespace wattline {

std::string_view sendFailureMessage(bool deviceUnderTestReady, bool testerConnected) {
    if (!deviceUnderTestReady) {
        return "No device under test connected";
    }
    if (!testerConnected) {
        return "Joulix was disconnected";
    }
    return "Device under test did not read message.";
}

SendOutcome sendGeneratedMessage(std::string_view typeName, GeneratorFields& fields,
                                 const GeneratorTarget& target) {
    ComposedMessage composed = composeMessage(typeName, fields);
    if (!composed.message) {
        target.store.cancelExpectedSend();
        return {SendOutcome::Kind::Refused, std::move(composed.error), composed.errorTitle};
    }
    const GeneratorMessage& message = *composed.message;
    // The marker is set before the command goes out: the tester may report the message before
    // its reply to the command arrives.
    bool sent = false;
    if (message.command == GeneratorMessage::Command::RawMessage) {
        target.store.expectRawSend(message.rawHeader());
        sent = target.tester.sendRawMessage(message.bytes);
    } else {
        target.store.expectSend(message.code);
        sent = target.tester.sendPdMessage(message.code, message.bytes);
    }
    if (!sent) {
        target.store.cancelExpectedSend();
        const bool ready = target.deviceUnderTestReady && target.deviceUnderTestReady();
        const bool connected = target.testerConnected && target.testerConnected();
        return {SendOutcome::Kind::Failed, std::string(sendFailureMessage(ready, connected)),
                kGeneratorErrorTitle};
    }
    SendOutcome outcome{SendOutcome::Kind::Sent, {}, {}};
    // The hard reset is signalling, not a message the tester reports: it gets a line of its own.
    if (message.code == kHardResetCode) {
        target.store.append(kHardResetTraceLine);
        outcome.hardResetLine = true;
    }
    return outcome;
}

bool SendButtonGate::sendFinished(SendOutcome::Kind outcome) {
    if (outcome != SendOutcome::Kind::Sent) {
        enabled_ = true;
        return false;
    }
    enabled_ = false;
    takeActivity_();  // only records that arrive from now on hold the button back
    return true;
}

void SendButtonGate::tick() {
    if (!takeActivity_()) {
        enabled_ = true;
    }
}

}  // namespace wattline
