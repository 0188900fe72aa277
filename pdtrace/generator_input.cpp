// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/generator_input.h"

#include <algorithm>

#include "common/hex_digit.h"
#include "common/text_format.h"

namespace wattline {

namespace {

constexpr std::string_view kHexPrefix = "0x";
constexpr std::size_t kCustomDigitsWithoutPrefix = 60;
constexpr std::size_t kExtendedDigitsWithoutPrefix = 52;
constexpr std::size_t kObjectDigits = 8;
// "0x" and the two header bytes.
constexpr std::size_t kShortestCustomText = 6;
// The custom text's digit that holds the extended bit and the object count (high half of
// header byte 1).
constexpr std::size_t kObjectCountDigit = 4;
constexpr int kExtendedDigitValue = 8;

// Letters compared without case; the underscore sorts before every letter and digit.
int sortKey(char c) {
    if (c == '_') {
        return 1;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 'a';
    }
    return static_cast<unsigned char>(c);
}

bool listOrder(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return sortKey(x) < sortKey(y); });
}

// The first step of every hexadecimal text: a capital X as second character becomes "x", so
// that "0X" counts as the prefix.
void lowerPrefixX(std::string& text) {
    if (text.size() >= 2 && text[1] == 'X') {
        text[1] = 'x';
    }
}

bool hasPrefix(const std::string& text) {
    return text.starts_with(kHexPrefix);
}

void addPrefix(std::string& text) {
    if (!hasPrefix(text)) {
        text.insert(0, kHexPrefix);
    }
}

// Tests the characters after the prefix, upper-casing a to f; false at the first one that is
// not a hexadecimal digit.
bool checkDigits(std::string& text) {
    for (std::size_t i = kHexPrefix.size(); i < text.size(); ++i) {
        char& c = text[i];
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (hexDigitValue(c) < 0) {
            return false;
        }
    }
    return true;
}

// The digits after the prefix as bytes in the order typed, each pair high half first; an odd
// last digit is the high half of one more byte.
std::vector<std::uint8_t> bytesInTypedOrder(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = kHexPrefix.size(); i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : 0;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

ComposedMessage refused(std::string error, std::string_view title) {
    return {std::nullopt, std::move(error), title};
}

ComposedMessage composeCustom(std::string& text) {
    lowerPrefixX(text);
    // More than the field holds can only come from elsewhere than the field (the command line):
    // it is as long as a text over the digit limit.
    if ((!hasPrefix(text) && text.size() > kCustomDigitsWithoutPrefix) ||
        text.size() > static_cast<std::size_t>(kCustomFieldMaxLength)) {
        text.clear();
        return refused("Custom message length exceeds the maximum allowed length.",
                       kGeneratorCheckTitle);
    }
    addPrefix(text);
    if (!checkDigits(text)) {
        text.clear();
        return refused("Custom message is not a hexademical number.", kGeneratorCheckTitle);
    }
    if (text.size() < kShortestCustomText) {
        return refused("Custom message must be at least 2 bytes long.", kGeneratorCheckTitle);
    }
    // A message that is not extended is completed with zeros up to the objects its header
    // announces.
    const int announced = hexDigitValue(text[kObjectCountDigit]);
    if (announced < kExtendedDigitValue) {
        const std::size_t digits = 4 + kObjectDigits * static_cast<std::size_t>(announced);
        if (text.size() < kHexPrefix.size() + digits) {
            text.resize(kHexPrefix.size() + digits, '0');
        }
    }
    GeneratorMessage message;
    message.command = GeneratorMessage::Command::RawMessage;
    message.code = kPendingCustom;
    message.bytes = bytesInTypedOrder(text);
    return {std::move(message), {}, {}};
}

ComposedMessage composeData(PdMessageCode code, std::array<std::string, 8>& fields) {
    std::size_t count = 0;
    for (std::size_t i = fields.size(); i > 0; --i) {
        if (!fields[i - 1].empty()) {
            count = i;
            break;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (fields[i].empty()) {
            fields[i] = "0x00000000";
        }
    }
    // From the highest object down; the length check runs on every field, the padding and the
    // digit check only until the first error. The last error found is the one reported.
    std::string error;
    for (std::size_t i = count; i > 0; --i) {
        std::string& text = fields[i - 1];
        const int number = static_cast<int>(i);
        lowerPrefixX(text);
        if ((!hasPrefix(text) && text.size() > kObjectDigits) ||
            text.size() > kHexPrefix.size() + kObjectDigits) {
            text.clear();
            error =
                formatText("Length of data object %d exceeds the maximum allowed length.", number);
            continue;
        }
        if (!error.empty()) {
            continue;
        }
        addPrefix(text);
        text.insert(kHexPrefix.size(), kHexPrefix.size() + kObjectDigits - text.size(), '0');
        if (!checkDigits(text)) {
            text.clear();
            error = formatText("Data object %d is not a hexademical number.", number);
        }
    }
    if (!error.empty()) {
        return refused(std::move(error), kGeneratorCheckTitle);
    }
    if (count == 0) {
        return refused("The set message type requires at least one data object.",
                       kGeneratorErrorTitle);
    }
    // Each object is typed most significant byte first and goes out least significant first.
    GeneratorMessage message;
    message.code = code;
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> typed = bytesInTypedOrder(fields[i]);
        message.bytes.insert(message.bytes.end(), typed.rbegin(), typed.rend());
    }
    return {std::move(message), {}, {}};
}

ComposedMessage composeExtended(PdMessageCode code, std::string& text) {
    lowerPrefixX(text);
    if ((!hasPrefix(text) && text.size() > kExtendedDigitsWithoutPrefix) ||
        text.size() > static_cast<std::size_t>(kExtendedFieldMaxLength)) {
        text.clear();
        return refused("Extended data length exceeds the maximum allowed length.",
                       kGeneratorCheckTitle);
    }
    addPrefix(text);
    if (!checkDigits(text)) {
        text.clear();
        return refused("Extended data is not a hexademical number.", kGeneratorCheckTitle);
    }
    GeneratorMessage message;
    message.code = code;
    message.bytes = bytesInTypedOrder(text);
    return {std::move(message), {}, {}};
}

}  // namespace

