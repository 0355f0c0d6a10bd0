// The probe end to end: a real process, the real OpenXR loader, the simulated runtime.

#include "bindings/profile_catalog.h"
#include "e2e/expected_report.h"
#include "e2e/not_applicable.h"
#include "e2e/probe_process.h"
#include "e2e/trace.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the simulated runtime and the allocation counter can see of a Linux process only: how much
// of the output had reached a pipe at each call (on Windows it measures files), and the probe's
// own heap blocks. The sanitizers own operator new, and the portable executable carries its own
// libstdc++, so the counter cannot take the place of operator new there.
#ifdef XYLOQ_UNDER_WINE
constexpr bool pipesMeasured = false; // the Windows build measures files only
#else
constexpr bool pipesMeasured = true;
#endif

#if defined(XYLOQ_UNDER_WINE) || defined(XYLOQ_SANITIZE) || defined(XYLOQ_PORTABLE_DOWNLOAD)
constexpr bool allocationsWatched = false;
#else
constexpr bool allocationsWatched = true;
#endif

// The extensions that catalog entries require, each once, in catalog order.
std::vector<std::string> catalogExtensions() {
    std::vector<std::string> extensions;
    for (const ControllerProfile& profile : profileCatalog()) {
        const std::string extension = profile.requiredExtension;
        if (!extension.empty() &&
            std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
            extensions.push_back(extension);
        }
    }
    return extensions;
}

std::string catalogExtensionsInOrder() {
    std::string list;
    for (const std::string& extension : catalogExtensions()) {
        list += (list.empty() ? "" : ",") + extension;
    }
    return list;
}

// The bindings of a catalog entry as the runtime records them: action index, then path.
std::string recordedBindings(const ControllerProfile& profile) {
    std::string text;
    for (const ProfileBinding& binding : profile.bindings) {
        text += (text.empty() ? "" : ",") + std::to_string(binding.slot) + ":" + binding.path;
    }
    return text;
}

// Extensions that no catalog entry requires.
std::string manyExtensions(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "extension XR_SIM_unrelated_" + std::to_string(i) + "\n";
    }
    return lines;
}

const std::string fullRunWithHeadset = runtimeLine + headsetFound;

// The profile lines of a runtime that offers every catalog extension and accepts every profile
// but one, which it answers with the given result.
std::string allProfileLinesBut(const std::string& profilePath, int result) {
    std::string lines;
    for (const ControllerProfile& profile : profileCatalog()) {
        lines += profileLine(profile.profilePath, profile.profilePath == profilePath ? result : 0);
    }
    return lines;
}

// How the probe introduces itself to the runtime, the same in every run that creates an
// instance: the runtime may key settings on any of it.
void expectProbeIdentity(const Trace& trace) {
    const std::string creation = trace.lastOf("xrCreateInstance");
    if (creation.empty()) {
        return;
    }
    EXPECT_NE(creation.find(" application=\"XYLOQ compatibility probe\" "), std::string::npos)
        << creation;
    EXPECT_EQ(Trace::fieldOf(creation, "flags"), "0");
    EXPECT_EQ(Trace::fieldOf(creation, "applicationVersion"), "0");
    EXPECT_EQ(Trace::fieldOf(creation, "engine"), "zero");
    EXPECT_EQ(Trace::fieldOf(creation, "engineVersion"), "0");
    // 1.0.0, whatever version the headers were at.
    EXPECT_EQ(Trace::fieldOf(creation, "apiVersion"), "281474976710656");
    EXPECT_EQ(Trace::fieldOf(creation, "layers"), "0");
    EXPECT_EQ(Trace::fieldOf(creation, "layerNames"), "null");
    // The array of extension names is there exactly when it has names in it.
    EXPECT_EQ(Trace::fieldOf(creation, "extensionNames"),
              Trace::fieldOf(creation, "extensions") == "[]" ? "null" : "set");
}

// The locales the probe's report must not notice.
enum class Locale {
    C,
    Grouping, // en_US.UTF-8, built for the test: digits in groups of three
    Missing,  // a name that no locale has
};

