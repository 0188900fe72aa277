// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdtrace/pd_message.h"
#include "pdtrace/trace_line.h"

namespace wattline {

// The message generator's input side: the type list, the input form of each kind of message,
// and the checks and conversions that turn the typed hexadecimal into message bytes.

inline constexpr std::string_view kCustomMessageType = "Custom";

// The generator's 42 messages and "Custom", in the alphabetical order of its type list (letters
// compared without case, the underscore before every letter and digit).
std::vector<std::string_view> generatorTypeNames();

// The input form of a type: a complete raw message, nothing to type, data objects, extended
// data, or the hard reset.
enum class GeneratorForm { Custom, Control, Data, Extended, HardReset };

// The form of a name of the type list; nothing for a name that is not in it.
std::optional<GeneratorForm> generatorFormOf(std::string_view typeName);

inline constexpr std::size_t kObjectFieldCount = 8;
inline constexpr int kObjectFieldMaxLength = 10;
inline constexpr int kCustomFieldMaxLength = 62;
inline constexpr int kExtendedFieldMaxLength = 54;

// What a form shows: its label (empty when the label is hidden), the wide field with its
// length limit, or the eight object fields.
struct GeneratorFormLayout {
    std::string_view label;
    bool wideField = false;
    int wideFieldMaxLength = 0;
    bool objectFields = false;
};
GeneratorFormLayout generatorFormLayout(GeneratorForm form);

// The wide field's text once the form is switched to: the extended form cannot hold more than
// 54 characters and empties a longer text; every other text stays as typed.
std::string wideTextForForm(GeneratorForm form, std::string text);

// The texts of the input fields. The checks correct them in place (prefix, upper case, padding)
// or empty them; the fields show them afterwards.
struct GeneratorFields {
    std::string wide;                                    //!< custom message or extended data
    std::array<std::string, kObjectFieldCount> objects;  //!< data objects 1 to 8
};

// Titles of the refusals: the checks of the typed text, and a data message without objects.
inline constexpr std::string_view kGeneratorCheckTitle = "Watbench Error";
inline constexpr std::string_view kGeneratorErrorTitle = "Wattline: Error";

// A message ready for the tester: SendPdMessage with the code's type and class and the data
// bytes, or (custom messages) SendRawMessage with the whole message in wire order.
struct GeneratorMessage {
    enum class Command { PdMessage, RawMessage };
    Command command = Command::PdMessage;
    PdMessageCode code = 0;  //!< the kind asked for; kPendingCustom for a raw message
    std::vector<std::uint8_t> bytes;

    // A raw message's header, byte 0 + 256 x byte 1.
    std::uint16_t rawHeader() const;
};

// The message, or why the input was refused (the last error of the checks wins).
struct ComposedMessage {
    std::optional<GeneratorMessage> message;
    std::string error;
    std::string_view errorTitle;
};

// Checks and converts the input of the type's form. An unknown type is refused.
ComposedMessage composeMessage(std::string_view typeName, GeneratorFields& fields);

}  // namespace wattline
