// The probe's calls as the Khronos API layers see them: the core validation layer finds nothing
// to object to, and api_dump records the same call sequence as the simulated runtime.

#include "e2e/expected_report.h"
#include "e2e/installed_layer.h"
#include "e2e/probe_process.h"
#include "e2e/trace.h"
#include "e2e/validation_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string everything = exampleRuntime + allCatalogExtensions();

TEST(CoreValidationLayer, HasNothingToSayAboutEitherMode) {
    const KhronosLayers khronosLayers;
    struct Case {
        std::vector<std::string> arguments;
        std::string scenario;
        std::string expectedOutput;
        int status;
    };
    const Case cases[] = {
        {{}, everything, runtimeLine + headsetFound + allProfileLines(0) + summaryLine(17), 0},
        {{"--headset-only"}, everything, runtimeLine + headsetFound, 0},
        {{},
         exampleRuntime + noHeadset + "suggest * -22\n",
         runtimeLine + headsetMissing + coreProfileLines(-22) + summaryLine(0),
         2},
    };
    for (const Case& c : cases) {
        ProbeInvocation invocation;
        invocation.arguments = c.arguments;
        invocation.scenario = c.scenario;
        // The layer reports on standard output, where any message would break the exact report.
        invocation.environment = {{"XR_ENABLE_API_LAYERS", "XR_APILAYER_LUNARG_core_validation"}};
        const ProbeRun run = runProbeProcess(invocation);
        SCOPED_TRACE(c.scenario);
        EXPECT_EQ(withoutLayerDebugLines(run.standardOutput), c.expectedOutput);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.standardError.find("VALID"), std::string::npos) << run.standardError;
        // The layer announces itself, which shows that it was loaded.
        EXPECT_NE(run.standardError.find("Core Validation"), std::string::npos);
    }
}

// The calls that api_dump records, by name, with the text of each path conversion.
std::vector<std::string> dumpedCalls(const std::string& dump) {
    std::vector<std::string> calls;
    std::istringstream lines(dump);
    const std::string callPrefix = "XrResult ";
    const std::string pathPrefix = "    const char* pathString = ";
    for (std::string line; std::getline(lines, line);) {
        // The layer built for Windows writes its file with Windows line ends.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(callPrefix, 0) == 0) {
            calls.push_back(line.substr(callPrefix.size()));
        } else if (line.rfind(pathPrefix, 0) == 0) {
            calls.back() += " " + line.substr(pathPrefix.size());
        }
    }
    return calls;
}

// The same from the simulated runtime's trace, less what the loader and the layer themselves
// ask of the runtime.
std::vector<std::string> tracedCalls(const Trace& trace) {
    std::vector<std::string> calls;
    for (const std::string& line : trace.lines()) {
        const std::string function = Trace::functionOf(line);
        if (function == "xrStringToPath") {
            const std::string path = Trace::fieldOf(line, "path");
            calls.push_back(function + " " + path.substr(1, path.size() - 2));
        } else if (function != "xrNegotiateLoaderRuntimeInterface" &&
                   function != "xrEnumerateInstanceExtensionProperties" &&
                   function.find("ToString") == std::string::npos) {
            calls.push_back(function);
        }
    }
    return calls;
}

TEST(ApiDumpLayer, RecordsTheCallSequenceOfTheRuntimeTrace) {
    const KhronosLayers khronosLayers;
    ProbeInvocation invocation;
    invocation.scenario = everything;
    invocation.environment = {{"XR_ENABLE_API_LAYERS", "XR_APILAYER_LUNARG_api_dump"},
                              {"XR_API_DUMP_EXPORT_TYPE", "text"},
                              {"XR_API_DUMP_FILE_NAME", "{scratch}/wrapper.log"}};
    const ProbeRun run = runProbeProcess(invocation);
    ASSERT_EQ(run.status, 0) << run.standardError;

    std::vector<std::string> dumped = dumpedCalls(run.wrapperLog);
    dumped.erase(std::remove(dumped.begin(), dumped.end(), "xrGetInstanceProcAddr"), dumped.end());
    const std::vector<std::string> traced = tracedCalls(Trace(run.trace));
    EXPECT_EQ(traced.size(), 1u + 1 + 1 + 1 + 1 + 29 + 349 + 17 + 1 + 1);
    EXPECT_EQ(dumped, traced);
}

} // namespace
