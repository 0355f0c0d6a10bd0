// Reading the simulated runtime's record of the calls it received, one line per call:
// the function's name, then "key=value" fields, the call's result last.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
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

// Each handle that exists is destroyed exactly once, the action set before the instance, with
// the value that the runtime handed out for it; nothing that was never created is destroyed, and
// no call follows the teardown.
inline void expectSoundTeardown(const Trace& trace) {
    std::size_t instancesCreated = 0, actionSetsCreated = 0;
    std::string instance, actionSet; // the runtime's numbers of the handles it made
    std::vector<std::string> teardown;
    for (const std::string& line : trace.lines()) {
        const std::string function = Trace::functionOf(line);
        if (function == "xrDestroyActionSet") {
            EXPECT_EQ(Trace::fieldOf(line, "actionSet"), actionSet) << line;
        } else if (function == "xrDestroyInstance") {
            EXPECT_EQ(Trace::fieldOf(line, "instance"), instance) << line;
        }
        if (function == "xrDestroyActionSet" || function == "xrDestroyInstance") {
            teardown.push_back(function);
            continue;
        }
        EXPECT_TRUE(teardown.empty()) << "call after teardown: " << line;
        if (function == "xrCreateInstance" && Trace::succeeded(line)) {
            ++instancesCreated;
            instance = Trace::fieldOf(line, "instance");
        } else if (function == "xrCreateActionSet" && Trace::succeeded(line)) {
            ++actionSetsCreated;
            actionSet = Trace::fieldOf(line, "actionSet");
        }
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

// Every structure that the probe hands over is zeroed but for what it sets: no next chain, no
// byte after the end of a name in its field, no subaction path array behind a count of none,
// and an output with nothing set but its type.
inline void expectZeroedStructures(const Trace& trace) {
    for (const std::string& line : trace.lines()) {
        EXPECT_EQ(line.find(" next=set"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"+tail"), std::string::npos) << line;
        const std::string function = Trace::functionOf(line);
        if (function == "xrGetInstanceProperties" || function == "xrGetSystemProperties") {
            EXPECT_EQ(Trace::fieldOf(line, "body"), "zero") << line;
        }
        if (function == "xrGetSystem") {
            EXPECT_EQ(Trace::fieldOf(line, "arrived"), "0") << line;
        }
        if (function == "xrCreateAction") {
            EXPECT_EQ(Trace::fieldOf(line, "subactionPathArray"), "null") << line;
        }
    }
}

// How a stream passes the probe's report on: a file or a pipe holds it until the process ends, a
// terminal receives each line as soon as it is complete.
enum class Buffering { UntilExit, LineByLine };

// For each call of the trace, how many bytes of the report were complete before it: a line is
// complete after the call whose answer it gives, the summary line right after the last profile
// line.
inline std::vector<std::size_t> reportCompleteBefore(const Trace& trace,
                                                     const std::string& report) {
    const std::vector<std::string>& lines = trace.lines();
    std::size_t suggestion = 0, lineStart = 0, lastAnchor = 0;
    // The index of the n-th call of the function (from 0), or past the end.
    const auto nthCall = [&lines](const char* function, std::size_t n) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (Trace::functionOf(lines[i]) == function && n-- == 0) {
                return i;
            }
        }
        return lines.size();
    };
    std::vector<std::size_t> complete(lines.size(), 0);
    // A name may hold a line end of its own: a line starts only where a report line can start.
    const auto startsALine = [&report](std::size_t at) {
        for (const char* start : {"Runtime: ", "Headset", "/interaction_profiles/", "Accepted "}) {
            if (report.compare(at, std::strlen(start), start) == 0) {
                return true;
            }
        }
        return false;
    };
    while (lineStart < report.size()) {
        std::size_t lineEnd = report.find('\n', lineStart) + 1;
        while (lineEnd < report.size() && !startsALine(lineEnd)) {
            lineEnd = report.find('\n', lineEnd) + 1;
        }
        const std::string line = report.substr(lineStart, lineEnd - lineStart);
        std::size_t anchor = lastAnchor;
        if (line.rfind("Runtime: ", 0) == 0) {
            anchor = nthCall("xrGetInstanceProperties", 0);
        } else if (line.rfind("Headset discovery result=", 0) == 0) {
            anchor = nthCall("xrGetSystem", 0);
        } else if (line.rfind("Headset: ", 0) == 0) {
            anchor = nthCall("xrGetSystemProperties", 0);
        } else if (line.rfind("Accepted profiles=", 0) != 0) {
            anchor = nthCall("xrSuggestInteractionProfileBindings", suggestion++);
        }
        EXPECT_LT(anchor, lines.size()) << "no call gives the line " << line;
        for (std::size_t i = anchor + 1; i < lines.size(); ++i) {
            complete[i] += line.size();
        }
        lastAnchor = anchor;
        lineStart = lineEnd;
    }
    return complete;
}

// Where the probe's two streams stood when each call reached the runtime: standard output passes
// the report on as its buffering says; the failure line, with all report text still held before
// it, reaches standard error before the teardown calls; nothing else is written. On one shared
// stream both measures count the two streams' bytes together.
inline void expectStreamPositions(const Trace& trace, const std::string& output,
                                  const std::string& error, Buffering buffering,
                                  bool sharedStream = false) {
    const std::vector<std::size_t> complete = reportCompleteBefore(trace, output);
    for (std::size_t i = 0; i < trace.lines().size(); ++i) {
        const std::string& line = trace.lines()[i];
        const std::string function = Trace::functionOf(line);
        const bool failureWritten =
            !error.empty() && (function == "xrDestroyActionSet" || function == "xrDestroyInstance");
        std::size_t out = buffering == Buffering::LineByLine ? complete[i] : 0;
        std::size_t err = 0;
        if (failureWritten) {
            out = output.size();
            err = error.size();
        }
        if (sharedStream) {
            out = err = out + err;
        }
        EXPECT_EQ(Trace::fieldOf(line, "out"), std::to_string(out)) << line;
        EXPECT_EQ(Trace::fieldOf(line, "err"), std::to_string(err)) << line;
    }
}