struct Scenario {
    std::string name;
    std::vector<std::string> arguments;
    std::string runtimeScenario;
    std::string expectedOutput;
    std::string expectedError;
    int expectedStatus;
    std::function<void(const Trace&)> checkTrace;
    bool missingManifest = false;
    Locale locale = Locale::C; // of LANG and LC_ALL
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

const std::vector<Scenario> listedScenarios = {
    // The worked examples.
    {"example_1_full_run_core_profiles",
     {},
     exampleRuntime + "suggest /interaction_profiles/valve/index_controller -22\n",
     fullRunWithHeadset + profileLine(touchProfile, 0) + profileLine(indexProfile, -22) +
         profileLine(viveProfile, 0) + profileLine(motionProfile, 0) + summaryLine(3),
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[]");
         EXPECT_EQ(trace.count("xrSuggestInteractionProfileBindings"), 4u);
         // Each slot's action, in slot order: its names and its type, for one hand or both.
         const std::vector<std::string> actions = trace.calls("xrCreateAction");
         ASSERT_EQ(actions.size(), 29u);
         const int slotTypes[29] = {1, 1, 1,   1,   1, 1, 2, 2, 1, 3, 3, 2, 2, 4, 4,
                                    4, 4, 100, 100, 1, 1, 3, 3, 1, 1, 1, 1, 2, 2};
         for (std::size_t slot = 0; slot < actions.size(); ++slot) {
             const std::string number = std::to_string(slot);
             EXPECT_NE(actions[slot].find(" name=\"action_" + number + "\" localized=\"Action " +
                                          number + "\" actionType=" +
                                          std::to_string(slotTypes[slot]) + " subactionPaths=0 "),
                       std::string::npos)
                 << actions[slot];
         }
         EXPECT_NE(trace.lastOf("xrCreateActionSet")
                       .find(" name=\"compatibility\" localized=\"XYLOQ compatibility\" "
                             "priority=0 "),
                   std::string::npos);
     }},
    {"example_2_headset_only_found",
     {"--headset-only"},
     exampleRuntime,
     fullRunWithHeadset,
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.count("xrCreateActionSet"), 0u);
         EXPECT_EQ(trace.count("xrStringToPath"), 0u);
     }},
    {"example_3_headset_only_unavailable",
     {"--headset-only"},
     exampleRuntime + noHeadset,
     runtimeLine + headsetMissing,
     "",
     2,
     [](const Trace& trace) { EXPECT_EQ(trace.count("xrGetSystemProperties"), 0u); }},
    {"example_4_no_runtime_full", {}, "", "", failureLine(-51), 1, nullptr, true},
    {"example_4_no_runtime_headset_only",
     {"--headset-only"},
     "",
     "",
     failureLine(-51),
     1,
     nullptr,
     true},
    {"example_5_tenth_action_fails",
     {},
     exampleRuntime + "fail xrCreateAction 10 -2\n",
     fullRunWithHeadset,
     failureLine(-2),
     1,
     [](const Trace& trace) {
         EXPECT_EQ(trace.count("xrCreateAction"), 10u);
         EXPECT_EQ(trace.count("xrStringToPath"), 0u);
         EXPECT_EQ(trace.count("xrDestroyActionSet"), 1u);
     }},

    // Headset discovery.
    {"headset_positive_code_counts_as_found",
     {"--headset-only"},
     exampleRuntime + "system-result 7\n",
     runtimeLine + "Headset discovery result=7\nHeadset: Example Headset\n",
     "",
     0,
     [](const Trace& trace) { EXPECT_EQ(trace.count("xrGetSystemProperties"), 1u); }},
    {"headset_only_system_properties_fail",
     {"--headset-only"},
     exampleRuntime + "fail xrGetSystemProperties 1 -2\n",
     runtimeLine + "Headset discovery result=0\n",
     failureLine(-2),
     1,
     nullptr},
    {"full_system_properties_fail",
     {},
     exampleRuntime + "fail xrGetSystemProperties 1 -13\n",
     runtimeLine + "Headset discovery result=0\n",
     failureLine(-13),
     1,
     [](const Trace& trace) { EXPECT_EQ(trace.count("xrCreateActionSet"), 0u); }},
    {"full_without_headset_still_probes",
     {},
     exampleRuntime + noHeadset,
     runtimeLine + headsetMissing + coreProfileLines(0) + summaryLine(4),
     "",
     0,
     [](const Trace& trace) { EXPECT_EQ(trace.count("xrCreateAction"), 29u); }},
    {"full_without_headset_nothing_accepted",
     {},
     exampleRuntime + noHeadset + "suggest * -22\n",
     runtimeLine + headsetMissing + coreProfileLines(-22) + summaryLine(0),
     "",
     2,
     nullptr},
    {"empty_system_name",
     {"--headset-only"},
     "system-name\n",
     "Runtime: Simulated Runtime version=281474976710656\nHeadset discovery result=0\nHeadset: \n",
     "",
     0,
     nullptr},
    {"names_with_blanks_and_utf8_unchanged",
     {"--headset-only"},
     "runtime-name  Runtime \xc3\x9c\xe2\x82\xac tab\\x09end \nruntime-version "
     "281479271677995\nsystem-name \xe2\x80\x9cHeadset\xe2\x80\x9d  \n",
     "Runtime:  Runtime \xc3\x9c\xe2\x82\xac tab\tend  version=281479271677995\n"
     "Headset discovery result=0\nHeadset: \xe2\x80\x9cHeadset\xe2\x80\x9d  \n",
     "",
     0,
     nullptr},
    {"names_filling_their_fields_without_nul",
     {"--headset-only"},
     "runtime-name " + std::string(130, 'r') + "\nsystem-name " + std::string(260, 's') + "\n",
     "Runtime: " + std::string(128, 'r') + " version=281474976710656\n" +
         "Headset discovery result=0\nHeadset: " + std::string(256, 's') + "\n",
     "",
     0,
     nullptr},

    // Runtimes that stretch the contract.
    {"ten_thousand_extensions",
     {},
     exampleRuntime + manyExtensions(10000) + "extension XR_BD_controller_interaction\n",
     fullRunWithHeadset + coreProfileLines(0) +
         profileLine("/interaction_profiles/bytedance/pico_neo3_controller", 0) +
         profileLine("/interaction_profiles/bytedance/pico4_controller", 0) + summaryLine(6),
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[XR_BD_controller_interaction]");
     }},
    {"largest_version_and_control_bytes",
     {"--headset-only"},
     "runtime-name a\\x01b\\x1b[31mc\\x7f\\xff\\x0a\\x0dz\nruntime-version 18446744073709551615\n"
     "system-name \\x09\\x0a\n",
     "Runtime: a\x01"
     "b\x1b[31mc\x7f\xff\n\rz version=18446744073709551615\n"
     "Headset discovery result=0\nHeadset: \t\n\n",
     "",
     0,
     nullptr},
    {"extension_names_that_only_look_alike",
     {},
     exampleRuntime + "extension XR_KHR_generic_controller \nextension  XR_KHR_generic_controller\n"
                      "extension XR_KHR_generic_controller\\x0a\nextension \xc3\x9cXR_FB\n"
                      "extension XR_KHR_generic_controllerXR_FB_touch_controller_pro\n",
     fullRunWithHeadset + coreProfileLines(0) + summaryLine(4),
     "",
     0,
     [](const Trace& trace) { EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[]"); }},

    // A record whose name is a catalog extension's, then its NUL, then other bytes: offered, as
    // the name ends at its NUL (found by a generated behaviour).
    {"extension_name_then_other_bytes_after_its_nul",
     {},
     exampleRuntime + "extension XR_KHR_generic_controller\\x00junk\n",
     fullRunWithHeadset + coreProfileLines(0) +
         profileLine("/interaction_profiles/khr/generic_controller", 0) + summaryLine(5),
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[XR_KHR_generic_controller]");
     }},

    // Failures before and inside instance creation destroy nothing.
    {"instance_creation_fails",
     {},
     exampleRuntime + "fail xrCreateInstance 1 -2\n",
     "",
     failureLine(-2),
     1,
     [](const Trace& trace) { EXPECT_EQ(trace.count("xrGetInstanceProperties"), 0u); }},
    {"negotiation_refused", {}, "negotiate-result -3\n", "", failureLine(-51), 1, nullptr},
    {"extension_list_grows_between_calls",
     {},
     "extension-growth 1\n",
     "",
     failureLine(-11),
     1,
     [](const Trace& trace) { EXPECT_EQ(trace.count("xrCreateInstance"), 0u); }},
    {"extension_list_shrinks_between_calls",
     {},
     exampleRuntime +
         "extension XR_BD_controller_interaction\nextension XR_KHR_generic_controller\n"
         "extension-growth -1\n",
     fullRunWithHeadset + coreProfileLines(0) + summaryLine(4),
     "",
     0,
     [](const Trace& trace) { EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[]"); }},
    {"instance_properties_fail",
     {"--headset-only"},
     exampleRuntime + "fail xrGetInstanceProperties 1 -7\n",
     "",
     failureLine(-7),
     1,
     [](const Trace& trace) { EXPECT_EQ(trace.count("xrGetSystem"), 0u); }},

    // Failures while the actions are created.
    {"action_set_creation_fails",
     {},
     exampleRuntime + "fail xrCreateActionSet 1 -2\n",
     fullRunWithHeadset,
     failureLine(-2),
     1,
     [](const Trace& trace) {
         EXPECT_EQ(trace.count("xrCreateAction"), 0u);
         EXPECT_EQ(trace.count("xrDestroyActionSet"), 0u);
         EXPECT_EQ(trace.count("xrDestroyInstance"), 1u);
     }},
    {"twenty_first_action_fails",
     {},
     exampleRuntime + "fail xrCreateAction 21 -1\n",
     fullRunWithHeadset,
     failureLine(-1),
     1,
     [](const Trace& trace) {
         EXPECT_EQ(trace.count("xrCreateAction"), 21u);
         EXPECT_EQ(trace.count("xrDestroyActionSet"), 1u);
     }},

    // The binding probe.
    {"path_conversion_fails_in_fifth_probed_entry",
     {},
     exampleRuntime + allCatalogExtensions() + "fail xrStringToPath 88 -21\n",
     fullRunWithHeadset + coreProfileLines(0),
     failureLine(-21),
     1,
     [](const Trace& trace) {
         EXPECT_EQ(trace.count("xrStringToPath"), 88u);
         EXPECT_EQ(trace.count("xrSuggestInteractionProfileBindings"), 4u);
     }},
    {"profile_path_conversion_fails",
     {},
     exampleRuntime + "fail xrStringToPath 20 -21\n",
     fullRunWithHeadset,
     failureLine(-21),
     1,
     [](const Trace& trace) {
         EXPECT_EQ(Trace::fieldOf(trace.lastOf("xrStringToPath"), "path"),
                   "\"" + std::string(touchProfile) + "\"");
         EXPECT_EQ(trace.count("xrSuggestInteractionProfileBindings"), 0u);
     }},
    {"every_suggestion_rejected",
     {},
     exampleRuntime + allCatalogExtensions() + "suggest * -22\n",
     fullRunWithHeadset + allProfileLines(-22) + summaryLine(0),
     "",
     2,
     nullptr},
    {"positive_suggestion_result_counts",
     {},
     exampleRuntime + "suggest * -22\nsuggest /interaction_profiles/htc/vive_controller 5\n",
     fullRunWithHeadset + profileLine(touchProfile, -22) + profileLine(indexProfile, -22) +
         profileLine(viveProfile, 5) + profileLine(motionProfile, -22) + summaryLine(1),
     "",
     0,
     nullptr},
    {"failed_suggestions_never_count",
     {},
     exampleRuntime + "suggest " + touchProfile + " -2\nsuggest " + indexProfile + " -19\n" +
         "suggest " + viveProfile + " -12\n",
     fullRunWithHeadset + profileLine(touchProfile, -2) + profileLine(indexProfile, -19) +
         profileLine(viveProfile, -12) + profileLine(motionProfile, 0) + summaryLine(1),
     "",
     0,
     nullptr},
    {"no_suggestion_accepted_whatever_the_failure",
     {},
     exampleRuntime + "suggest * -2\nsuggest " + indexProfile + " -19\n" + "suggest " +
         motionProfile + " -12\n",
     fullRunWithHeadset + profileLine(touchProfile, -2) + profileLine(indexProfile, -19) +
         profileLine(viveProfile, -2) + profileLine(motionProfile, -12) + summaryLine(0),
     "",
     2,
     nullptr},
    {"pair_sharing_one_extension",
     {},
     exampleRuntime + "extension XR_BD_controller_interaction\n",
     fullRunWithHeadset + coreProfileLines(0) +
         profileLine("/interaction_profiles/bytedance/pico_neo3_controller", 0) +
         profileLine("/interaction_profiles/bytedance/pico4_controller", 0) + summaryLine(6),
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[XR_BD_controller_interaction]");
     }},
    {"duplicate_and_prefix_only_extension_names",
     {},
     exampleRuntime + "extension XR_KHR_generic_controller\nextension XR_BD_controller\n"
                      "extension XR_META_touch_controller_plus_v2\nextension "
                      "xr_khr_generic_controller\nextension XR_KHR_generic_controller\n",
     fullRunWithHeadset + coreProfileLines(0) +
         profileLine("/interaction_profiles/khr/generic_controller", 0) + summaryLine(5),
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[XR_KHR_generic_controller]");
     }},
    {"all_catalog_extensions_offered",
     {},
     exampleRuntime + allCatalogExtensions(),
     fullRunWithHeadset + allProfileLines(0) + summaryLine(17),
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.field("xrCreateInstance", "extensions"),
                   "[" + catalogExtensionsInOrder() + "]");
         // Every path converted anew, an entry's bindings in its list's order, then its profile.
         std::vector<std::string> conversions;
         for (const ControllerProfile& profile : profileCatalog()) {
             for (const ProfileBinding& binding : profile.bindings) {
                 conversions.push_back("\"" + std::string(binding.path) + "\"");
             }
             conversions.push_back("\"" + std::string(profile.profilePath) + "\"");
         }
         std::vector<std::string> converted;
         for (const std::string& call : trace.calls("xrStringToPath")) {
             converted.push_back(Trace::fieldOf(call, "path"));
         }
         EXPECT_EQ(converted, conversions);
         EXPECT_EQ(converted.size(), 349u);
         const std::vector<std::string> suggestions =
             trace.calls("xrSuggestInteractionProfileBindings");
         ASSERT_EQ(suggestions.size(), 17u);
         for (std::size_t i = 0; i < suggestions.size(); ++i) {
             const ControllerProfile& profile = profileCatalog()[i];
             EXPECT_EQ(Trace::fieldOf(suggestions[i], "profile"), profile.profilePath);
             EXPECT_EQ(Trace::fieldOf(suggestions[i], "bindings"), recordedBindings(profile));
         }
     }},

    {"headset_only_enables_what_a_full_run_enables",
     {"--headset-only"},
     exampleRuntime + allCatalogExtensions(),
     fullRunWithHeadset,
     "",
     0,
     [](const Trace& trace) {
         EXPECT_EQ(trace.field("xrCreateInstance", "extensions"),
                   "[" + catalogExtensionsInOrder() + "]");
     }},

    // Numbers that a locale would write in groups: the packed version, results of extensions,
    // ten or more accepted profiles.
    {"extension_result_in_a_profile_line",
     {},
     exampleRuntime + allCatalogExtensions() +
         "suggest /interaction_profiles/bytedance/pico4_controller -1000710001\n",
     fullRunWithHeadset +
         allProfileLinesBut("/interaction_profiles/bytedance/pico4_controller", -1000710001) +
         summaryLine(16),
     "",
     0,
     nullptr},
    {"extension_result_ends_the_run",
     {},
     exampleRuntime + allCatalogExtensions() + "fail xrStringToPath 88 -1000710000\n",
     fullRunWithHeadset + coreProfileLines(0),
     failureLine(-1000710000),
     1,
     nullptr},

    // Qualified successes and failing teardown change nothing.
    {"positive_results_of_required_calls_continue",
     {},
     exampleRuntime + "fail xrCreateInstance 1 4\nfail xrGetInstanceProperties 1 3\n"
                      "fail xrGetSystemProperties 1 3\nfail xrCreateActionSet 1 3\n"
                      "fail xrCreateAction 29 3\nfail xrStringToPath 1 3\n",
     fullRunWithHeadset + coreProfileLines(0) + summaryLine(4),
     "",
     0,
     nullptr},
    {"failing_destroy_calls_change_nothing",
     {},
     exampleRuntime + "fail xrDestroyActionSet 1 -2\nfail xrDestroyInstance 1 -2\n",
     fullRunWithHeadset + coreProfileLines(0) + summaryLine(4),
     "",
     0,
     nullptr},
};