std::vector<std::string_view> generatorTypeNames() {
    std::vector<std::string_view> names;
    for (const PdMessageName& entry : generatorMessageTable()) {
        names.push_back(entry.name);
    }
    names.push_back(kCustomMessageType);
    std::sort(names.begin(), names.end(), listOrder);
    return names;
}

std::optional<GeneratorForm> generatorFormOf(std::string_view typeName) {
    if (typeName == kCustomMessageType) {
        return GeneratorForm::Custom;
    }
    // Only the generator's own table: decode-only names are not in the type list.
    for (const PdMessageName& entry : generatorMessageTable()) {
        if (entry.name != typeName) {
            continue;
        }
        if (entry.code == kHardResetCode) {
            return GeneratorForm::HardReset;
        }
        switch (entry.code / 32) {
            case 0:
                return GeneratorForm::Control;
            case 1:
                return GeneratorForm::Data;
            default:
                return GeneratorForm::Extended;
        }
    }
    return std::nullopt;
}

GeneratorFormLayout generatorFormLayout(GeneratorForm form) {
    switch (form) {
        case GeneratorForm::Custom:
            return {"Message (Form: Hexadecimal; Least Significant Byte First; 30 Bytes Max)", true,
                    kCustomFieldMaxLength, false};
        case GeneratorForm::Data:
            return {"Data Objects (Form: Hexadecimal; Most Significant Byte First; 4 Bytes Each)",
                    false, 0, true};
        case GeneratorForm::Extended:
            return {"Data (Form: Hexadecimal; Least Significant Byte First; 26 Bytes Max)", true,
                    kExtendedFieldMaxLength, false};
        case GeneratorForm::Control:
        case GeneratorForm::HardReset:
            break;
    }
    return {};
}

std::string wideTextForForm(GeneratorForm form, std::string text) {
    if (form == GeneratorForm::Extended &&
        text.size() > static_cast<std::size_t>(kExtendedFieldMaxLength)) {
        text.clear();
    }
    return text;
}

std::uint16_t GeneratorMessage::rawHeader() const {
    const unsigned low = bytes.size() > 0 ? bytes[0] : 0U;
    const unsigned high = bytes.size() > 1 ? bytes[1] : 0U;
    return static_cast<std::uint16_t>(low | high << 8);
}

ComposedMessage composeMessage(std::string_view typeName, GeneratorFields& fields) {
    const auto form = generatorFormOf(typeName);
    if (!form) {
        return refused("Unknown message type \"" + std::string(typeName) + "\".",
                       kGeneratorCheckTitle);
    }
    if (*form == GeneratorForm::Custom) {
        return composeCustom(fields.wide);
    }
    const auto code = static_cast<PdMessageCode>(*messageCodeFromName(typeName));
    switch (*form) {
        case GeneratorForm::Data:
            return composeData(code, fields.objects);
        case GeneratorForm::Extended:
            return composeExtended(code, fields.wide);
        default: {
            GeneratorMessage message;
            message.code = code;
            return {std::move(message), {}, {}};
        }
    }
}

}  // namespace wattline
