/*
 * Builds a script for one behaviour in memory and returns it: comment lines first, then the
 * settings, then a fail line for each listed result other than XR_SUCCESS. Names and arguments
 * pass through scenarioText, so a newline inside one cannot start a new script line.
 */
#include "rules/scenario_script.h"

#include "rules/run_record.h"

#include <cstdio>

namespace {

// Occurrences count from 1, so the callers add one to a list index: the third xrCreateAction
// failing with -13 gives "fail xrCreateAction 3 -13".
std::string failLine(const char* function, std::size_t occurrence, XrResult result) {
    return std::string("fail ") + function + " " + number(occurrence) + " " + signedNumber(result) +
           "\n";
}

// Nothing is special between single quotes in a POSIX shell, so a quote has to close the text,
// stand escaped and open it again: it's becomes 'it'\''s'.
std::string quotedArgument(const std::string& argument) {
    std::string quoted = "'";
    for (const char c : argument) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

std::string scenarioText(const std::string& bytes) {
    std::string text;
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        // The backslash is escaped as well, so one in the output always begins an escape. Double
        // quotes stay as they are, unlike in quotedText, since no quotes surround the value.
        if (byte < 0x20 || byte > 0x7e || byte == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else {
            text += character;
        }
    }
    return text;
}

std::string scenarioScript(const RuntimeBehaviour& behaviour,
                           const std::vector<std::string>* runtimeExtensions) {
    std::string script = "# command line: xyloq-probe";
    for (const std::string& argument : behaviour.arguments) {
        script += " " + quotedArgument(scenarioText(argument));
    }
    script += "\n# count query: result " + signedNumber(behaviour.countResult) + ", count " +
              number(behaviour.count) + "; fill call: result " +
              signedNumber(behaviour.fillResult) + ", count written back " +
              number(behaviour.countWrittenByFill) + "\n";
    script += "# handles: instance " + number(behaviour.instance.value) + ", action set " +
              number(behaviour.actionSet.value) + ", system id " + number(behaviour.system.value) +
              "\n";
    // A null pointer selects the behaviour's own records, while a list that is given but empty
    // writes no extension line at all.
    for (const std::string& record :
         runtimeExtensions != nullptr ? *runtimeExtensions : behaviour.records) {
        script += "extension " + scenarioText(record) + "\n";
    }
    script += "runtime-name " + scenarioText(behaviour.runtimeName) + "\n";
    script += "runtime-version " + number(behaviour.runtimeVersion) + "\n";
    // Written even for XR_SUCCESS, which is why xrGetSystem is missing from the table of single
    // calls below.
    script += "system-result " + signedNumber(behaviour.system.result) + "\n";
    script += "system-name " + scenarioText(behaviour.systemName) + "\n";
    if (behaviour.instance.writesOnFailure) {
        script += "failed-create-writes-handle\n";
    }
    if (behaviour.system.writesOnFailure) {
        script += "failed-get-system-writes-id\n";
    }
    // A run makes each of these calls at most once, so their fail lines always name occurrence 1.
    const std::pair<const char*, XrResult> singleCalls[] = {
        {"xrCreateInstance", behaviour.instance.result},
        {"xrGetInstanceProperties", behaviour.instancePropertiesResult},
        {"xrGetSystemProperties", behaviour.systemPropertiesResult},
        {"xrCreateActionSet", behaviour.actionSet.result},
        {"xrDestroyActionSet", behaviour.destroyActionSetResult},
        {"xrDestroyInstance", behaviour.destroyInstanceResult},
    };
    for (const auto& [function, result] : singleCalls) {
        // Compares with XR_SUCCESS rather than testing the sign, so a positive result is scripted
        // too, although the run does not stop at it.
        if (result != XR_SUCCESS) {
            script += failLine(function, 1, result);
        }
    }
    for (std::size_t i = 0; i < behaviour.actions.size(); ++i) {
        if (behaviour.actions[i].result != XR_SUCCESS) {
            script += failLine("xrCreateAction", i + 1, behaviour.actions[i].result);
        }
    }
    // The index counts the xrStringToPath calls of the whole run and does not start again with
    // each profile.
    for (std::size_t i = 0; i < behaviour.paths.size(); ++i) {
        if (behaviour.paths[i].result != XR_SUCCESS) {
            script += failLine("xrStringToPath", i + 1, behaviour.paths[i].result);
        }
    }
    for (std::size_t i = 0; i < behaviour.suggestions.size(); ++i) {
        if (behaviour.suggestions[i] != XR_SUCCESS) {
            script +=
                failLine("xrSuggestInteractionProfileBindings", i + 1, behaviour.suggestions[i]);
        }
    }
    return script;
}
