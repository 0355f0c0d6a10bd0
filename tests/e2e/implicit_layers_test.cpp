// API layers as users' machines have them: implicit ones, installed by some tool and loaded into
// every OpenXR program unasked, sometimes broken; and explicit ones, loaded when named. The
// project's own test layer is installed where this platform's loader looks for layers
// (installed_layer.h holds what differs on Windows).

#include "e2e/expected_report.h"
#include "e2e/installed_layer.h"
#include "e2e/probe_process.h"
#include "e2e/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const std::string fullRun = runtimeLine + headsetFound + profileLine(touchProfile, 0) +
                            profileLine(indexProfile, -22) + profileLine(viveProfile, 0) +
                            profileLine(motionProfile, 0) + summaryLine(3);
const std::string exampleScenario =
    exampleRuntime + "suggest /interaction_profiles/valve/index_controller -22\n";

// A run of the probe with the layer's record in the run's scratch folder.
ProbeRun runWith(const std::vector<std::string>& arguments, const std::string& scenario,
                 Environment environment) {
    ProbeInvocation invocation;
    invocation.arguments = arguments;
    invocation.scenario = scenario;
    environment.emplace_back("XYLOQ_TEST_LAYER_LOG", "{scratch}/wrapper.log");
    invocation.environment = std::move(environment);
    return runProbeProcess(invocation);
}

Environment with(Environment environment, const std::string& name, const std::string& value) {
    environment.emplace_back(name, value);
    return environment;
}

void expectSameRun(const ProbeRun& run, const ProbeRun& without) {
    EXPECT_EQ(run.standardOutput, without.standardOutput);
    EXPECT_EQ(run.standardError, without.standardError);
    EXPECT_EQ(run.status, without.status);
    EXPECT_EQ(run.merged, without.merged);
    // The runtime received the same calls, and the probe's streams stood where they stood
    // without the layer at each of them.
    EXPECT_EQ(run.trace, without.trace);
}

const std::string negotiated =
    std::string("xrNegotiateLoaderApiLayerInterface layer=") + testLayerName + " result=0";

// A layer that passes every call through leaves no trace in the report, the status or what the
// runtime receives, wherever it is installed; and it was loaded and saw the probe's calls, where
// the loader reads the place at all.
TEST(ImplicitLayer, PassingThroughChangesNothing) {
    for (const LayerRegistration place : implicitPlaces()) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, std::vector<std::string>{"--headset-only"}}) {
            SCOPED_TRACE(nameOf(place) + " " + testing::PrintToString(arguments));
            const InstalledLayer none("", place);
            const ProbeRun without = runWith(arguments, exampleScenario, none.environment());
            const InstalledLayer layer(testLayerManifest(testLayerLibrary()), place);
            const ProbeRun run = runWith(arguments, exampleScenario, layer.environment());

            EXPECT_EQ(run.standardOutput, arguments.empty() ? fullRun : runtimeLine + headsetFound);
            expectSameRun(run, without);
            EXPECT_EQ(without.wrapperLog, "");
            const Trace passed(linesOf(run.wrapperLog));
            if (!loaderReads(place)) {
                EXPECT_EQ(run.wrapperLog, "");
                continue;
            }
            ASSERT_FALSE(passed.lines().empty());
            EXPECT_EQ(passed.lines().front(), negotiated);
            EXPECT_EQ(passed.count("xrSuggestInteractionProfileBindings"),
                      arguments.empty() ? 4u : 0u);
            EXPECT_EQ(passed.count("xrGetSystemProperties"), 1u);
            expectSoundTeardown(passed);
        }
    }
}

// An explicit layer, registered where the loader looks for explicit layers, loads when
// XR_ENABLE_API_LAYERS names it, and then passes the calls through as the implicit one does. Where
// the loader does not read the place, the layer named is not there, and the loader fails
// xrCreateInstance with -36 (XR_ERROR_API_LAYER_NOT_PRESENT).
TEST(ExplicitLayer, LoadsWhenNamedAndChangesNothing) {
    for (const LayerRegistration place : explicitPlaces()) {
        SCOPED_TRACE(nameOf(place));
        const InstalledLayer none("", place);
        const ProbeRun without = runWith({}, exampleScenario, none.environment());
        const InstalledLayer layer(testLayerManifest(testLayerLibrary()), place);
        const ProbeRun run = runWith({}, exampleScenario, layer.environment());
        if (!loaderReads(place)) {
            EXPECT_EQ(run.standardOutput, "");
            EXPECT_EQ(run.standardError, failureLine(-36));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.wrapperLog, "");
            EXPECT_EQ(Trace(run.trace).count("xrCreateInstance"), 0u);
            continue;
        }
        EXPECT_EQ(run.standardOutput, fullRun);
        expectSameRun(run, without);
        const Trace passed(linesOf(run.wrapperLog));
        ASSERT_FALSE(passed.lines().empty());
        EXPECT_EQ(passed.lines().front(), negotiated);
        expectSoundTeardown(passed);
    }
}

