// Drives whole probe runs in process with arbitrary answers from the OpenXR functions, decoded
// from the fuzzer's input, and checks each run against the statement of the rules: its calls,
// its report, its failure line and its status. Sanitizers watch the memory on the way.

#include "rules/catalog_table.h"
#include "rules/in_process_runtime.h"
#include "rules/statement.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>

namespace {

// Mostly success, so that later calls are reached; otherwise any result at all.
XrResult result(FuzzedDataProvider& input) {
    if (input.ConsumeIntegralInRange<uint8_t>(0, 255) < 224) {
        return XR_SUCCESS;
    }
    return static_cast<XrResult>(input.ConsumeIntegral<int32_t>());
}

// A catalog extension's name often, so that entries are offered and probed; any bytes otherwise,
// up to the field's size and past it.
std::string extensionName(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) {
        const std::vector<std::string>& names = requiredExtensions();
        return names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
    }
    return input.ConsumeRandomLengthString(XR_MAX_EXTENSION_NAME_SIZE + 8);
}

Answer answer(FuzzedDataProvider& input) {
    return {result(input), input.ConsumeIntegral<uint64_t>(), input.ConsumeBool()};
}

RuntimeBehaviour behaviourFrom(FuzzedDataProvider& input) {
    RuntimeBehaviour behaviour;
    if (input.ConsumeBool()) {
        behaviour.arguments.push_back(input.ConsumeBool() ? "--headset-only"
                                                          : input.ConsumeRandomLengthString(20));
    }
    behaviour.countResult = result(input);
    const auto records = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    for (std::size_t i = 0; i < records; ++i) {
        behaviour.records.push_back(extensionName(input));
    }
    behaviour.count = input.ConsumeBool() ? static_cast<uint32_t>(records)
                                          : input.ConsumeIntegralInRange<uint32_t>(0, records + 40);
    behaviour.fillResult = result(input);
    behaviour.countWrittenByFill = input.ConsumeIntegral<uint32_t>();
    behaviour.instance = answer(input);
    behaviour.instance.value |= 1; // a created instance is never the null handle
    behaviour.instancePropertiesResult = result(input);
    behaviour.runtimeName = input.ConsumeRandomLengthString(XR_MAX_RUNTIME_NAME_SIZE + 8);
    behaviour.runtimeVersion = input.ConsumeIntegral<uint64_t>();
    behaviour.system = {static_cast<XrResult>(input.ConsumeIntegral<int32_t>()),
                        input.ConsumeIntegral<uint64_t>(), input.ConsumeBool()};
    behaviour.systemPropertiesResult = result(input);
    behaviour.systemName = input.ConsumeRandomLengthString(XR_MAX_SYSTEM_NAME_SIZE + 8);
    behaviour.actionSet = answer(input);
    behaviour.actionSet.value |= 1;
    for (int i = 0; i < 29 && input.remaining_bytes() > 0; ++i) {
        behaviour.actions.push_back(answer(input));
    }
    while (input.remaining_bytes() > 0 && behaviour.paths.size() < 349) {
        behaviour.paths.push_back(answer(input));
        if (input.ConsumeBool()) {
            behaviour.suggestions.push_back(
                static_cast<XrResult>(input.ConsumeIntegral<int32_t>()));
        }
    }
    behaviour.destroyActionSetResult = result(input);
    behaviour.destroyInstanceResult = result(input);
    return behaviour;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const RuntimeBehaviour behaviour = behaviourFrom(input);
    const std::string found = differences(expectedRun(behaviour), runInProcess(behaviour));
    if (!found.empty()) {
        std::fprintf(stderr, "the run differs from the rules:\n%s", found.c_str());
        __builtin_trap();
    }
    return 0;
}
