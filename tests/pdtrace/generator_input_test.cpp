// SPDX-License-Identifier: GPL-3.0-or-later
// The message generator's input: type list, forms, checks and conversions.
#include "pdtrace/generator_input.h"

#include <gtest/gtest.h>

using namespace wattline;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Objects = std::array<std::string, kObjectFieldCount>;

std::string zeros(std::size_t count) {
    return std::string(count, '0');
}

}  // namespace

// Comparing the whole vector pins both membership and order, with Custom placed among the table
// names rather than at either end.
TEST(GeneratorInput, TypeListIsTheGeneratorTableAndCustomInListOrder) {
    const std::vector<std::string_view> expected{
        "Accept",
        "Alert",
        "Battery_Capabilities",
        "Battery_Status",
        "BIST",
        "Country_Codes",
        "Country_Info",
        "Custom",
        "Data_Reset",
        "Data_Reset_Complete",
        "EPR_Mode",
        "EPR_Request",
        "EPR_Sink_Capabilities",
        "Extended_Control",
        "Firmware_Update_Request",
        "Firmware_Update_Response",
        "Get_Battery_Cap",
        "Get_Battery_Status",
        "Get_Country_Codes",
        "Get_Country_Info",
        "Get_Manufacturer_Info",
        "Get_PPS_Status",
        "Get_Revision",
        "Get_Source_Cap",
        "Get_Source_Cap_Extended",
        "Get_Source_Info",
        "Get_Status",
        "Hard Reset",
        "Manufacturer_Info",
        "Not_Supported",
        "PS_RDY",
        "Reject",
        "Request",
        "Revision",
        "Security_Request",
        "Security_Response",
        "Sink_Capabilities",
        "Sink_Capabilities_Extended",
        "Soft_Reset",
        "Status",
        "Vendor_Defined",
        "Vendor_Defined_Extended",
        "Wait",
    };
    EXPECT_EQ(generatorTypeNames(), expected);
}

// The form is looked up by exact type name, and each class of type maps to one form.
TEST(GeneratorInput, FormsFollowTheClassOfTheSelectedType) {
    const std::vector<std::pair<std::string_view, GeneratorForm>> cases{
        {"Custom", GeneratorForm::Custom},
        {"Accept", GeneratorForm::Control},
        {"Get_Revision", GeneratorForm::Control},
        {"Request", GeneratorForm::Data},
        {"Vendor_Defined", GeneratorForm::Data},
        {"Status", GeneratorForm::Extended},
        {"Vendor_Defined_Extended", GeneratorForm::Extended},
        {"Hard Reset", GeneratorForm::HardReset},
    };
    for (const auto& [name, form] : cases) {
        EXPECT_EQ(generatorFormOf(name), form) << name;
    }
    // Decode-only names are not in the list; names are exact.
    EXPECT_EQ(generatorFormOf("Source_Capabilities"), std::nullopt);
    EXPECT_EQ(generatorFormOf("GoodCRC"), std::nullopt);
    EXPECT_EQ(generatorFormOf("accept"), std::nullopt);
    EXPECT_EQ(generatorFormOf("custom"), std::nullopt);

    // The wide field's maximum counts the 0x prefix: 62 characters are 60 digits, the 30 bytes the
    // label names. The Extended form's 54 characters are 52 digits, or 26 bytes.
    const GeneratorFormLayout custom = generatorFormLayout(GeneratorForm::Custom);
    EXPECT_EQ(custom.label,
              "Message (Form: Hexadecimal; Least Significant Byte First; 30 Bytes Max)");
    EXPECT_TRUE(custom.wideField);
    EXPECT_EQ(custom.wideFieldMaxLength, 62);
    EXPECT_FALSE(custom.objectFields);

    const GeneratorFormLayout data = generatorFormLayout(GeneratorForm::Data);
    EXPECT_EQ(data.label,
              "Data Objects (Form: Hexadecimal; Most Significant Byte First; 4 Bytes Each)");
    EXPECT_FALSE(data.wideField);
    EXPECT_TRUE(data.objectFields);

    const GeneratorFormLayout extended = generatorFormLayout(GeneratorForm::Extended);
    EXPECT_EQ(extended.label,
              "Data (Form: Hexadecimal; Least Significant Byte First; 26 Bytes Max)");
    EXPECT_TRUE(extended.wideField);
    EXPECT_EQ(extended.wideFieldMaxLength, 54);
    EXPECT_FALSE(extended.objectFields);

    // Control and Hard Reset take no input, so their layout has an empty label and neither kind of
    // field.
    for (GeneratorForm form : {GeneratorForm::Control, GeneratorForm::HardReset}) {
        const GeneratorFormLayout layout = generatorFormLayout(form);
        EXPECT_TRUE(layout.label.empty());
        EXPECT_FALSE(layout.wideField);
        EXPECT_FALSE(layout.objectFields);
    }
}