// XR_LOADER_DEBUG=info is how a user sees which layers load: the loader names each on standard
// output, among the report's lines, and names no layer that it skipped.
TEST(ImplicitLayer, LoaderDebugInfoNamesTheLoadedLayer) {
    const InstalledLayer layer(testLayerManifest(testLayerLibrary()), implicitPlaces().front());
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "disabled" : "loaded");
        ProbeInvocation invocation;
        invocation.arguments = {"--headset-only"};
        invocation.scenario = exampleScenario;
        invocation.loaderDiagnostics = true;
        invocation.environment = with(layer.environment(), "XR_LOADER_DEBUG", "info");
        if (disabled) {
            invocation.environment.emplace_back(testLayerDisable, "1");
        }
        const ProbeRun run = runProbeProcess(invocation);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.standardOutput.find(testLayerName) != std::string::npos, !disabled)
            << run.standardOutput;
        EXPECT_NE(run.standardOutput.find("OpenXR-Loader"), std::string::npos);
        EXPECT_NE(run.standardOutput.find(runtimeLine), std::string::npos);
    }
}

// The variable named by the manifest's disable_environment switches the layer off: a layer that
// would fail the run is then never loaded.
TEST(ImplicitLayer, DisableEnvironmentSkipsTheLayer) {
    for (const LayerRegistration place : implicitPlaces()) {
        if (!loaderReads(place)) {
            continue; // a layer that never loads shows nothing of the variable
        }
        SCOPED_TRACE(nameOf(place));
        const InstalledLayer none("", place);
        const ProbeRun without = runWith({}, exampleScenario, none.environment());
        const InstalledLayer layer(testLayerManifest(testLayerLibrary()), place);
        const Environment failing =
            with(layer.environment(), "XYLOQ_TEST_LAYER_FAIL", "xrCreateInstance 1 -6");
        const ProbeRun run = runWith({}, exampleScenario, with(failing, testLayerDisable, "1"));
        EXPECT_EQ(run.standardOutput, fullRun);
        expectSameRun(run, without);
        EXPECT_EQ(run.wrapperLog, "");
        // And without the variable, the same layer does fail the run.
        EXPECT_EQ(runWith({}, exampleScenario, failing).status, 1);
    }
}

// A layer that fails a call is, to the probe, the runtime failing it: a required call ends the
// run with the failure line and its result, status 1, and the teardown of what exists; a reported
// call is reported; an ignored one is ignored.
struct FailingLayerCase {
    std::string script; // XYLOQ_TEST_LAYER_FAIL
    std::vector<std::string> arguments;
    std::string expectedOutput;
    int expectedStatus;
    // Whether the runtime sees the whole teardown: not when the layer fails a destroy call, which
    // it then never passes on.
    bool runtimeTornDown = true;
};

std::string failingCaseName(const FailingLayerCase& c) {
    return c.script + " " + testing::PrintToString(c.arguments);
}

TEST(ImplicitLayer, FailingACallEndsTheRunAsTheRulesSay) {
    const FailingLayerCase cases[] = {
        {"xrCreateInstance 1 -6", {}, "", 1},
        {"xrCreateInstance 1 -2", {"--headset-only"}, "", 1},
        {"xrGetInstanceProperties 1 -2", {"--headset-only"}, "", 1},
        {"xrGetSystemProperties 1 -13",
         {"--headset-only"},
         runtimeLine + "Headset discovery result=0\n",
         1},
        {"xrGetSystem 1 -35", {"--headset-only"}, runtimeLine + headsetMissing, 2},
        {"xrCreateActionSet 1 -2", {}, runtimeLine + headsetFound, 1},
        {"xrCreateAction 10 -2", {}, runtimeLine + headsetFound, 1},
        {"xrStringToPath 1 -21", {}, runtimeLine + headsetFound, 1},
        {"xrSuggestInteractionProfileBindings 1 -22",
         {},
         runtimeLine + headsetFound + profileLine(touchProfile, -22) +
             profileLine(indexProfile, -22) + profileLine(viveProfile, 0) +
             profileLine(motionProfile, 0) + summaryLine(2),
         0},
        {"xrDestroyActionSet 1 -2", {}, fullRun, 0, false},
        {"xrDestroyInstance 1 -2", {"--headset-only"}, runtimeLine + headsetFound, 0, false},
    };
    const LayerRegistration place = implicitPlaces().front();
    const InstalledLayer layer(testLayerManifest(testLayerLibrary()), place);
    for (const FailingLayerCase& c : cases) {
        SCOPED_TRACE(failingCaseName(c));
        const ProbeRun run = runWith(c.arguments, exampleScenario,
                                     with(layer.environment(), "XYLOQ_TEST_LAYER_FAIL", c.script));
        const std::string failedWith = c.script.substr(c.script.rfind(' ') + 1);
        const std::string expectedError =
            c.expectedStatus == 1 ? failureLine(std::stoi(failedWith)) : "";
        EXPECT_EQ(run.standardOutput, c.expectedOutput);
        EXPECT_EQ(run.standardError, expectedError);
        EXPECT_EQ(run.status, c.expectedStatus);
        EXPECT_EQ(run.merged, c.expectedOutput + expectedError);

        // The layer failed the call itself, once, and the probe's teardown passed through it.
        const Trace passed(linesOf(run.wrapperLog));
        const std::string function = c.script.substr(0, c.script.find(' '));
        std::vector<std::string> scripted;
        for (const std::string& line : passed.lines()) {
            if (line.find(" scripted") != std::string::npos) {
                scripted.push_back(line);
            }
        }
        EXPECT_EQ(scripted,
                  std::vector<std::string>{function + " result=" + failedWith + " scripted"});
        expectSoundTeardown(passed);
        if (c.runtimeTornDown) {
            expectSoundTeardown(Trace(run.trace));
        }
    }
}