// Any negative result of xrGetSystem means no headset, not only the usual -35: no properties are
// asked for, no headset line is written, and the binding probe still runs in a full run.
std::vector<Scenario> withDiscoveryFailures(std::vector<Scenario> rows) {
    for (const int result : {-1, -2, -12, -13, -34}) {
        const std::string scenario =
            exampleRuntime + "system-result " + std::to_string(result) + "\n";
        const std::string discoveryLine =
            "Headset discovery result=" + std::to_string(result) + "\n";
        const auto noPropertiesAsked = [](const Trace& trace) {
            EXPECT_EQ(trace.count("xrGetSystemProperties"), 0u);
        };
        rows.push_back({"headset_only_system_result_" + std::to_string(-result),
                        {"--headset-only"},
                        scenario,
                        runtimeLine + discoveryLine,
                        "",
                        2,
                        noPropertiesAsked});
        rows.push_back({"full_system_result_" + std::to_string(-result),
                        {},
                        scenario,
                        runtimeLine + discoveryLine + coreProfileLines(0) + summaryLine(4),
                        "",
                        0,
                        noPropertiesAsked});
    }
    return rows;
}

// Every refusal that OpenXR names for xrCreateInstance ends the run there, in both modes: the
// failure line with that result and nothing else, one creation call and no call after it (no
// second try, which would meet the same refusal, and no teardown of what the failed call wrote
// into its output, as a runtime may).
// And a failing xrGetSystem that writes a system id all the same, scripted either way, still
// means no headset: no properties are asked for.
std::vector<Scenario> withRefusals(std::vector<Scenario> rows) {
    // Validation, runtime failure, out of memory, API version unsupported, initialization
    // failed, extension not present, limit reached, API layer not present, name invalid, runtime
    // unavailable, extension dependency not enabled (OpenXR 1.1).
    for (const int result : {-1, -2, -3, -4, -6, -9, -10, -36, -45, -51, -1000710001}) {
        for (const bool headsetOnly : {false, true}) {
            rows.push_back({std::string(headsetOnly ? "headset_only" : "full") +
                                "_instance_refused_" + std::to_string(-result),
                            headsetOnly ? std::vector<std::string>{"--headset-only"}
                                        : std::vector<std::string>{},
                            exampleRuntime + allCatalogExtensions() +
                                "failed-create-writes-handle\n" + "fail xrCreateInstance 1 " +
                                std::to_string(result) + "\n" + "fail xrCreateInstance 2 " +
                                std::to_string(result) + "\n",
                            "", failureLine(result), 1, [result](const Trace& trace) {
                                EXPECT_EQ(trace.count("xrCreateInstance"), 1u);
                                ASSERT_FALSE(trace.lines().empty());
                                const std::string& last = trace.lines().back();
                                EXPECT_EQ(Trace::functionOf(last), "xrCreateInstance") << last;
                                EXPECT_EQ(Trace::fieldOf(last, "result"), std::to_string(result));
                            }});
        }
    }
    for (const auto& [number, failing] :
         {std::pair<std::string, std::string>{"35", "system-result -35\n"},
          {"13", "fail xrGetSystem 1 -13\n"}}) {
        const std::string scenario = exampleRuntime + "failed-get-system-writes-id\n" + failing;
        const std::string discoveryLine = "Headset discovery result=-" + number + "\n";
        const auto noPropertiesAsked = [](const Trace& trace) {
            EXPECT_EQ(trace.count("xrGetSystemProperties"), 0u);
        };
        rows.push_back({"headset_only_failing_system_writes_id_" + number,
                        {"--headset-only"},
                        scenario,
                        runtimeLine + discoveryLine,
                        "",
                        2,
                        noPropertiesAsked});
        rows.push_back({"full_failing_system_writes_id_" + number,
                        {},
                        scenario,
                        runtimeLine + discoveryLine + coreProfileLines(0) + summaryLine(4),
                        "",
                        0,
                        noPropertiesAsked});
    }
    return rows;
}

