// What an OpenXR runtime answers to each call, as the probe meets it, and the command line: the
// input from which the statement of the rules derives a whole run.
#pragma once

#include <openxr/openxr.h>

#include <cstdint>
#include <string>
#include <vector>

// The answer to one call that makes a handle, an id or a path atom: its result and the value it
// writes into the call's output, which a failed call writes only when told to (the output of a
// failed call is undefined).
struct Answer {
    XrResult result = XR_SUCCESS;
    uint64_t value = 0;
    bool writesOnFailure = false;
};

struct RuntimeBehaviour {
    std::vector<std::string> arguments; // after the program's name

    // xrEnumerateInstanceExtensionProperties: the count query, then the fill call, which writes
    // each of `records` (its bytes, at most a field's worth) into the records it has room for,
    // and writes back a count of its own.
    XrResult countResult = XR_SUCCESS;
    uint32_t count = 0;
    XrResult fillResult = XR_SUCCESS;
    std::vector<std::string> records;
    uint32_t countWrittenByFill = 0;

    Answer instance;
    XrResult instancePropertiesResult = XR_SUCCESS;
    std::string runtimeName;
    uint64_t runtimeVersion = 0;

    Answer system; // the value is the system id
    XrResult systemPropertiesResult = XR_SUCCESS;
    std::string systemName;

    Answer actionSet;
    // By the order of the calls; a call past the end of its list succeeds, with the value that
    // answerOf() gives it.
    std::vector<Answer> actions;
    std::vector<Answer> paths;
    std::vector<XrResult> suggestions;

    XrResult destroyActionSetResult = XR_SUCCESS;
    XrResult destroyInstanceResult = XR_SUCCESS;
};

// The value of the n-th call (from 0) of a list that the behaviour leaves unsaid.
inline Answer answerOf(const std::vector<Answer>& answers, std::size_t n, uint64_t base) {
    return n < answers.size() ? answers[n] : Answer{XR_SUCCESS, base + n + 1, false};
}

inline XrResult resultOf(const std::vector<XrResult>& results, std::size_t n) {
    return n < results.size() ? results[n] : XR_SUCCESS;
}

constexpr uint64_t defaultActionBase = 0xac000;
constexpr uint64_t defaultPathBase = 0xa7000;