// Broken layers as machines have them: left behind by a tool that is gone, half written, or
// registered wrongly. What the loader does with each is pinned as observed; whatever it does, the
// probe's lines and status follow the probe's own rules.
enum class LoaderAnswer {
    SkipsTheLayer,    // the run is the run without the layer; the loader says why on standard error
    SkipsSilently,    // the same, and the loader says nothing
    FailsTheInstance, // xrCreateInstance fails with the result given: the probe's failure line
};

struct BrokenLayerCase {
    std::string name;
    std::string manifest;
    LoaderAnswer answer;
    int result = 0; // of xrCreateInstance, when the loader fails it
    std::string valueType = "REG_DWORD";
};

// A file where the layer's library should be that no loader can load.
std::filesystem::path notALibrary(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "not_a_library";
    writeFile(path, "not a library\n");
    return path;
}

std::vector<BrokenLayerCase> brokenLayerCases(const std::filesystem::path& folder) {
    std::vector<BrokenLayerCase> cases = {
        {"library missing", testLayerManifest(missingLayerLibrary()), LoaderAnswer::SkipsTheLayer},
        {"manifest cut short", testLayerManifest(testLayerLibrary()).substr(0, 40),
         LoaderAnswer::SkipsTheLayer},
        {"library not loadable", testLayerManifest(notALibrary(folder)),
         LoaderAnswer::FailsTheInstance, -32},
    };
#ifdef XYLOQ_UNDER_WINE
    cases.push_back({"registry value not a DWORD", testLayerManifest(testLayerLibrary()),
                     LoaderAnswer::SkipsSilently, 0, "REG_SZ"});
#endif
    return cases;
}

void expectLoaderLinesOnly(const std::string& standardError) {
    EXPECT_NE(standardError.find("OpenXR-Loader"), std::string::npos) << standardError;
    EXPECT_EQ(standardError.find("Probe failed"), std::string::npos) << standardError;
}

TEST(ImplicitLayer, BrokenLayersAsTheLoaderLeavesThem) {
    const LayerRegistration place = implicitPlaces().front();
    const InstalledLayer none("", place);
    const ProbeRun without = runWith({}, exampleScenario, none.environment());
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "broken-layers";
    std::filesystem::create_directories(folder);
    for (const BrokenLayerCase& c : brokenLayerCases(folder)) {
        SCOPED_TRACE(c.name);
        const InstalledLayer layer(c.manifest, place, c.valueType);
        // First with the loader's error lines silenced, as every other test runs.
        const ProbeRun run = runWith({}, exampleScenario, layer.environment());
        EXPECT_EQ(run.wrapperLog, "");
        ProbeInvocation invocation;
        invocation.scenario = exampleScenario;
        invocation.environment = layer.environment();
        invocation.loaderDiagnostics = true;
        const ProbeRun told = runProbeProcess(invocation);
        if (c.answer != LoaderAnswer::FailsTheInstance) {
            expectSameRun(run, without);
            EXPECT_EQ(told.standardOutput, fullRun);
            EXPECT_EQ(told.status, 0);
            if (c.answer == LoaderAnswer::SkipsTheLayer) {
                expectLoaderLinesOnly(told.standardError);
            } else {
                EXPECT_EQ(told.standardError, "");
            }
            EXPECT_EQ(told.merged, told.standardError + fullRun);
            continue;
        }
        const std::string failure = failureLine(c.result);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(run.standardError, failure);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.merged, failure);
        // The runtime never saw an instance, so nothing is destroyed.
        EXPECT_EQ(Trace(run.trace).count("xrCreateInstance"), 0u);
        expectSoundTeardown(Trace(run.trace));
        // The loader's lines come before the probe's failure line, which is the last.
        EXPECT_EQ(told.standardOutput, "");
        EXPECT_EQ(told.status, 1);
        ASSERT_GT(told.standardError.size(), failure.size());
        const std::size_t loaderLines = told.standardError.size() - failure.size();
        EXPECT_EQ(told.standardError.substr(loaderLines), failure);
        expectLoaderLinesOnly(told.standardError.substr(0, loaderLines));
        EXPECT_EQ(told.merged, told.standardError);
    }
}

} // namespace
