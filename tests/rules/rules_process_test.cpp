// The real probe as a process, through the real OpenXR loader, against the simulated runtime
// scripted with generated behaviour: every run as the rules fix it, as far as the runtime's
// record of the calls and the process's streams and status show it.

#include "e2e/probe_process.h"
#include "rules/generated_check.h"
#include "rules/generators.h"
#include "rules/scenario_script.h"
#include "rules/statement.h"

#include <algorithm>
#include <map>

namespace {

// One generated run: the simulated runtime's script, and the process's own conditions.
struct SimulatedRun {
    std::vector<std::string> runtimeExtensions; // the runtime's own list
    long extensionGrowth = 0;                   // records added to it on every count query
    RuntimeBehaviour behaviour;                 // what the probe meets through the loader
    std::string valueSpacing;                   // of the handles, atoms and ids it hands out
    StandardOutput standardOutput = StandardOutput::File;
    bool standardErrorClosed = false;
    bool standardErrorBrokenPipe = false;
    bool standardErrorFull = false;
    std::string earlierOutput;  // what a file of standard output appended to already holds
    long failingAllocation = 0; // 0: every allocation of the probe's own code succeeds
};

// Where the allocations of the probe's own code can be counted and made to fail: in a Linux
// process that the counter is preloaded into, and not under the sanitizers, which own operator
// new themselves.
#if defined(XYLOQ_UNDER_WINE) || defined(XYLOQ_SANITIZE)
constexpr bool allocationsWatched = false;
#else
constexpr bool allocationsWatched = true;
#endif

void showValue(const SimulatedRun& run, std::ostream& os);

constexpr char loaderExtension[] = "XR_EXT_debug_utils";

// The simulated runtime writes at most the field's size less one byte of a name; the loader
// adds the extension that it implements itself after the runtime's list, unless the runtime
// lists it. Everything else reaches the probe as the runtime answers it, but a positive result
// of instance creation, which the loader turns into success.
RuntimeBehaviour throughTheLoader(RuntimeBehaviour behaviour,
                                  const std::vector<std::string>& runtimeExtensions,
                                  long extensionGrowth) {
    behaviour.records.clear();
    for (const std::string& name : runtimeExtensions) {
        behaviour.records.push_back(nameInField(name, XR_MAX_EXTENSION_NAME_SIZE - 1));
    }
    if (std::find(behaviour.records.begin(), behaviour.records.end(), loaderExtension) ==
        behaviour.records.end()) {
        behaviour.records.push_back(loaderExtension);
    }
    behaviour.count = behaviour.countWrittenByFill =
        static_cast<uint32_t>(behaviour.records.size());
    behaviour.countResult = behaviour.fillResult = XR_SUCCESS;
    if (extensionGrowth > 0) {
        // The loader asks the runtime afresh for each of the probe's two calls: the list that it
        // reads for the fill call is longer than the count that it gave for the count query.
        behaviour.count += static_cast<uint32_t>(extensionGrowth);
        behaviour.fillResult = XR_ERROR_SIZE_INSUFFICIENT;
    }
    behaviour.instance.result = std::min(behaviour.instance.result, XR_SUCCESS);
    // The runtime's record names its handles and the system by its own numbers, and path atoms
    // by their text; the view below reads the statement's values as such.
    behaviour.instance.value = behaviour.actionSet.value = behaviour.system.value = 1;
    const bool writes = behaviour.instance.writesOnFailure;
    behaviour.actionSet.writesOnFailure = writes;
    for (std::size_t i = 0; i < behaviour.actions.size(); ++i) {
        behaviour.actions[i] = {behaviour.actions[i].result, defaultActionBase + i + 1, writes};
    }
    for (std::size_t i = 0; i < behaviour.paths.size(); ++i) {
        behaviour.paths[i] = {behaviour.paths[i].result, defaultPathBase + i + 1, false};
    }
    return behaviour;
}

rc::Gen<SimulatedRun> simulatedRun() {
    const auto runtimeExtensions = rc::gen::container<std::vector<std::string>>(extensionName());
    // The conditions of the process, each where the platform has it: a Windows program always
    // starts with its standard handles, and Wine's console draws on a terminal with sequences of
    // its own.
#ifdef XYLOQ_UNDER_WINE
    constexpr std::size_t closedDescriptors = 0;
    constexpr std::size_t terminal = 0;
#else
    constexpr std::size_t closedDescriptors = 1;
    constexpr std::size_t terminal = 1;
#endif
    return rc::gen::apply(
        [](const std::vector<std::string>& extensions, long growth,
           const RuntimeBehaviour& behaviour, const std::string& spacing, StandardOutput output,
           int errorStream, bool appended, long failingAllocation) {
            SimulatedRun run;
            run.runtimeExtensions = extensions;
            run.extensionGrowth = growth;
            run.behaviour = throughTheLoader(behaviour, extensions, growth);
            run.valueSpacing = spacing;
            run.standardOutput = output;
            run.standardErrorClosed = errorStream == 1;
            run.standardErrorBrokenPipe = errorStream == 2;
            run.standardErrorFull = errorStream == 3;
            if (output == StandardOutput::File && appended) {
                run.earlierOutput = "an earlier line of the log\n";
            }
            run.failingAllocation = failingAllocation;
            return run;
        },
        runtimeExtensions,
        rc::gen::weightedOneOf<long>({{20, rc::gen::just(0L)}, {1, anyIn<long>(1, 4)}}),
        anyBehaviour(), rc::gen::element<std::string>("small", "apart-above", "apart-below"),
        rc::gen::weightedOneOf<StandardOutput>(
            {{12, rc::gen::just(StandardOutput::File)},
             {terminal, rc::gen::just(StandardOutput::Terminal)},
             {1, rc::gen::just(StandardOutput::Full)},
             {1, rc::gen::just(StandardOutput::BrokenPipe)},
             {1, rc::gen::just(StandardOutput::OneByteRead)},
             {1, rc::gen::just(StandardOutput::SharedPipe)},
             {closedDescriptors, rc::gen::just(StandardOutput::Closed)}}),
        rc::gen::weightedOneOf<int>({{12, rc::gen::just(0)},
                                     {closedDescriptors, rc::gen::just(1)},
                                     {1, rc::gen::just(2)},
                                     {1, rc::gen::just(3)}}),
        // A file appended to, as `probe >> log` leaves it, or a new one.
        rc::gen::weightedOneOf<bool>({{5, rc::gen::just(false)}, {1, rc::gen::just(true)}}),
        // The probe's own code allocates a few dozen times in a run.
        rc::gen::weightedOneOf<long>(
            {{8, rc::gen::just(0L)}, {allocationsWatched ? 1u : 0u, anyIn<long>(1, 80)}}));
}

std::string script(const SimulatedRun& run) {
    return scenarioScript(run.behaviour, &run.runtimeExtensions) +
           (run.extensionGrowth != 0
                ? "extension-growth " + std::to_string(run.extensionGrowth) + "\n"
                : "") +
           "values " + run.valueSpacing + "\n";
}

const char* outputName(StandardOutput output) {
    switch (output) {
    case StandardOutput::File:
        return "a file";
    case StandardOutput::Closed:
        return "closed";
    case StandardOutput::Full:
        return "full";
    case StandardOutput::BrokenPipe:
        return "a pipe without a reader";
    case StandardOutput::OneByteRead:
        return "a pipe whose reader takes one byte";
    case StandardOutput::SharedPipe:
        return "one pipe with standard error";
    case StandardOutput::Terminal:
        return "a terminal";
    }
    return "?";
}

void showValue(const SimulatedRun& run, std::ostream& os) {
    os << "\n# standard output: " << outputName(run.standardOutput)
       << (run.earlierOutput.empty() ? "" : ", appended to, which held a line already")
       << (run.standardErrorClosed       ? "; standard error: closed"
           : run.standardErrorBrokenPipe ? "; standard error: a pipe without a reader"
           : run.standardErrorFull       ? "; standard error: full"
                                         : "")
       << (run.failingAllocation > 0
               ? "; allocation " + std::to_string(run.failingAllocation) + " of the probe's fails"
               : "")
       << "\n"
       << script(run);
}

// One field of a line of the runtime's record: a quoted value runs to its closing quote (a
// quote within it is written \x22) and what follows it up to the next blank.
std::map<std::string, std::string> traceFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::size_t at = line.find(' ');
    while (at != std::string::npos && at + 1 < line.size()) {
        const std::size_t equals = line.find('=', at + 1);
        if (equals == std::string::npos) {
            break;
        }
        std::size_t end = equals + 1;
        if (end < line.size() && line[end] == '"') {
            end = line.find('"', end + 1);
            end = end == std::string::npos ? line.size() : end + 1;
        }
        end = std::min(line.find(' ', end), line.size());
        fields[line.substr(at + 1, equals - at - 1)] = line.substr(equals + 1, end - equals - 1);
        at = end < line.size() ? end : std::string::npos;
    }
    return fields;
}