// What a full run must write and enable against a runtime that lists the extensions given, in
// that order, finds a headset and answers every suggestion with one result: a profile line for
// each entry that needs no extension or one that is listed; the listed catalog extensions
// enabled once each, in catalog order.
Scenario fullRunAgainst(const std::string& name, const std::vector<std::string>& listed,
                        int suggestResult) {
    std::string scenario = exampleRuntime + "suggest * " + std::to_string(suggestResult) + "\n";
    for (const std::string& extension : listed) {
        scenario += "extension " + extension + "\n";
    }
    std::string lines;
    unsigned accepted = 0;
    for (const ControllerProfile& profile : profileCatalog()) {
        const std::string extension = profile.requiredExtension;
        if (extension.empty() ||
            std::find(listed.begin(), listed.end(), extension) != listed.end()) {
            lines += profileLine(profile.profilePath, suggestResult);
            accepted += suggestResult >= 0 ? 1 : 0;
        }
    }
    std::string enabled;
    for (const std::string& extension : catalogExtensions()) {
        if (std::find(listed.begin(), listed.end(), extension) != listed.end()) {
            enabled += (enabled.empty() ? "" : ",") + extension;
        }
    }
    return {name,
            {},
            scenario,
            fullRunWithHeadset + lines + summaryLine(accepted),
            "",
            accepted > 0 ? 0 : 2,
            [enabled](const Trace& trace) {
                EXPECT_EQ(trace.field("xrCreateInstance", "extensions"), "[" + enabled + "]");
            }};
}