// The Extended field holds 54 characters, so "0x" plus 52 zeros fits and 53 zeros are one digit
// too many. The other forms return the text unchanged even past 54.
TEST(GeneratorInput, OnlyTheExtendedFormEmptiesATextLongerThanItsField) {
    const std::string longest = "0x" + zeros(52);
    const std::string longer = "0x" + zeros(53);
    EXPECT_EQ(wideTextForForm(GeneratorForm::Extended, longest), longest);
    EXPECT_EQ(wideTextForForm(GeneratorForm::Extended, longer), "");
    EXPECT_EQ(wideTextForForm(GeneratorForm::Custom, longer), longer);
    EXPECT_EQ(wideTextForForm(GeneratorForm::Data, longer), longer);
    EXPECT_EQ(wideTextForForm(GeneratorForm::Control, longer), longer);
}

namespace {

// One press of Send: the type, the texts typed, and what the checks make of them.
struct ComposeCase {
    // Label passed to SCOPED_TRACE, so a failure names its case.
    const char* what;
    std::string type;
    // The texts as entered before Send; composeMessage may rewrite them.
    GeneratorFields typed;
    GeneratorFields shown;  //!< the fields afterwards
    // Sent: the command, code and bytes. Refused: the error and its title.
    std::optional<GeneratorMessage> message;
    std::string error;
    std::string_view title;
};

// Expected message for a typed PD message: the PdMessage command, its code, and the data bytes,
// which are empty when there are none.
GeneratorMessage pd(PdMessageCode code, Bytes bytes = {}) {
    return {GeneratorMessage::Command::PdMessage, code, std::move(bytes)};
}

// Expected raw send: the whole typed frame under the kPendingCustom code.
GeneratorMessage raw(Bytes bytes) {
    return {GeneratorMessage::Command::RawMessage, kPendingCustom, std::move(bytes)};
}

// Fields with only the wide text set; the object texts stay empty.
GeneratorFields wide(std::string text) {
    return {std::move(text), {}};
}

// Fields with only the object texts set; the wide text stays empty.
GeneratorFields objects(Objects texts) {
    return {{}, std::move(texts)};
}

// Title of the input-check errors. Among these cases, only the missing-object case expects a
// different one.
constexpr std::string_view kCheck = "Watbench Error";

// composeMessage works on a copy of the typed fields because the call writes normalised or emptied
// texts back, and that copy is then compared with shown. A sent message is compared command, code
// and bytes; a refusal is compared by error text and title.
void expectComposes(const ComposeCase& c) {
    SCOPED_TRACE(c.what);
    GeneratorFields fields = c.typed;
    const ComposedMessage composed = composeMessage(c.type, fields);
    EXPECT_EQ(fields.wide, c.shown.wide);
    EXPECT_EQ(fields.objects, c.shown.objects);
    if (c.message) {
        // ASSERT ends this case before an absent message is dereferenced, and the streamed error
        // says why nothing was built.
        ASSERT_TRUE(composed.message) << composed.error;
        EXPECT_EQ(composed.message->command, c.message->command);
        EXPECT_EQ(composed.message->code, c.message->code);
        EXPECT_EQ(composed.message->bytes, c.message->bytes);
    } else {
        EXPECT_FALSE(composed.message);
        EXPECT_EQ(composed.error, c.error);
        EXPECT_EQ(composed.errorTitle, c.title);
    }
}

}  // namespace