// For each function, the fields of the runtime's record that the statement fixes: the record's
// name of the field, then the statement's.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>> viewedFields = {
    {"xrCreateInstance",
     {{"type", "type"},
      {"next", "next"},
      {"flags", "createFlags"},
      {"application", "applicationName"},
      {"applicationVersion", "applicationVersion"},
      {"engine", "engineName"},
      {"engineVersion", "engineVersion"},
      {"apiVersion", "apiVersion"},
      {"layers", "enabledApiLayerCount"},
      {"layerNames", "enabledApiLayerNames"},
      {"extensionNames", "enabledExtensionNames"},
      {"extensions", "extensions"}}},
    {"xrGetInstanceProperties", {{"type", "type"}, {"next", "next"}, {"body", "body"}}},
    {"xrGetSystem",
     {{"type", "type"}, {"next", "next"}, {"formFactor", "formFactor"}, {"arrived", "arrived"}}},
    {"xrGetSystemProperties",
     {{"systemId", "systemId"}, {"type", "type"}, {"next", "next"}, {"body", "body"}}},
    {"xrCreateActionSet",
     {{"type", "type"},
      {"next", "next"},
      {"name", "actionSetName"},
      {"localized", "localizedActionSetName"},
      {"priority", "priority"}}},
    {"xrCreateAction",
     {{"type", "type"},
      {"next", "next"},
      {"name", "actionName"},
      {"localized", "localizedActionName"},
      {"actionType", "actionType"},
      {"subactionPaths", "countSubactionPaths"},
      {"subactionPathArray", "subactionPaths"}}},
    {"xrStringToPath", {{"path", "pathString"}}},
    {"xrSuggestInteractionProfileBindings",
     {{"type", "type"},
      {"next", "next"},
      {"profile", "interactionProfile"},
      {"count", "countSuggestedBindings"},
      {"bindings", "suggestedBindings"}}},
    {"xrDestroyActionSet", {}},
    {"xrDestroyInstance", {}},
};

