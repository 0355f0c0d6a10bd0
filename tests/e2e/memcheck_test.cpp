// A representative set of runs under valgrind's memcheck: each mode and a failure in each phase,
// with no memory error and nothing definitely lost.

#include "e2e/expected_report.h"
#include "e2e/not_applicable.h"
#include "e2e/probe_process.h"
#include "e2e/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table: the command line and simulated-runtime scenario of a run, and the exit
// status the probe itself must give.
struct MemcheckRun {
    const char* name;
    std::vector<std::string> arguments;
    std::string scenario;
    int status;
    bool missingManifest = false;
};

// Must stay above memcheckRuns, whose rows copy it while both are initialised in order of
// definition.
const std::string everything = exampleRuntime + allCatalogExtensions();

// In a scenario, "fail CALL N RESULT" makes the Nth such call return RESULT: "fail xrCreateAction
// 10 -2" lets nine actions be made first, so the run ends with an action set still to destroy.
const MemcheckRun memcheckRuns[] = {
    {"full_run", {}, everything, 0},
    {"headset_only_run", {"--headset-only"}, everything, 0},
    {"headset_only_no_headset", {"--headset-only"}, everything + noHeadset, 2},
    {"nothing_accepted", {}, everything + "suggest * -22\n", 2},
    {"no_runtime", {}, "", 1, true},
    {"extension_list_grows", {}, everything + "extension-growth 2\n", 1},
    {"instance_creation_fails", {}, everything + "fail xrCreateInstance 1 -2\n", 1},
    {"instance_properties_fail", {}, everything + "fail xrGetInstanceProperties 1 -2\n", 1},
    {"system_properties_fail",
     {"--headset-only"},
     everything + "fail xrGetSystemProperties 1 -2\n",
     1},
    {"action_set_fails", {}, everything + "fail xrCreateActionSet 1 -2\n", 1},
    {"tenth_action_fails", {}, everything + "fail xrCreateAction 10 -2\n", 1},
    {"path_conversion_fails", {}, everything + "fail xrStringToPath 88 -21\n", 1},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// MemcheckRun; failures then show the row's name instead of raw bytes.
void PrintTo(const MemcheckRun& run, std::ostream* out) {
    *out << run.name;
}

// The entry "Memcheck." in not_applicable.h matches this name inside
// "RepresentativeRuns/Memcheck.", so rename both together.
class Memcheck : public testing::TestWithParam<MemcheckRun> {};

TEST_P(Memcheck, FindsNoErrorAndNoLeak) {
    SKIP_WHERE_NOT_APPLICABLE();
#if defined(XYLOQ_SANITIZE) || !defined(VALGRIND_PATH)
    GTEST_SKIP() << "needs valgrind and a build without sanitizers";
#else
    const MemcheckRun& memcheckRun = GetParam();
    ProbeInvocation invocation;
    invocation.arguments = memcheckRun.arguments;
    invocation.scenario = memcheckRun.scenario;
    invocation.missingManifest = memcheckRun.missingManifest;
    // Valgrind passes the probe's status through unless it counts an error; 99 is a status no row
    // expects, so errors cannot pass for a probe failure.
    invocation.wrapper = {VALGRIND_PATH,
                          "--tool=memcheck",
                          "--error-exitcode=99",
                          "--leak-check=full",
                          "--show-leak-kinds=definite",
                          "--errors-for-leak-kinds=definite",
                          "--suppressions=" VALGRIND_SUPPRESSIONS,
                          "--log-file={scratch}/wrapper.log"};
    const ProbeRun run = runProbeProcess(invocation);
    EXPECT_EQ(run.status, memcheckRun.status) << run.wrapperLog;
    EXPECT_NE(run.wrapperLog.find("ERROR SUMMARY: 0 errors"), std::string::npos) << run.wrapperLog;
    // Matches only a loss record, "are definitely lost in loss record"; the leak summary writes
    // "definitely lost:" even for zero bytes.
    EXPECT_EQ(run.wrapperLog.find("definitely lost in"), std::string::npos) << run.wrapperLog;
    expectSoundTeardown(Trace(run.trace));
#endif
}

INSTANTIATE_TEST_SUITE_P(RepresentativeRuns, Memcheck, testing::ValuesIn(memcheckRuns),
                         [](const testing::TestParamInfo<MemcheckRun>& info) {
                             // googletest accepts only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(info.param.name);
                         });

} // namespace
