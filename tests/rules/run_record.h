// A run as the rules fix it and as a driver observes it: each call with the arguments that
// matter, the two streams and the exit status.
#pragma once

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

// Text as a field shows it: quoted, bytes that are not printable ASCII, quotes and backslashes
// written as \xNN.
std::string quotedText(const std::string& text);

// The differences between what the rules fix and what a run did, one per line; empty when none.
std::string differences(const RunRecord& expected, const RunRecord& observed);
