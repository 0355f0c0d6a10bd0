#include "rules/run_record.h"

#include <algorithm>
#include <cstdio>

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
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += character;
        }
    }
    return out + "\"";
}

std::string differences(const RunRecord& expected, const RunRecord& observed) {
    std::string found;
    const std::size_t calls = std::max(expected.calls.size(), observed.calls.size());
    for (std::size_t i = 0; i < calls; ++i) {
        const std::string want = i < expected.calls.size() ? expected.calls[i].text() : "(no call)";
        const std::string got = i < observed.calls.size() ? observed.calls[i].text() : "(no call)";
        if (want != got) {
            found += "call " + std::to_string(i + 1) + ":\n  rules: " + want + "\n  probe: " + got +
                     "\n";
            break; // the first difference explains the rest
        }
    }
    if (expected.standardOutput != observed.standardOutput) {
        found += "standard output:\n  rules: " + quotedText(expected.standardOutput) +
                 "\n  probe: " + quotedText(observed.standardOutput) + "\n";
    }
    if (expected.standardError != observed.standardError) {
        found += "standard error:\n  rules: " + quotedText(expected.standardError) +
                 "\n  probe: " + quotedText(observed.standardError) + "\n";
    }
    if (expected.status != observed.status) {
        found += "exit status: rules " + std::to_string(expected.status) + ", probe " +
                 std::to_string(observed.status) + "\n";
    }
    return found;
}