// Custom text is hex in wire order, and its first two bytes form the header, read low byte first.
// For example, "4110" gives 0x1041, whose bits 14-12 announce 1 object, so zeros pad it to 2 + 4 =
// 6 bytes. "A161" gives 0x61A1, 6 objects, 26 bytes; "4170" gives 7 objects, 30 bytes, the
// 60-digit limit. A header with bit 15 set, such as 0x938F, is not padded.
TEST(GeneratorInput, CustomMessagesAreTypedInWireOrderAndPaddedToTheirObjects) {
    const std::vector<ComposeCase> cases{
        {"two bytes", "Custom", wide("0x4100"), wide("0x4100"), raw({0x41, 0x00}), {}, {}},
        {"the prefix is added, one announced object padded",
         "Custom",
         wide("4110"),
         wide("0x411000000000"),
         raw({0x41, 0x10, 0, 0, 0, 0}),
         {},
         {}},
        {"six objects: 48 zeros, 26 bytes",
         "Custom",
         wide("A161"),
         wide("0xA161" + zeros(48)),
         raw([] {
             // Six objects after the 2-byte header make 26 bytes: the two given, then zeros.
             Bytes b{0xA1, 0x61};
             b.resize(26, 0);
             return b;
         }()),
         {},
         {}},
        {"more digits than announced stay; an odd last digit is a high half",
         "Custom",
         wide("0x1100F"),
         wide("0x1100F"),
         raw({0x11, 0x00, 0xF0}),
         {},
         {}},
        {"0X and lower case", "Custom", wide("0Xa1b2"), wide("0xA1B2"), raw({0xA1, 0xB2}), {}, {}},
        {"extended: no padding",
         "Custom",
         wide("8f930680"),
         wide("0x8F930680"),
         raw({0x8F, 0x93, 0x06, 0x80}),
         {},
         {}},
        {"seven objects fill 60 digits",
         "Custom",
         wide("4170" + zeros(56)),
         wide("0x4170" + zeros(56)),
         raw([] {
             Bytes b{0x41, 0x70};
             b.resize(30, 0);
             return b;
         }()),
         {},
         {}},
        {"61 digits", "Custom", wide("4170" + zeros(57)), wide(""), std::nullopt,
         "Custom message length exceeds the maximum allowed length.", kCheck},
        {"a blank inside", "Custom", wide("41 00"), wide(""), std::nullopt,
         "Custom message is not a hexademical number.", kCheck},
        {"a letter past F", "Custom", wide("0x41G0"), wide(""), std::nullopt,
         "Custom message is not a hexademical number.", kCheck},
        {"one byte", "Custom", wide("0x41"), wide("0x41"), std::nullopt,
         "Custom message must be at least 2 bytes long.", kCheck},
        {"empty", "Custom", wide(""), wide("0x"), std::nullopt,
         "Custom message must be at least 2 bytes long.", kCheck},
        {"longer than the field (only from the command line)", "Custom", wide("0x4170" + zeros(58)),
         wide(""), std::nullopt, "Custom message length exceeds the maximum allowed length.",
         kCheck},
    };
    // A refused text is emptied in its field, except when it is too short. Then the field keeps
    // its normalised text: "0x41", or "0x" when nothing was typed.
    for (const ComposeCase& c : cases) {
        expectComposes(c);
    }
}

