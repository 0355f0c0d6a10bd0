// A run as the rules fix it and as a driver observes it: each call with the arguments that
// matter, the two streams and the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Call {
    std::string function;
    std::vector<std::pair<std::string, std::string>> fields;

    Call& with(std::string key, std::string value) {
        fields.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    // The value of a field, or "(none)".
    std::string field(const std::string& key) const;
    // "function key=value key=value ..."
    std::string text() const;
};

struct RunRecord {
    std::vector<Call> calls;
    std::string standardOutput;
    std::string standardError;
    int status = -1;
};

// Numbers as fields show them: in decimal, a result as the signed 32-bit number it is.
inline std::string number(uint64_t value) {
    return std::to_string(value);
}
inline std::string signedNumber(int32_t result) {
    return std::to_string(result);
}

// Text as a field shows it: quoted, bytes that are not printable ASCII, quotes and backslashes
// written as \xNN.
std::string quotedText(const std::string& text);

// Where two lists of calls first part, "call N" and what follows it naming the place; empty when
// they do not.
std::string firstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& observed, const std::string& where);
// What the rules fix and what the probe did, when they differ; empty when they do not.
std::string textDifference(const std::string& what, const std::string& expected,
                           const std::string& observed);
std::string statusDifference(const std::string& what, int expected, int observed);

// The differences between what the rules fix and what a run did, one per line; empty when none.
std::string differences(const RunRecord& expected, const RunRecord& observed);
