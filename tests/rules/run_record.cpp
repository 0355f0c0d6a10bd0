/*
 * Compares two runs as text and reports where they part. Each recorded call is flattened to one
 * line, so the order and the spelling of its fields count as much as their values. The report
 * joins four parts: the first differing call, standard output, standard error and the exit status.
 * Each part is empty when its side matches, so an empty report means that the runs agree.
 */
#include "rules/run_record.h"

#include <algorithm>
#include <cstdio>

// A linear search in the order of insertion: when a key was added twice, the first value is
// returned.
std::string Call::field(const std::string& key) const {
    for (const auto& [name, value] : fields) {
        if (name == key) {
            return value;
        }
    }
    return "(none)";
}

std::string Call::text() const {
    std::string line = function;
    for (const auto& [name, value] : fields) {
        line += " " + name + "=" + value;
    }
    return line;
}

std::string quotedText(const std::string& text) {
    std::string out = "\"";
    for (const char character : text) {
        // Where char is signed, the byte 0xe9 would reach snprintf as a negative int and be cut to
        // \xff; as an unsigned value it gives \xe9.
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\') {
            // Room for a backslash, the x, two digits and the closing NUL.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += character;
        }
    }
    return out + "\"";
}

// The first difference explains the rest.
std::string firstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& observed, const std::string& where) {
    // Runs to the longer length so that a missing or an extra call is reported too: with three
    // expected calls and two equal ones observed, the text names call 3 and "(no call)".
    for (std::size_t i = 0; i < std::max(expected.size(), observed.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(no call)";
        const std::string got = i < observed.size() ? observed[i] : "(no call)";
        if (want != got) {
            return "call " + std::to_string(i + 1) + where + ":\n  rules: " + want +
                   "\n  probe: " + got + "\n";
        }
    }
    return "";
}

std::string textDifference(const std::string& what, const std::string& expected,
                           const std::string& observed) {
    if (expected == observed) {
        return "";
    }
    return what + ":\n  rules: " + quotedText(expected) + "\n  probe: " + quotedText(observed) +
           "\n";
}

std::string statusDifference(const std::string& what, int expected, int observed) {
    if (expected == observed) {
        return "";
    }
    return what + ": rules " + std::to_string(expected) + ", probe " + std::to_string(observed) +
           "\n";
}

namespace {

std::vector<std::string> textsOf(const std::vector<Call>& calls) {
    std::vector<std::string> texts;
    for (const Call& call : calls) {
        texts.push_back(call.text());
    }
    return texts;
}

} // namespace

std::string differences(const RunRecord& expected, const RunRecord& observed) {
    return firstDifference(textsOf(expected.calls), textsOf(observed.calls), "") +
           textDifference("standard output", expected.standardOutput, observed.standardOutput) +
           textDifference("standard error", expected.standardError, observed.standardError) +
           statusDifference("exit status", expected.status, observed.status);
}