// Each field is one 32-bit object, typed most significant digit first and sent little-endian, so
// "0x0001912C" goes out as 2C 91 01 00. A short text is padded to eight digits. Empty fields below
// the highest filled one become zero objects, while fields above it stay empty and are not sent.
TEST(GeneratorInput, DataObjectsAreTypedMostSignificantFirstAndSentLeastSignificantFirst) {
    // The padded form of an empty field, expected wherever an empty field sits below a filled one.
    const std::string empty8 = "0x00000000";
    const std::vector<ComposeCase> cases{
        {"one object",
         "Request",
         objects({"0x0001912C"}),
         objects({"0x0001912C"}),
         pd(34, {0x2C, 0x91, 0x01, 0x00}),
         {},
         {}},
        {"two objects, one padded",
         "Request",
         objects({"0x0001912C", "12c"}),
         objects({"0x0001912C", "0x0000012C"}),
         pd(34, {0x2C, 0x91, 0x01, 0x00, 0x2C, 0x01, 0x00, 0x00}),
         {},
         {}},
        {"only field 3: fields 1 and 2 become zero objects",
         "Vendor_Defined",
         objects({"", "", "1F"}),
         objects({empty8, empty8, "0x0000001F"}),
         pd(47, {0, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0}),
         {},
         {}},
        {"0X prefix and a bare prefix",
         "BIST",
         objects({"0X1f", "0x"}),
         objects({"0x0000001F", empty8}),
         pd(35, {0x1F, 0, 0, 0, 0, 0, 0, 0}),
         {},
         {}},
        {"all eight fields",
         "Alert",
         objects({"1", "2", "3", "4", "5", "6", "7", "FFFFFFFF"}),
         objects({"0x00000001", "0x00000002", "0x00000003", "0x00000004", "0x00000005",
                  "0x00000006", "0x00000007", "0xFFFFFFFF"}),
         pd(38, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4,    0,    0,    0,
                 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         {},
         {}},
        {"no object at all", "Request", objects({}), objects({}), std::nullopt,
         "The set message type requires at least one data object.", "Wattline: Error"},
        {"nine digits", "Request", objects({"123456789"}), objects({""}), std::nullopt,
         "Length of data object 1 exceeds the maximum allowed length.", kCheck},
        {"nine digits after the prefix (only from the command line)", "Request",
         objects({"0x123456789"}), objects({""}), std::nullopt,
         "Length of data object 1 exceeds the maximum allowed length.", kCheck},
        {"not hexadecimal", "Request", objects({"1234567G"}), objects({""}), std::nullopt,
         "Data object 1 is not a hexademical number.", kCheck},
        // Fields run from 8 down: field 5 fails its digits first, then field 2 its length,
        // whose message replaces the first.
        {"the last error wins", "Sink_Capabilities", objects({"", "123456789", "", "", "xyz"}),
         objects({empty8, "", empty8, empty8, ""}), std::nullopt,
         "Length of data object 2 exceeds the maximum allowed length.", kCheck},
        // After an error the lower fields are neither padded nor tested.
        {"no padding after an error", "Sink_Capabilities", objects({"1F", "", "zz"}),
         objects({"1F", empty8, ""}), std::nullopt, "Data object 3 is not a hexademical number.",
         kCheck},
    };
    // A refused field is emptied, and only the missing-object case carries the "Wattline: Error"
    // title. Fields are checked from 8 down, so when two fail, the lower one's message is
    // reported. An empty field below still becomes a zero object, while a filled one keeps its
    // text as typed.
    for (const ComposeCase& c : cases) {
        expectComposes(c);
    }
}

// Control types send only their code and leave the fields untouched, even invalid text. Extended
// data is typed in wire order like Custom but gets no padding, and an empty text still sends the
// code with no bytes.
TEST(GeneratorInput, ControlExtendedAndHardResetMessages) {
    const std::vector<ComposeCase> cases{
        {"control: no data, fields untouched",
         "Get_Source_Cap",
         {"xyz", {"zz"}},
         {"xyz", {"zz"}},
         pd(7),
         {},
         {}},
        {"hard reset", "Hard Reset", wide(""), wide(""), pd(96), {}, {}},
        {"extended data in typed order",
         "Get_Manufacturer_Info",
         wide("0100"),
         wide("0x0100"),
         pd(70, {0x01, 0x00}),
         {},
         {}},
        {"extended: an odd last digit",
         "Status",
         wide("0x123"),
         wide("0x123"),
         pd(66, {0x12, 0x30}),
         {},
         {}},
        {"extended: empty sends no data", "Status", wide(""), wide("0x"), pd(66), {}, {}},
        {"extended: 52 digits are 26 bytes",
         "Country_Codes",
         wide(zeros(52)),
         wide("0x" + zeros(52)),
         pd(78, Bytes(26, 0)),
         {},
         {}},
        {"extended: 53 digits", "Country_Codes", wide(zeros(53)), wide(""), std::nullopt,
         "Extended data length exceeds the maximum allowed length.", kCheck},
        {"extended: not hexadecimal", "Status", wide("12 34"), wide(""), std::nullopt,
         "Extended data is not a hexademical number.", kCheck},
    };
    for (const ComposeCase& c : cases) {
        expectComposes(c);
    }
}

// The header is read low byte first: bytes 41 10 give 0x1041, and 87 00 give 0x0087.
TEST(GeneratorInput, RawHeaderIsTheFirstTwoBytes) {
    EXPECT_EQ(raw({0x41, 0x10, 0, 0}).rawHeader(), 0x1041);
    EXPECT_EQ(raw({0x87, 0x00}).rawHeader(), 0x0087);
}
