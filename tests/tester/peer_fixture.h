// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "platform/tester_ports.h"
#include "scripted_peer.h"
#include "tester/tester_connection.h"

namespace wattline::testing {

// What a well-behaved tester answers: its identity, its settings and a plain acknowledgement
// (the request's own code) for everything else.
struct TesterScript {
    std::uint8_t model = 20;
    std::uint8_t firmware = 46;
    std::uint8_t subRevision = 4;
    std::map<std::uint8_t, Bytes> settings;  // setting index -> value bytes

    std::vector<Bytes> answer(const Bytes& request) const {
        switch (request[0]) {
            case 0x01:
                return {frameOf({0x01, model, firmware})};
            case 0xD1:
                return {frameOf({0xD1, subRevision})};
            case 0xE1: {
                Bytes reply{0xE1};
                const auto it = settings.find(request.at(1));
                const Bytes value = it != settings.end() ? it->second : Bytes{0, 0};
                reply.insert(reply.end(), value.begin(), value.end());
                return {frameOf(reply)};
            }
            case 0x11:
                return {frameOf({0x10})};
            case 0x15:
            case 0x16:
                return {frameOf({request[0], 0x00})};
            default:
                return {frameOf({request[0]})};
        }
    }
};

// A TesterConnection over a real pseudo-terminal with a scripted peer on the other side.
class PeerFixture : public ::testing::Test {
protected:
    PeerFixture() : opener(peer.path()), connection(opener) {}

    void useScript(const TesterScript& s) {
        script = s;
        peer.setHandler([this](const Bytes& request) { return script.answer(request); });
    }

    void connectOrFail() {
        useScript(script);
        ASSERT_TRUE(connection.connect("KTPD0001", [this](int code) {
            std::lock_guard lock(statusMutex);
            statusCodes_.push_back(code);
        })) << connection.lastError();
    }

    // Requests the peer saw, from the first one with this code on.
    std::vector<Bytes> requestsSince(std::size_t first) const {
        const auto all = peer.requests();
        return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    }

    // The script outlives the peer thread that answers from it (members go in reverse order).
    TesterScript script;
    ScriptedPeer peer;
    platform::PathPortOpener opener;
    TesterConnection connection;
    std::vector<int> statusCodes() const {
        std::lock_guard lock(statusMutex);
        return statusCodes_;
    }

private:
    mutable std::mutex statusMutex;
    std::vector<int> statusCodes_;  // written on the link worker
};

}  // namespace wattline::testing