std::string viewLine(const std::string& function,
                     const std::vector<std::pair<std::string, std::string>>& values) {
    std::string line = function;
    for (const auto& [key, value] : values) {
        line += " " + key + "=" + value;
    }
    return line;
}

// The runtime's record, but for the calls of the loader's own: negotiation and enumeration.
std::vector<std::string> recordedView(const std::vector<std::string>& trace) {
    std::vector<std::string> view;
    for (const std::string& line : trace) {
        const std::string function = line.substr(0, line.find(' '));
        if (function == "xrNegotiateLoaderRuntimeInterface" ||
            function == "xrEnumerateInstanceExtensionProperties") {
            continue;
        }
        const auto viewed = viewedFields.find(function);
        if (viewed == viewedFields.end()) {
            view.push_back(line); // a call that the rules never make
            continue;
        }
        const std::map<std::string, std::string> fields = traceFields(line);
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& [recordKey, statementKey] : viewed->second) {
            const auto value = fields.find(recordKey);
            values.emplace_back(recordKey, value == fields.end() ? "(none)" : value->second);
        }
        view.push_back(viewLine(function, values));
    }
    return view;
}

// The statement's calls as the runtime records them: an action by its place in creation order,
// a path atom by the text it was made from.
std::vector<std::string> expectedView(const RunRecord& expected) {
    std::vector<std::string> view;
    std::map<std::string, std::string> textOfAtom;
    for (const Call& call : expected.calls) {
        if (call.function == "xrEnumerateInstanceExtensionProperties") {
            continue;
        }
        if (call.function == "xrStringToPath") {
            const std::string atom = std::to_string(defaultPathBase + textOfAtom.size() + 1);
            const std::string quoted = call.field("pathString");
            textOfAtom[atom] = quoted.substr(1, quoted.size() - 2);
        }
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& [recordKey, statementKey] : viewedFields.at(call.function)) {
            std::string value = call.field(statementKey);
            if (statementKey == "interactionProfile") {
                value = textOfAtom[value];
            } else if (statementKey == "suggestedBindings") {
                std::string pairs;
                for (std::size_t start = 0; start < value.size();) {
                    const std::size_t comma = std::min(value.find(',', start), value.size());
                    const std::string pair = value.substr(start, comma - start);
                    const std::size_t colon = pair.find(':');
                    const uint64_t action = std::stoull(pair.substr(0, colon));
                    pairs += (pairs.empty() ? "" : ",") +
                             std::to_string(action - defaultActionBase - 1) + ":" +
                             textOfAtom[pair.substr(colon + 1)];
                    start = comma + 1;
                }
                value = pairs;
            }
            values.emplace_back(recordKey, value);
        }
        view.push_back(viewLine(call.function, values));
    }
    return view;
}

