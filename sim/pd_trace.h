// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/port_model.h"
#include "sim/source_presets.h"
#include "tester/tester_types.h"

namespace wattline::sim {

// PD message types used by the simulated tester and its source.
namespace pd {
inline constexpr std::uint8_t kGoodCrc = 1;
inline constexpr std::uint8_t kAccept = 3;
inline constexpr std::uint8_t kReject = 4;
inline constexpr std::uint8_t kPsRdy = 6;
inline constexpr std::uint8_t kGetSourceCap = 7;
inline constexpr std::uint8_t kSoftReset = 13;
inline constexpr std::uint8_t kDataReset = 14;
inline constexpr std::uint8_t kDataResetComplete = 15;
inline constexpr std::uint8_t kNotSupported = 16;
inline constexpr std::uint8_t kGetSourceCapExtended = 17;
inline constexpr std::uint8_t kGetStatus = 18;
inline constexpr std::uint8_t kGetPpsStatus = 20;
inline constexpr std::uint8_t kGetCountryCodes = 21;
inline constexpr std::uint8_t kGetSourceInfo = 23;
inline constexpr std::uint8_t kGetRevision = 24;
// Data messages.
inline constexpr std::uint8_t kSourceCapabilities = 1;
inline constexpr std::uint8_t kRequest = 2;
inline constexpr std::uint8_t kSourceInfo = 11;
inline constexpr std::uint8_t kRevision = 12;
// Extended messages.
inline constexpr std::uint8_t kSourceCapabilitiesExtended = 1;
inline constexpr std::uint8_t kStatus = 2;
inline constexpr std::uint8_t kGetManufacturerInfo = 6;
inline constexpr std::uint8_t kManufacturerInfo = 7;
inline constexpr std::uint8_t kPpsStatus = 12;
inline constexpr std::uint8_t kCountryCodes = 14;

inline constexpr std::uint8_t kClassControl = 0;
inline constexpr std::uint8_t kClassData = 1;
inline constexpr std::uint8_t kClassExtended = 2;
inline constexpr std::uint8_t kClassHardReset = 3;
inline constexpr std::uint8_t kRevision30 = 2;

// A 16-bit message header; the tester is the sink (UFP), its partner the source (DFP).
std::uint16_t header(std::uint8_t type, bool fromSource, std::uint8_t messageId,
                     std::uint8_t objectCount, bool extended);
}  // namespace pd

// What the source on the port is doing, as far as its PD answers depend on it.
struct PdPartnerView {
    std::vector<SourceOffer> offers;  //!< Source_Capabilities
    const ListedProfile* active = nullptr;
    std::uint16_t requestedMv = 0;
    double loadMa = 0;
    double temperatureC = 0;
};

// Builds the PD traffic the tester reports while tracing: the messages of each negotiation with
// their GoodCRC acknowledgements, rolling message IDs per sender, and the source's answers to
// messages that the program asks the tester to send. Records are the message bytes in wire order,
// zero-filled to 36 bytes.
class PdTrace {
public:
    // The traffic of one port event (nothing for notifications alone).
    std::vector<TraceRecord> forEvent(const PortEvent& event, const PdPartnerView& partner);

    // A message the program asked for with SendPdMessage (class 0..2), sent with the tester's
    // own header, followed by the source's acknowledgement and answer.
    std::vector<TraceRecord> sendFromTester(std::uint8_t type, std::uint8_t messageClass,
                                            std::span<const std::uint8_t> data,
                                            const PdPartnerView& partner);
    // A complete message from SendRawMessage, sent exactly as given.
    std::vector<TraceRecord> sendRaw(std::span<const std::uint8_t> message,
                                     const PdPartnerView& partner);
    // Retries of a message nobody acknowledges (a source without PD).
    std::vector<TraceRecord> unanswered(std::uint8_t type, std::uint8_t messageClass,
                                        std::span<const std::uint8_t> data);

    // Message IDs start over (attach, hard reset, soft reset).
    void resetCounters();

private:
    using Bytes = std::vector<std::uint8_t>;
    Bytes build(std::uint8_t type, bool fromSource, std::uint8_t messageClass,
                std::span<const std::uint8_t> data, std::uint8_t messageId) const;
    Bytes extendedMessage(std::uint8_t type, bool fromSource, std::uint16_t extendedHeader,
                          std::span<const std::uint8_t> data) const;
    // An extended message longer than one chunk: the chunks from the source, each further one
    // asked for by the tester with a chunk request.
    void chunked(std::vector<TraceRecord>& out, std::uint8_t type,
                 std::span<const std::uint8_t> data);
    Bytes dataMessage(std::uint8_t type, bool fromSource, std::span<const std::uint32_t> objects);
    void transmit(std::vector<TraceRecord>& out, Bytes message, bool fromSource);
    void answer(std::vector<TraceRecord>& out, std::uint16_t code,
                std::span<const std::uint8_t> body, const PdPartnerView& partner);
    void sourceCapabilities(std::vector<TraceRecord>& out, const PdPartnerView& partner);
    void contract(std::vector<TraceRecord>& out, std::uint8_t position, std::uint16_t mv,
                  std::uint16_t ma, const PdPartnerView& partner);

    std::uint8_t testerId_ = 0;
    std::uint8_t sourceId_ = 0;
};

TraceRecord toRecord(std::span<const std::uint8_t> message);

}  // namespace wattline::sim
