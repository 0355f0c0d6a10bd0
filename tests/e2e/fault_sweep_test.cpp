// Every raised OpenXR call of a run, at every occurrence, fails in turn (or returns a qualified
// success); the probe must end exactly as its failure path promises.

#include "e2e/expected_report.h"
#include "e2e/probe_process.h"
#include "e2e/trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string sweepRuntime = exampleRuntime + allCatalogExtensions();

struct FaultPlace {
    const char* name;
    std::vector<std::string> arguments;
    const char* function;
    std::size_t expectedCalls; // in a run without faults
};

void PrintTo(const FaultPlace& place, std::ostream* out) {
    *out << place.name;
}

const FaultPlace faultPlaces[] = {
    {"create_instance", {}, "xrCreateInstance", 1},
    {"instance_properties", {}, "xrGetInstanceProperties", 1},
    {"system_properties", {}, "xrGetSystemProperties", 1},
    {"action_set", {}, "xrCreateActionSet", 1},
    {"actions", {}, "xrCreateAction", 29},
    {"path_conversions", {}, "xrStringToPath", 349},
    {"headset_only_create_instance", {"--headset-only"}, "xrCreateInstance", 1},
    {"headset_only_instance_properties", {"--headset-only"}, "xrGetInstanceProperties", 1},
    {"headset_only_system_properties", {"--headset-only"}, "xrGetSystemProperties", 1},
};

ProbeRun runWithFault(const FaultPlace& place, std::size_t occurrence, int result) {
    ProbeInvocation invocation;
    invocation.arguments = place.arguments;
    // The loader refuses a second destroy call before the runtime sees it, and says so here.
    invocation.loaderDiagnostics = true;
    // A failed create call leaves a handle behind, which the probe must neither use nor destroy.
    invocation.scenario = sweepRuntime + "failed-create-writes-handle\nfail " + place.function +
                          " " + std::to_string(occurrence) + " " + std::to_string(result) + "\n";
    return runProbeProcess(invocation);
}

// Standard error holds the failure line last, and before it at most the loader's own error lines
// about the call that failed ("Error [GENERAL | xrCreateInstance | OpenXR-Loader] : ...").
void expectOnlyTheFailureOf(const std::string& standardError, const std::string& function,
                            int result) {
    const std::string failure = failureLine(result);
    ASSERT_GE(standardError.size(), failure.size()) << standardError;
    EXPECT_EQ(standardError.substr(standardError.size() - failure.size()), failure)
        << standardError;
    std::istringstream loaderLines(standardError.substr(0, standardError.size() - failure.size()));
    for (std::string line; std::getline(loaderLines, line);) {
        EXPECT_NE(line.find("| " + function + " |"), std::string::npos) << line;
    }
}

// The last call before the teardown: the one whose failure ended the run.
std::string lastCallBeforeTeardown(const Trace& trace) {
    for (auto line = trace.lines().rbegin(); line != trace.lines().rend(); ++line) {
        const std::string function = Trace::functionOf(*line);
        if (function != "xrDestroyActionSet" && function != "xrDestroyInstance") {
            return *line;
        }
    }
    return "";
}

class FaultSweep : public testing::TestWithParam<FaultPlace> {
  protected:
    static ProbeRun runWithoutFault(const FaultPlace& place) {
        ProbeInvocation invocation;
        invocation.arguments = place.arguments;
        invocation.scenario = sweepRuntime;
        return runProbeProcess(invocation);
    }
};

TEST_P(FaultSweep, EachFailureEndsTheRunCleanly) {
    const FaultPlace& place = GetParam();
    const ProbeRun complete = runWithoutFault(place);
    ASSERT_EQ(complete.status, 0);
    ASSERT_EQ(Trace(complete.trace).count(place.function), place.expectedCalls);

    for (std::size_t occurrence = 1; occurrence <= place.expectedCalls; ++occurrence) {
        // A distinct number per occurrence shows that the failing call's own result is reported.
        const int injected = -1000 - static_cast<int>(occurrence);
        const ProbeRun run = runWithFault(place, occurrence, injected);
        SCOPED_TRACE(std::string(place.function) + " #" + std::to_string(occurrence));

        EXPECT_EQ(run.status, 1);
        expectOnlyTheFailureOf(run.standardError, place.function, injected);
        EXPECT_EQ(run.merged, run.standardOutput + run.standardError);
        // The lines written before the failure are those of a run without it, and no more.
        EXPECT_EQ(complete.standardOutput.compare(0, run.standardOutput.size(), run.standardOutput),
                  0);
        EXPECT_EQ(run.standardOutput.find("Accepted profiles="), std::string::npos);

        const Trace trace(run.trace);
        expectSoundTeardown(trace);
        const std::string failedCall = lastCallBeforeTeardown(trace);
        EXPECT_EQ(Trace::functionOf(failedCall), place.function);
        EXPECT_EQ(Trace::fieldOf(failedCall, "result"), std::to_string(injected));
        EXPECT_EQ(trace.count(place.function), occurrence);
    }
}

TEST_P(FaultSweep, EachQualifiedSuccessLetsTheRunGoOn) {
    const FaultPlace& place = GetParam();
    const ProbeRun complete = runWithoutFault(place);
    ASSERT_EQ(complete.status, 0);

    for (std::size_t occurrence = 1; occurrence <= place.expectedCalls; ++occurrence) {
        const ProbeRun run = runWithFault(place, occurrence, 1000 + static_cast<int>(occurrence));
        SCOPED_TRACE(std::string(place.function) + " #" + std::to_string(occurrence));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.standardOutput, complete.standardOutput);
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(run.trace.size(), complete.trace.size());
        expectSoundTeardown(Trace(run.trace));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRaisedCall, FaultSweep, testing::ValuesIn(faultPlaces),
                         [](const testing::TestParamInfo<FaultPlace>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