// The shapes of what a runtime hands back, one table: its extension list (empty, one, many,
// repeated, a catalog entry first, in the middle or last, in reverse catalog order, odd names,
// each with and without the loader's own extension listed by the runtime too), its two names
// (empty, one byte, the field's size less one, bytes above 0x7f), and its results (negative,
// zero, positive and the extremes of 32 bits).
std::vector<Scenario> withRuntimeShapes(std::vector<Scenario> rows) {
    const std::vector<std::string> catalog = catalogExtensions();
    const std::string& lastEntry = catalog.back();
    std::vector<std::string> unrelated;
    for (int i = 0; i < 6; ++i) {
        unrelated.push_back("XR_SIM_unrelated_" + std::to_string(i));
    }
    std::vector<std::string> repeated = catalog;
    repeated.insert(repeated.end(), catalog.begin(), catalog.end());
    std::vector<std::string> many = unrelated;
    many.insert(many.begin() + 3, catalog.begin(), catalog.end());
    const auto placed = [&unrelated, &lastEntry](std::size_t position) {
        std::vector<std::string> list = unrelated;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), lastEntry);
        return list;
    };
    // An empty name, one byte above 0x7f, and a name one byte short of its field.
    const std::vector<std::string> oddNames = {
        "", "\\xe9", std::string(XR_MAX_EXTENSION_NAME_SIZE - 2, 'X') + "\\xff"};
    std::vector<std::string> odd = oddNames;
    odd.push_back(lastEntry);
    const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        {"empty", {}},
        {"one", {catalog.front()}},
        {"many", many},
        {"repeated", repeated},
        {"entry_first", placed(0)},
        {"entry_in_the_middle", placed(unrelated.size() / 2)},
        {"entry_last", placed(unrelated.size())},
        {"reverse_catalog_order", {catalog.rbegin(), catalog.rend()}},
        {"odd_names", odd},
    };
    for (const auto& [shape, list] : lists) {
        rows.push_back(fullRunAgainst("extensions_" + shape, list, 0));
        std::vector<std::string> withLoaderOwn = {"XR_EXT_debug_utils"};
        withLoaderOwn.insert(withLoaderOwn.end(), list.begin(), list.end());
        rows.push_back(
            fullRunAgainst("extensions_" + shape + "_and_the_loaders_own", withLoaderOwn, 0));
        // A headset-only run enables what a full run enables, from the same odd lists.
        if (shape == "odd_names" || shape == "repeated") {
            Scenario headsetOnly = fullRunAgainst("headset_only_extensions_" + shape, list, 0);
            headsetOnly.arguments = {"--headset-only"};
            headsetOnly.expectedOutput = fullRunWithHeadset;
            headsetOnly.expectedStatus = 0;
            rows.push_back(headsetOnly);
        }
    }

    // Names: written as scenario text, and as the report must show them.
    struct Text {
        const char* shape;
        std::string scenario;
        std::string shown;
    };
    const auto highBytes = [](std::size_t length) {
        std::string text;
        while (text.size() < length) {
            text += text.size() % 3 == 0 ? '\xc3' : text.size() % 3 == 1 ? '\x9c' : 'A';
        }
        return text;
    };
    for (const auto& [field, size] :
         {std::pair<std::string, std::size_t>{"runtime-name", XR_MAX_RUNTIME_NAME_SIZE},
          {"system-name", XR_MAX_SYSTEM_NAME_SIZE}}) {
        const Text texts[] = {{"empty", "", ""},
                              {"one_byte", "\\xe9", "\xe9"},
                              {"one_short_of_its_field", highBytes(size - 1), highBytes(size - 1)}};
        for (const Text& text : texts) {
            const bool runtime = field == "runtime-name";
            std::string name = field + "_" + text.shape;
            std::replace(name.begin(), name.end(), '-', '_');
            rows.push_back(
                {name,
                 {"--headset-only"},
                 exampleRuntime + field + " " + text.scenario + "\n",
                 (runtime ? "Runtime: " + text.shown + " version=281474976710693\n" : runtimeLine) +
                     "Headset discovery result=0\nHeadset: " +
                     (runtime ? "Example Headset" : text.shown) + "\n",
                 "",
                 0,
                 nullptr});
        }
    }

    // Results either side of zero and at the extremes of 32 bits: a suggestion's counts when it
    // is not negative; xrGetSystem's finds a headset when it is not negative (the usual negative
    // ones are rows of their own); a required call's ends the run when it is negative.
    const int32_t lowest = std::numeric_limits<int32_t>::min();
    const int32_t highest = std::numeric_limits<int32_t>::max();
    const auto shapeOf = [](int32_t result) {
        return result < 0 ? "minus_" + std::to_string(-static_cast<int64_t>(result))
                          : std::to_string(result);
    };
    for (const int32_t result : {lowest, -1, 1, highest}) {
        rows.push_back(fullRunAgainst("suggestion_result_" + shapeOf(result), catalog, result));
    }
    for (const int32_t result : {lowest, highest}) {
        const std::string number = std::to_string(result);
        const bool found = result >= 0;
        rows.push_back({"headset_only_system_result_" + shapeOf(result),
                        {"--headset-only"},
                        exampleRuntime + "system-result " + number + "\n",
                        runtimeLine + "Headset discovery result=" + number + "\n" +
                            (found ? "Headset: Example Headset\n" : ""),
                        "",
                        found ? 0 : 2,
                        nullptr});
        rows.push_back({"instance_properties_result_" + shapeOf(result),
                        {"--headset-only"},
                        exampleRuntime + "fail xrGetInstanceProperties 1 " + number + "\n",
                        found ? fullRunWithHeadset : "",
                        found ? "" : failureLine(result),
                        found ? 0 : 1,
                        nullptr});
    }
    return rows;
}

// A row of the table by its name; a name that no row has is a mistake in the tests.
const Scenario& rowNamed(const std::vector<Scenario>& rows, const char* name) {
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&name](const Scenario& listed) { return listed.name == name; });
    if (row == rows.end()) {
        throw std::logic_error(std::string("no scenario row named ") + name);
    }
    return *row;
}

// The user's locale changes nothing: the rows with numbers that a locale would group run again
// under a locale that groups them and under one that does not exist, with the same expectations.
std::vector<Scenario> withForeignLocales(std::vector<Scenario> rows) {
    for (const char* name : {"example_2_headset_only_found", "extension_result_in_a_profile_line",
                             "extension_result_ends_the_run"}) {
        Scenario grouping = rowNamed(rows, name);
        grouping.name += "_under_grouping_locale";
        grouping.locale = Locale::Grouping;
        Scenario missing = rowNamed(rows, name);
        missing.name += "_under_missing_locale";
        missing.locale = Locale::Missing;
        rows.push_back(grouping);
        rows.push_back(missing);
    }
    return rows;
}