constexpr char outOfMemoryLine[] = "Probe failed: out of memory\n";

bool isTeardown(const std::string& viewed) {
    return viewed.rfind("xrDestroy", 0) == 0;
}

// A run that an allocation cut short ends as any failure does, with its own line: the calls
// made until then, then the teardown of the handles that they created.
RunRecord cutShortByMemory(const RunRecord& expected, const RuntimeBehaviour& behaviour,
                           const std::vector<std::string>& expectedCalls,
                           const std::vector<std::string>& recordedCalls,
                           std::vector<std::string>& cutCalls) {
    std::size_t made = 0;
    while (made < recordedCalls.size() && made < expectedCalls.size() &&
           !isTeardown(expectedCalls[made]) && recordedCalls[made] == expectedCalls[made]) {
        ++made;
    }
    cutCalls.assign(expectedCalls.begin(), expectedCalls.begin() + made);
    const auto madeCall = [&cutCalls](const char* function) {
        return std::any_of(cutCalls.begin(), cutCalls.end(), [function](const std::string& call) {
            return call.rfind(function, 0) == 0;
        });
    };
    const bool actionSet = madeCall("xrCreateActionSet ") && behaviour.actionSet.result >= 0;
    const bool instance = madeCall("xrCreateInstance ") && behaviour.instance.result >= 0;
    if (actionSet) {
        cutCalls.push_back("xrDestroyActionSet");
    }
    if (instance) {
        cutCalls.push_back("xrDestroyInstance");
    }
    RunRecord cut = expected;
    cut.standardError = outOfMemoryLine;
    cut.status = 1;
    return cut;
}

// Where the two streams stood as each call reached the runtime, both written to files: nothing
// of the report before the process ends, but all of it before the failure line, which precedes
// the teardown; after what the file held already.
std::string streamPositions(const std::vector<std::string>& trace, const RunRecord& expected,
                            std::size_t earlier) {
    for (const std::string& line : trace) {
        const std::map<std::string, std::string> fields = traceFields(line);
        const bool afterFailureLine =
            !expected.standardError.empty() && isTeardown(line.substr(0, line.find(' ')));
        const std::string out = std::to_string(
            earlier + (afterFailureLine ? asWritten(expected.standardOutput).size() : 0));
        const std::string err =
            afterFailureLine ? std::to_string(asWritten(expected.standardError).size()) : "0";
        if (fields.at("out") != out || fields.at("err") != err) {
            return "the streams as the call reached the runtime: rules out=" + out + " err=" + err +
                   ", probe " + line + "\n";
        }
    }
    return "";
}

