// SPDX-License-Identifier: GPL-3.0-or-later
// The message generator's checks and conversions on arbitrary typed text: every input ends in a
// message that fits the tester's commands or in a refusal that says why.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdtrace/generator_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wattline;
    FuzzedDataProvider input(data, size);
    const auto names = generatorTypeNames();
    // Mostly the list's own types; now and then a name the list does not have.
    const std::string typeName =
        input.ConsumeBool()
            ? std::string(names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)])
            : input.ConsumeRandomLengthString(24);
    GeneratorFields fields;
    fields.wide = input.ConsumeRandomLengthString(80);
    for (auto& object : fields.objects) {
        object = input.ConsumeRandomLengthString(14);
    }
    if (const auto form = generatorFormOf(typeName)) {
        fields.wide = wideTextForForm(*form, fields.wide);
    }
    const ComposedMessage composed = composeMessage(typeName, fields);
    if (composed.message) {
        // SendRawMessage takes at most 50 bytes and SendPdMessage 32; either stays in one frame.
        if (composed.message->bytes.size() > 50 || !composed.error.empty()) {
            std::abort();
        }
    } else if (composed.error.empty() || composed.errorTitle.empty()) {
        std::abort();  // a refusal always says why
    }
    return 0;
}