// The values that a runtime hands out (handles, path atoms, the system id) are its own choice
// among all 64-bit values: rows again with values that differ only above bit 31, where a value
// carried through 32 bits anywhere meets another, and with values that differ only below it,
// with bits 32 to 63 set, where it loses them. The report is the same.
std::vector<Scenario> withRuntimeValues(std::vector<Scenario> rows) {
    for (const char* name : {"all_catalog_extensions_offered", "example_2_headset_only_found",
                             "example_5_tenth_action_fails", "full_without_headset_still_probes"}) {
        for (const char* spacing : {"apart-above", "apart-below"}) {
            Scenario row = rowNamed(rows, name);
            row.name += std::string("_values_") + spacing;
            std::replace(row.name.begin(), row.name.end(), '-', '_');
            row.runtimeScenario = std::string("values ") + spacing + "\n" + row.runtimeScenario;
            rows.push_back(row);
        }
    }
    return rows;
}

const std::vector<Scenario> scenarios = withRuntimeValues(
    withForeignLocales(withRuntimeShapes(withRefusals(withDiscoveryFailures(listedScenarios)))));

// en_US.UTF-8 compiled with localedef into a temporary folder, for LOCPATH: nothing is installed
// on the machine. Made on first use, removed when the tests end.
class GroupingLocale {
  public:
    static constexpr const char* name = "en_US.UTF-8";

    static const GroupingLocale& instance() {
        static const GroupingLocale built;
        return built;
    }
    const std::string& folder() const { return folder_; }
    // Empty when the locale groups digits as the tests need, else what went wrong.
    const std::string& problem() const { return problem_; }

  private:
    GroupingLocale() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "xyloq-locale-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            problem_ = "cannot make a folder for the locale";
            return;
        }
        folder_ = pattern;
        // A compiled locale is read in the byte order it was made for.
        const std::string byteOrder =
            __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "--big-endian" : "--little-endian";
        const std::string command = "localedef " + byteOrder + " -i en_US -f UTF-8 '" + folder_ +
                                    "/" + name + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            problem_ = "localedef failed: " + command;
            return;
        }
        // The test's worth hangs on the locale grouping digits: prove that it does, to a process
        // of the probe's architecture. Asked of a child: glibc keeps memory for the search path
        // that LOCPATH gives it.
        const std::string answer = groupingSeenWith(folder_);
        if (answer != ",3") {
            problem_ = "the built locale does not group digits in threes with commas: " + answer;
        }
    }

    // The locale's thousands separator and its first group's size, as a forked child reads
    // them from the folder: ",3" for groups of three.
    static std::string groupingSeenWith(const std::string& folder) {
        int fds[2];
        if (pipe(fds) != 0) {
            return "no pipe";
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            setenv("LOCPATH", folder.c_str(), 1);
            std::string seen = "no such locale";
            if (const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr)) {
                seen = std::string(nl_langinfo_l(THOUSEP, locale)) +
                       std::to_string(static_cast<int>(*nl_langinfo_l(GROUPING, locale)));
            }
            const ssize_t written = write(fds[1], seen.data(), seen.size());
            _exit(written == static_cast<ssize_t>(seen.size()) ? 0 : 1);
        }
        close(fds[1]);
        std::string answer;
        char buffer[256];
        for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        if (child > 0) {
            waitpid(child, nullptr, 0);
        }
        return answer;
    }

    ~GroupingLocale() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string folder_;
    std::string problem_;
};

std::vector<std::pair<std::string, std::string>> localeEnvironment(Locale locale) {
    switch (locale) {
    case Locale::C:
        break;
    case Locale::Grouping:
        return {{"LOCPATH", GroupingLocale::instance().folder()},
                {"LANG", GroupingLocale::name},
                {"LC_ALL", GroupingLocale::name}};
    case Locale::Missing:
        return {{"LANG", "xx_NOWHERE.UTF-8"}, {"LC_ALL", "xx_NOWHERE.UTF-8"}};
    }
    return {};
}

class ProbeScenario : public testing::TestWithParam<Scenario> {};

TEST_P(ProbeScenario, WritesExactlyTheReportAndStatus) {
    SKIP_WHERE_NOT_APPLICABLE();
    const Scenario& scenario = GetParam();
    ProbeInvocation invocation;
    invocation.arguments = scenario.arguments;
    invocation.scenario = scenario.runtimeScenario;
    invocation.missingManifest = scenario.missingManifest;
    if (scenario.locale == Locale::Grouping) {
        ASSERT_EQ(GroupingLocale::instance().problem(), "");
    }
    invocation.environment = localeEnvironment(scenario.locale);
    invocation.watchAllocations = allocationsWatched;
    const ProbeRun run = runProbeProcess(invocation);

    EXPECT_EQ(run.standardOutput, scenario.expectedOutput);
    EXPECT_EQ(run.standardError, scenario.expectedError);
    EXPECT_EQ(run.status, scenario.expectedStatus);
    // On a shared stream the failure line comes after every report line.
    EXPECT_EQ(run.merged, scenario.expectedOutput + scenario.expectedError);
    EXPECT_EQ(run.mergedStatus, scenario.expectedStatus);
    if (allocationsWatched) {
        // Every block that the probe's own code allocated, the catalog's included, is released
        // by the time the process has ended.
        EXPECT_EQ(run.probeBlocksAtExit, 0);
        // Its configuration is the command line alone, and it runs on one thread: its own code
        // reads no environment variable and opens no file (the loader and the runtime do both),
        // and starts no thread.
        EXPECT_EQ(run.probeOwnCalls, std::vector<std::string>{});
    }

    const Trace trace(run.trace);
    expectStreamPositions(trace, asWritten(scenario.expectedOutput),
                          asWritten(scenario.expectedError), Buffering::UntilExit);
    expectSoundTeardown(trace);
    expectZeroedStructures(trace);
    expectProbeIdentity(trace);
    if (scenario.checkTrace) {
        scenario.checkTrace(trace);
    }
}

// The runtime's record, each call with what had reached the probe's two streams when it arrived,
// as strace saw the writes; and how many writes reached standard output, and how many of them
// ended in a line end.
struct WrittenStreams {
    std::vector<std::string> trace;
    int outputWrites = 0;
    int outputWritesEndingLines = 0;
};

[[maybe_unused]] WrittenStreams writtenStreams(const std::string& straceLog) {
    WrittenStreams written;
    std::size_t out = 0, err = 0;
    std::istringstream lines(straceLog);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t call = line.find("write(");
        const std::size_t returned = line.rfind(" = "); // after ")" and any padding
        if (call == std::string::npos || returned == std::string::npos) {
            continue;
        }
        const int descriptor = std::stoi(line.substr(call + 6));
        const std::size_t bytes = std::stoul(line.substr(returned + 3));
        const std::size_t text = line.find(", \"", call) + 3;
        if (descriptor == 1) {
            out += bytes;
            ++written.outputWrites;
            const std::size_t textEnd = line.rfind("\", ", returned);
            written.outputWritesEndingLines += line.compare(textEnd - 2, 2, "\\n") == 0;
        } else if (descriptor == 2) {
            err += bytes;
        } else if (line.compare(text, 2, "xr") == 0) {
            const std::string record = line.substr(text, line.find(" out=", text) - text);
            written.trace.push_back(record + " out=" + std::to_string(out) +
                                    " err=" + std::to_string(err));
        }
    }
    return written;
}

