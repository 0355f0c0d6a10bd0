// Reading the simulated runtime's record of the calls it received, one line per call:
// the function's name, then "key=value" fields, the call's result last.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class Trace {
  public:
    explicit Trace(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    const std::vector<std::string>& lines() const { return lines_; }

    std::vector<std::string> calls(const std::string& function) const {
        std::vector<std::string> found;
        for (const std::string& line : lines_) {
            if (functionOf(line) == function) {
                found.push_back(line);
            }
        }
        return found;
    }

    std::size_t count(const std::string& function) const { return calls(function).size(); }

    std::string lastOf(const std::string& function) const {
        const std::vector<std::string> found = calls(function);
        return found.empty() ? std::string() : found.back();
    }

    // A field of the first call of the function.
    std::string field(const std::string& function, const std::string& key) const {
        const std::vector<std::string> found = calls(function);
        return found.empty() ? "(no call)" : fieldOf(found.front(), key);
    }

    static std::string functionOf(const std::string& line) {
        return line.substr(0, line.find(' '));
    }

    // Unquoted fields only: the value runs to the next blank.
    static std::string fieldOf(const std::string& line, const std::string& key) {
        const std::string marker = " " + key + "=";
        const std::size_t start = line.find(marker);
        if (start == std::string::npos) {
            return "(no field " + key + ")";
        }
        const std::size_t valueStart = start + marker.size();
        return line.substr(valueStart, line.find(' ', valueStart) - valueStart);
    }

    static bool succeeded(const std::string& line) { return fieldOf(line, "result")[0] != '-'; }

  private:
    std::vector<std::string> lines_;
};

// Each handle that exists is destroyed exactly once, the action set before the instance, nothing
// that was never created is destroyed, and no call follows the teardown.
inline void expectSoundTeardown(const Trace& trace) {
    std::size_t instancesCreated = 0, actionSetsCreated = 0;
    std::vector<std::string> teardown;
    for (const std::string& line : trace.lines()) {
        const std::string function = Trace::functionOf(line);
        if (function == "xrDestroyActionSet" || function == "xrDestroyInstance") {
            teardown.push_back(function);
            continue;
        }
        EXPECT_TRUE(teardown.empty()) << "call after teardown: " << line;
        instancesCreated += function == "xrCreateInstance" && Trace::succeeded(line);
        actionSetsCreated += function == "xrCreateActionSet" && Trace::succeeded(line);
    }
    std::vector<std::string> expected;
    if (actionSetsCreated > 0) {
        expected.push_back("xrDestroyActionSet");
    }
    if (instancesCreated > 0) {
        expected.push_back("xrDestroyInstance");
    }
    EXPECT_LE(instancesCreated, 1u);
    EXPECT_LE(actionSetsCreated, 1u);
    EXPECT_EQ(teardown, expected);
}

// The probe attaches no next chain to any structure it passes.
inline void expectNoNextChains(const Trace& trace) {
    for (const std::string& line : trace.lines()) {
        EXPECT_EQ(line.find(" next=set"), std::string::npos) << line;
    }
}