// What the rules fix about a run that the process shows: the calls, what reached each stream
// that can hold it, and the status, which no condition of the streams changes.
std::string differencesFromTheRules(const SimulatedRun& generated) {
    ProbeInvocation invocation;
    invocation.arguments = generated.behaviour.arguments;
    invocation.scenario = script(generated);
    invocation.standardOutput = generated.standardOutput;
    invocation.standardErrorClosed = generated.standardErrorClosed;
    invocation.standardErrorBrokenPipe = generated.standardErrorBrokenPipe;
    invocation.standardErrorFull = generated.standardErrorFull;
    invocation.earlierOutput = generated.earlierOutput;
    invocation.watchAllocations = allocationsWatched;
    invocation.failingAllocation = generated.failingAllocation;
    const ProbeRun run = runProbeProcess(invocation);
    RunRecord expected = expectedRun(generated.behaviour);
    RC_TAG(outcomeOf(expected));
    std::vector<std::string> expectedCalls = expectedView(expected);
    const std::vector<std::string> recordedCalls = recordedView(run.trace);
    const bool errorCaptured = !generated.standardErrorClosed &&
                               !generated.standardErrorBrokenPipe && !generated.standardErrorFull;

    std::string found;
    const bool cutShort =
        generated.failingAllocation > 0 && run.probeAllocations >= generated.failingAllocation;
    if (cutShort) {
        std::vector<std::string> cutCalls;
        expected =
            cutShortByMemory(expected, generated.behaviour, expectedCalls, recordedCalls, cutCalls);
        expectedCalls = cutCalls;
        // The report lines written before the allocation failed stand, none after them: as much
        // of the report as the stream that holds it shows, which the comparisons below check.
        std::string shown = run.standardOutput.substr(
            std::min(generated.earlierOutput.size(), run.standardOutput.size()));
        if (generated.standardOutput == StandardOutput::SharedPipe) {
            shown = run.merged.substr(0, run.merged.rfind(outOfMemoryLine));
        }
        if (shown.size() <= expected.standardOutput.size()) {
            expected.standardOutput.resize(shown.size());
        }
    }
    found += firstDifference(expectedCalls, recordedCalls, " as the runtime received it");
    switch (generated.standardOutput) {
    case StandardOutput::File:
    case StandardOutput::Terminal:
        // What the file held already stays, before the report.
        found +=
            textDifference("standard output", generated.earlierOutput + expected.standardOutput,
                           run.standardOutput);
        break;
    case StandardOutput::SharedPipe:
        if (errorCaptured) {
            found += textDifference("the shared pipe",
                                    expected.standardOutput + expected.standardError, run.merged);
        }
        break;
    default:
        break;
    }
    if (errorCaptured && generated.standardOutput != StandardOutput::SharedPipe) {
        found += textDifference("standard error", expected.standardError, run.standardError);
    }
    if (generated.standardOutput == StandardOutput::File && errorCaptured) {
        // Both streams into one file, as on a shared console: the failure line comes last.
        found += textDifference(
            "both streams in one file",
            generated.earlierOutput + expected.standardOutput + expected.standardError, run.merged);
        found += statusDifference("exit status with both streams in one file", expected.status,
                                  run.mergedStatus);
        found += streamPositions(run.trace, expected, generated.earlierOutput.size());
    }
    found += statusDifference("exit status", expected.status, run.status);
    // The runtime opens a log of its own on the lowest free descriptor: nothing of the probe's
    // lands there, whichever of its standard streams was closed.
    const std::string loaded = "simulated runtime: loaded\n";
    for (std::size_t at = 0; at < run.runtimeLog.size(); at += loaded.size()) {
        if (run.runtimeLog.compare(at, loaded.size(), loaded) != 0) {
            found += textDifference("the runtime's own log", loaded, run.runtimeLog.substr(at));
            break;
        }
    }
    if (allocationsWatched) {
        // Everything that the probe's own code allocated is released by the end of the process;
        // its own code reads no environment variable, opens no file but the null device in place
        // of a closed standard stream, and starts no thread.
        if (run.probeBlocksAtExit != 0) {
            found += "blocks of the probe's own allocations held at exit: " +
                     std::to_string(run.probeBlocksAtExit) + "\n";
        }
        const bool streamClosed =
            generated.standardOutput == StandardOutput::Closed || generated.standardErrorClosed;
        for (const std::string& call : run.probeOwnCalls) {
            if (!(streamClosed && call == "open /dev/null")) {
                found += "the probe's own code: " + call + "\n";
            }
        }
    }
    return found;
}

#ifdef XYLOQ_CROSS_BUILT
constexpr int behaviours = 100; // through qemu-user
#else
constexpr int behaviours = 200;
#endif

TEST(GeneratedProcess, EveryRunAsTheRulesFixIt) {
    checkGenerated(
        [] {
            const std::string found = differencesFromTheRules(*simulatedRun());
            if (!found.empty()) {
                RC_FAIL(found);
            }
        },
        behaviours);
}

} // namespace