// On a terminal, standard output passes each report line on as soon as it is complete, in one
// write that ends the line: a person watching a slow runtime sees the lines that are done.
TEST_P(ProbeScenario, ReachesATerminalLineByLine) {
    SKIP_WHERE_NOT_APPLICABLE();
#if !defined(STRACE_PATH) || defined(XYLOQ_SANITIZE)
    GTEST_SKIP() << "needs strace and a build without sanitizers, whose leak check traces too";
#else
    const Scenario& scenario = GetParam();
    if (scenario.locale != Locale::C) {
        GTEST_SKIP() << "the locale plays no part in how lines reach a terminal";
    }
    ProbeInvocation invocation;
    invocation.arguments = scenario.arguments;
    invocation.scenario = scenario.runtimeScenario;
    invocation.missingManifest = scenario.missingManifest;
    invocation.standardOutput = StandardOutput::Terminal;
    invocation.wrapper = {STRACE_PATH,   "-f", "-qq",  "-e", "trace=write",          "-e",
                          "signal=none", "-s", "4096", "-o", "{scratch}/wrapper.log"};
    const ProbeRun run = runProbeProcess(invocation);

    EXPECT_EQ(run.standardOutput, scenario.expectedOutput);
    EXPECT_EQ(run.standardError, scenario.expectedError);
    EXPECT_EQ(run.status, scenario.expectedStatus);
    const WrittenStreams written = writtenStreams(run.wrapperLog);
    ASSERT_EQ(written.trace.size(), run.trace.size()) << run.wrapperLog;
    expectStreamPositions(Trace(written.trace), scenario.expectedOutput, scenario.expectedError,
                          Buffering::LineByLine);
    const auto lineEnds =
        std::count(scenario.expectedOutput.begin(), scenario.expectedOutput.end(), '\n');
    EXPECT_EQ(written.outputWrites, lineEnds) << run.wrapperLog;
    EXPECT_EQ(written.outputWritesEndingLines, lineEnds) << run.wrapperLog;
#endif
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProbeScenario, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return info.param.name;
                         });

// Only the exact, sole "--headset-only" selects the headset-only run; anything else runs the
// full probe without a word about the command line.
TEST(CommandLine, SelectsTheModeSilently) {
    SKIP_WHERE_NOT_APPLICABLE();
    struct Case {
        std::vector<std::string> arguments;
        bool headsetOnly;
    };
    const Case cases[] = {
        {{}, false},
        {{"--headset-only"}, true},
        {{"--headset-only", "--headset-only"}, false},
        {{"--headset-only", "extra"}, false},
        {{"extra", "--headset-only"}, false},
        {{"--HEADSET-ONLY"}, false},
        {{"--headset"}, false},
        {{"--headset-only="}, false},
        {{"--headset-only=1"}, false},
        {{"--headset-onlyx"}, false},
        {{"-headset-only"}, false},
        {{"--help"}, false},
        {{"-h"}, false},
        {{"/headset-only"}, false}, // a Windows program's switch, which the probe does not know
        {{""}, false},
        // What shells, scripts and line ends leave around an argument: a second argument, or
        // bytes that make it another one.
        {{"", "--headset-only"}, false},
        {{"--headset-only", ""}, false},
        {{"--headset-only "}, false},
        {{" --headset-only"}, false},
        {{"--headset-only\t"}, false},
        {{"\t--headset-only"}, false},
        {{"--headset-only\r"}, false},
        {{"--headset-only\n"}, false},
    };
    for (const Case& c : cases) {
        ProbeInvocation invocation;
        invocation.arguments = c.arguments;
        invocation.scenario = exampleRuntime;
        const ProbeRun run = runProbeProcess(invocation);
        const std::string expected =
            c.headsetOnly ? fullRunWithHeadset
                          : fullRunWithHeadset + coreProfileLines(0) + summaryLine(4);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(run.standardOutput, expected);
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(run.status, 0);
    }
}

// A run that found no runtime: nothing on standard output, status 1, and on standard error the
// loader's own error lines first, the probe's failure line last.
void expectNoRuntimeWithLoaderLines(const ProbeRun& run) {
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.status, 1);
    const std::string failure = failureLine(-51);
    ASSERT_GT(run.standardError.size(), failure.size()) << run.standardError;
    EXPECT_EQ(run.standardError.substr(run.standardError.size() - failure.size()), failure);
    EXPECT_NE(run.standardError.find("OpenXR-Loader"), std::string::npos);
}

TEST(NoRuntime, LoaderDiagnosticsPrecedeTheFailureLine) {
    SKIP_WHERE_NOT_APPLICABLE();
    ProbeInvocation invocation;
    invocation.missingManifest = true;
    invocation.loaderDiagnostics = true;
    expectNoRuntimeWithLoaderLines(runProbeProcess(invocation));
}

// Nothing the probe writes can end it: the status is always the run's own, never a signal's.
// And a closed standard descriptor never hands the probe's lines to a file that the runtime opens.
struct UnwritableCase {
    StandardOutput output;
    std::vector<std::string> arguments;
    std::string scenario;
    int status;
    std::string standardError;
    bool standardErrorClosed = false;
    bool standardErrorBrokenPipe = false;
};

void expectTheRunsOwnStatus(const UnwritableCase& c) {
    ProbeInvocation invocation;
    invocation.standardOutput = c.output;
    invocation.arguments = c.arguments;
    invocation.scenario = c.scenario;
    invocation.standardErrorClosed = c.standardErrorClosed;
    invocation.standardErrorBrokenPipe = c.standardErrorBrokenPipe;
    const ProbeRun run = runProbeProcess(invocation);
    SCOPED_TRACE(static_cast<int>(c.output));
    SCOPED_TRACE(c.scenario);
    SCOPED_TRACE(c.standardErrorClosed       ? "standard error closed"
                 : c.standardErrorBrokenPipe ? "standard error a broken pipe"
                                             : "standard error open");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.standardError, c.standardError);
    EXPECT_EQ(run.runtimeLog, "simulated runtime: loaded\n");
    expectSoundTeardown(Trace(run.trace));
    if (c.standardErrorClosed && c.output == StandardOutput::File) {
        // The report is the one that the same run writes with standard error open.
        invocation.standardErrorClosed = false;
        EXPECT_EQ(run.standardOutput, runProbeProcess(invocation).standardOutput);
    }
}

TEST(StandardStreams, UnwritableStreamsLeaveTheStatusAlone) {
    SKIP_WHERE_NOT_APPLICABLE();
    const UnwritableCase cases[] = {
        {StandardOutput::BrokenPipe, {}, exampleRuntime, 0, ""},
        {StandardOutput::BrokenPipe, {"--headset-only"}, exampleRuntime + noHeadset, 2, ""},
        {StandardOutput::BrokenPipe,
         {},
         exampleRuntime + "fail xrStringToPath 30 -21\n",
         1,
         failureLine(-21)},
        {StandardOutput::OneByteRead, {}, exampleRuntime, 0, ""},
        {StandardOutput::OneByteRead,
         {},
         exampleRuntime + "fail xrCreateAction 3 -2\n",
         1,
         failureLine(-2)},
        {StandardOutput::Full, {}, exampleRuntime + "suggest * -22\n", 2, ""},
        {StandardOutput::Full, {"--headset-only"}, exampleRuntime, 0, ""},
        // The failure line into a pipe whose reader has gone, in both modes, with the report
        // on a file or on a broken pipe too.
        {StandardOutput::File,
         {},
         exampleRuntime + "fail xrCreateAction 3 -2\n",
         1,
         "",
         false,
         true},
        {StandardOutput::File,
         {"--headset-only"},
         exampleRuntime + "fail xrGetSystemProperties 1 -2\n",
         1,
         "",
         false,
         true},
        {StandardOutput::BrokenPipe,
         {},
         exampleRuntime + "fail xrStringToPath 30 -21\n",
         1,
         "",
         false,
         true},
        {StandardOutput::BrokenPipe,
         {"--headset-only"},
         exampleRuntime + "fail xrCreateInstance 1 -2\n",
         1,
         "",
         false,
         true},
    };
    for (const UnwritableCase& c : cases) {
        expectTheRunsOwnStatus(c);
    }
}

TEST(StandardStreams, ClosedDescriptorsLeaveTheStatusAlone) {
    SKIP_WHERE_NOT_APPLICABLE();
    const UnwritableCase cases[] = {
        {StandardOutput::Closed, {}, exampleRuntime, 0, ""},
        {StandardOutput::Closed,
         {"--headset-only"},
         exampleRuntime + "fail xrGetSystemProperties 1 -2\n",
         1,
         failureLine(-2)},
        {StandardOutput::File, {}, exampleRuntime, 0, "", true},
        {StandardOutput::File, {"--headset-only"}, exampleRuntime + noHeadset, 2, "", true},
        {StandardOutput::File, {}, exampleRuntime + "fail xrCreateAction 3 -2\n", 1, "", true},
        {StandardOutput::Closed, {}, exampleRuntime + "fail xrCreateAction 3 -2\n", 1, "", true},
    };
    for (const UnwritableCase& c : cases) {
        expectTheRunsOwnStatus(c);
    }
}

// A registered runtime whose library cannot be loaded is no runtime: the loader says why, and the
// failure line comes last.
TEST(NoRuntime, ManifestNamingAMissingLibrary) {
    SKIP_WHERE_NOT_APPLICABLE();
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "no-library";
    std::filesystem::create_directories(folder);
    const std::filesystem::path manifest = folder / "runtime.json";
    writeFile(manifest, R"({"file_format_version": "1.0.0",)"
                        R"( "runtime": {"library_path": "./no_such_runtime_library"}})");

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--headset-only"}}) {
        ProbeInvocation invocation;
        invocation.arguments = arguments;
        invocation.runtimeManifest = manifest.string();
        invocation.loaderDiagnostics = true;
        const ProbeRun run = runProbeProcess(invocation);
        SCOPED_TRACE(testing::PrintToString(arguments));
        expectNoRuntimeWithLoaderLines(run);
        EXPECT_TRUE(run.trace.empty());
    }
}

// Both streams into one pipe, as `2>&1 | less` sends them: the failure line still comes after
// every report line, whatever the buffering of a pipe.
TEST(StandardStreams, FailureLineComesLastOnASharedPipe) {
    SKIP_WHERE_NOT_APPLICABLE();
    for (const char* name :
         {"example_4_no_runtime_full", "example_5_tenth_action_fails",
          "headset_only_system_properties_fail", "path_conversion_fails_in_fifth_probed_entry",
          "extension_result_ends_the_run", "full_without_headset_nothing_accepted"}) {
        const Scenario& row = rowNamed(scenarios, name);
        ProbeInvocation invocation;
        invocation.arguments = row.arguments;
        invocation.scenario = row.runtimeScenario;
        invocation.missingManifest = row.missingManifest;
        invocation.standardOutput = StandardOutput::SharedPipe;
        const ProbeRun run = runProbeProcess(invocation);
        SCOPED_TRACE(name);
        EXPECT_EQ(run.merged, row.expectedOutput + row.expectedError);
        EXPECT_EQ(run.status, row.expectedStatus);
        if (pipesMeasured) {
            expectStreamPositions(Trace(run.trace), row.expectedOutput, row.expectedError,
                                  Buffering::UntilExit, true);
        }
    }
}

// Running out of memory anywhere in the probe's own code ends the run cleanly: one short line,
// status 1, the handles that exist destroyed, the report lines before it untouched.
TEST(OutOfMemory, EveryAllocationOfTheProbeMayFail) {
    SKIP_WHERE_NOT_APPLICABLE();
#ifdef XYLOQ_SANITIZE
    GTEST_SKIP() << "the sanitizers own operator new; the allocation counter cannot be preloaded";
#endif
    ProbeInvocation invocation;
    invocation.scenario = exampleRuntime + allCatalogExtensions();
    invocation.standardOutput = StandardOutput::File;
    invocation.watchAllocations = true;
    const ProbeRun complete = runProbeProcess(invocation);
    ASSERT_EQ(complete.status, 0);
    ASSERT_GT(complete.probeAllocations, 0);

    for (long failing = 1; failing <= complete.probeAllocations; ++failing) {
        invocation.failingAllocation = failing;
        const ProbeRun run = runProbeProcess(invocation);
        SCOPED_TRACE("allocation " + std::to_string(failing));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standardError, "Probe failed: out of memory\n");
        EXPECT_EQ(complete.standardOutput.compare(0, run.standardOutput.size(), run.standardOutput),
                  0);
        EXPECT_EQ(run.merged, run.standardOutput + run.standardError);
        EXPECT_EQ(run.probeBlocksAtExit, 0);
        expectSoundTeardown(Trace(run.trace));
    }
}

} // namespace
