/*
 * Derives the record that a run must leave for a given behaviour, without calling OpenXR. The
 * steps follow one another in derive: each appends its call to the shared record, then looks up
 * the answer, so a failing call is itself recorded. Handles and paths from earlier answers become
 * arguments of later calls. A required call that fails throws Failed, which derive catches to
 * write the error line, record the teardown and set status 1; otherwise the status is 0 or 2. A
 * finished record can be summed up by outcomeOf.
 */
#include "rules/statement.h"

#include "rules/catalog_table.h"

#include <algorithm>

namespace {

// The type of each of the 29 action slots, by index.
constexpr XrActionType slotTypes[] = {
    XR_ACTION_TYPE_BOOLEAN_INPUT,    XR_ACTION_TYPE_BOOLEAN_INPUT,    // 0, 1
    XR_ACTION_TYPE_BOOLEAN_INPUT,    XR_ACTION_TYPE_BOOLEAN_INPUT,    // 2, 3
    XR_ACTION_TYPE_BOOLEAN_INPUT,    XR_ACTION_TYPE_BOOLEAN_INPUT,    // 4, 5
    XR_ACTION_TYPE_FLOAT_INPUT,      XR_ACTION_TYPE_FLOAT_INPUT,      // 6, 7
    XR_ACTION_TYPE_BOOLEAN_INPUT,    XR_ACTION_TYPE_VECTOR2F_INPUT,   // 8, 9
    XR_ACTION_TYPE_VECTOR2F_INPUT,   XR_ACTION_TYPE_FLOAT_INPUT,      // 10, 11
    XR_ACTION_TYPE_FLOAT_INPUT,      XR_ACTION_TYPE_POSE_INPUT,       // 12, 13
    XR_ACTION_TYPE_POSE_INPUT,       XR_ACTION_TYPE_POSE_INPUT,       // 14, 15
    XR_ACTION_TYPE_POSE_INPUT,       XR_ACTION_TYPE_VIBRATION_OUTPUT, // 16, 17
    XR_ACTION_TYPE_VIBRATION_OUTPUT, XR_ACTION_TYPE_BOOLEAN_INPUT,    // 18, 19
    XR_ACTION_TYPE_BOOLEAN_INPUT,    XR_ACTION_TYPE_VECTOR2F_INPUT,   // 20, 21
    XR_ACTION_TYPE_VECTOR2F_INPUT,   XR_ACTION_TYPE_BOOLEAN_INPUT,    // 22, 23
    XR_ACTION_TYPE_BOOLEAN_INPUT,    XR_ACTION_TYPE_BOOLEAN_INPUT,    // 24, 25
    XR_ACTION_TYPE_BOOLEAN_INPUT,    XR_ACTION_TYPE_FLOAT_INPUT,      // 26, 27
    XR_ACTION_TYPE_FLOAT_INPUT,                                       // 28
};
// Bounds the loop that reads slotTypes, so it must change together with that table. The slot of a
// catalog binding must stay below it as well, because suggestBindings uses the slot as an index
// into actions_.
constexpr int slotCount = 29;

// A required call failed: the failure ends the run where it stands.
struct Failed {
    XrResult result;
};

// OpenXR failures are negative and qualified successes positive, so a result of 1 lets the run go
// on while -1 ends it.
void check(XrResult result) {
    if (result < 0) {
        throw Failed{result};
    }
}

// One run, step by step, as the rules lay it out.
class Run {
  public:
    // Keeps a reference only: the behaviour must outlive the Run.
    explicit Run(const RuntimeBehaviour& behaviour) : behaviour_(behaviour) {}

    // Meant for one call per Run, since the record, the action handles and the path counter all
    // accumulate. The headset-only mode needs its option as the sole argument; with a second
    // argument beside it the full run is made. Text after a NUL in the argument is ignored.
    RunRecord derive() {
        // An argument is NUL-terminated text, as main() receives it.
        const bool headsetOnly = behaviour_.arguments.size() == 1 &&
                                 std::string(behaviour_.arguments[0].c_str()) == "--headset-only";
        try {
            const std::vector<std::string> offered = enumerateExtensions();
            createInstance(enabledExtensions(offered));
            reportRuntime();
            const XrResult discovery = discoverHeadset();
            if (headsetOnly) {
                destroyInstance();
                // The discovery result decides the status only in this mode, and a positive one
                // counts as success.
                record_.status = discovery >= 0 ? 0 : 2;
            } else {
                // Reached even when discovery failed: bindings can be suggested without a headset,
                // and the status then depends on the accepted profiles alone.
                createActions();
                const uint32_t accepted = suggestBindings(offered);
                // The action set goes before the instance that owns it. Neither result is checked,
                // so nothing can throw once the teardown has begun and no object is destroyed
                // twice.
                destroyActionSet();
                destroyInstance();
                record_.status = accepted > 0 ? 0 : 2;
            }
        } catch (const Failed& failure) {
            // Standard output keeps the lines written before the failure.
            record_.standardError = "Probe failed OpenXR=" + signedNumber(failure.result) + "\n";
            // The flags are set only after a creation has passed its check, so a failed
            // xrCreateInstance is followed by no destroy call.
            if (actionSetCreated_) {
                destroyActionSet();
            }
            if (instanceCreated_) {
                destroyInstance();
            }
            record_.status = 1;
        }
        return record_;
    }

  private:
    // The reference points into the vector and may dangle once another call is appended, so fields
    // must be added before the next use of this method.
    Call& call(const std::string& function) {
        record_.calls.push_back({function, {}});
        return record_.calls.back();
    }

    std::string instance() const { return number(behaviour_.instance.value); }

    // The offered names, one per record of the count query's length: a record that the fill
    // call did not reach keeps an empty name.
    std::vector<std::string> enumerateExtensions() {
        call("xrEnumerateInstanceExtensionProperties")
            .with("layerName", "null")
            .with("capacity", "0")
            .with("countOutput", "set")
            .with("properties", "null");
        // A failure here leaves a record with this one call, as there is no instance to destroy
        // yet.
        check(behaviour_.countResult);
        const uint32_t count = behaviour_.count;
        // The fill call is made even for a count of zero, then with capacity 0 and a null array.
        Call& fill = call("xrEnumerateInstanceExtensionProperties")
                         .with("layerName", "null")
                         .with("capacity", number(count))
                         .with("countOutput", "set")
                         .with("properties", count == 0 ? "null" : "set");
        if (count > 0) {
            fill.with("records", "blank");
        }
        check(behaviour_.fillResult);
        std::vector<std::string> offered(count);
        // Both lengths limit the copy: a count of 3 with two records leaves the third name empty,
        // and a count of 3 with five records reads three. The count written back by the fill call
        // plays no part.
        const std::size_t written = std::min<std::size_t>(count, behaviour_.records.size());
        for (std::size_t i = 0; i < written; ++i) {
            offered[i] = nameInField(behaviour_.records[i], XR_MAX_EXTENSION_NAME_SIZE);
        }
        return offered;
    }

    // An exact comparison. An empty name would match a record that was never filled, so callers
    // rule out an empty extension first.
    static bool isOffered(const std::vector<std::string>& offered, const std::string& name) {
        return std::find(offered.begin(), offered.end(), name) != offered.end();
    }

    // Each catalog extension that the runtime offers, once, in the order of the catalog.
    static std::vector<std::string> enabledExtensions(const std::vector<std::string>& offered) {
        std::vector<std::string> enabled;
        for (const CatalogEntry& entry : catalogTable()) {
            const std::string& extension = entry.requiredExtension;
            // An entry without a required extension adds nothing, and the last test keeps an
            // extension shared by two entries from being enabled twice.
            if (!extension.empty() && isOffered(offered, extension) &&
                !isOffered(enabled, extension)) {
                enabled.push_back(extension);
            }
        }
        return enabled;
    }

    void createInstance(const std::vector<std::string>& enabled) {
        std::string names;
        for (const std::string& name : enabled) {
            // The comma comes before each name but the first, giving "a,b" without a trailing one.
            names += (names.empty() ? "" : ",") + name;
        }
        call("xrCreateInstance")
            .with("type", number(XR_TYPE_INSTANCE_CREATE_INFO))
            .with("next", "null")
            .with("createFlags", "0")
            .with("applicationName", quotedText("XYLOQ compatibility probe"))
            .with("applicationVersion", "0")
            .with("engineName", "zero")
            .with("engineVersion", "0")
            .with("apiVersion", number(XR_MAKE_VERSION(1, 0, 0)))
            .with("enabledApiLayerCount", "0")
            .with("enabledApiLayerNames", "null")
            .with("enabledExtensionCount", number(enabled.size()))
            .with("enabledExtensionNames", enabled.empty() ? "null" : "set")
            .with("extensions", "[" + names + "]")
            .with("output", "set");
        check(behaviour_.instance.result);
        // Set only now, after the check, so that derive destroys the instance for any later
        // failure but not for this one.
        instanceCreated_ = true;
    }

    void reportRuntime() {
        call("xrGetInstanceProperties")
            .with("instance", instance())
            .with("type", number(XR_TYPE_INSTANCE_PROPERTIES))
            .with("next", "null")
            .with("body", "zero");
        check(behaviour_.instancePropertiesResult);
        // Written after the check, so a failed properties call leaves no runtime line.
        record_.standardOutput +=
            "Runtime: " + nameInField(behaviour_.runtimeName, XR_MAX_RUNTIME_NAME_SIZE) +
            " version=" + number(behaviour_.runtimeVersion) + "\n";
    }

    XrResult discoverHeadset() {
        call("xrGetSystem")
            .with("instance", instance())
            .with("type", number(XR_TYPE_SYSTEM_GET_INFO))
            .with("next", "null")
            .with("formFactor", number(XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY))
            .with("arrived", number(XR_NULL_SYSTEM_ID));
        // Not passed to check: a missing headset is a finding to print and return, not a failure
        // that ends the run.
        const XrResult discovery = behaviour_.system.result;
        record_.standardOutput += "Headset discovery result=" + signedNumber(discovery) + "\n";
        if (discovery < 0) {
            return discovery;
        }
        // Needs the system id from the discovery, so it is asked only after a result that is not
        // negative. Its own failure does end the run.
        call("xrGetSystemProperties")
            .with("instance", instance())
            .with("systemId", number(behaviour_.system.value))
            .with("type", number(XR_TYPE_SYSTEM_PROPERTIES))
            .with("next", "null")
            .with("body", "zero");
        check(behaviour_.systemPropertiesResult);
        record_.standardOutput +=
            "Headset: " + nameInField(behaviour_.systemName, XR_MAX_SYSTEM_NAME_SIZE) + "\n";
        return discovery;
    }

    void createActions() {
        call("xrCreateActionSet")
            .with("instance", instance())
            .with("type", number(XR_TYPE_ACTION_SET_CREATE_INFO))
            .with("next", "null")
            .with("actionSetName", quotedText("compatibility"))
            .with("localizedActionSetName", quotedText("XYLOQ compatibility"))
            .with("priority", "0")
            .with("output", "set");
        check(behaviour_.actionSet.result);
        // Set before the first action is created, so a failure at any slot still destroys the
        // action set.
        actionSetCreated_ = true;
        for (int slot = 0; slot < slotCount; ++slot) {
            call("xrCreateAction")
                .with("actionSet", number(behaviour_.actionSet.value))
                .with("type", number(XR_TYPE_ACTION_CREATE_INFO))
                .with("next", "null")
                .with("actionName", quotedText("action_" + std::to_string(slot)))
                .with("localizedActionName", quotedText("Action " + std::to_string(slot)))
                .with("actionType", number(slotTypes[slot]))
                .with("countSubactionPaths", "0")
                .with("subactionPaths", "null")
                .with("output", "set");
            // The slot doubles as the position among the xrCreateAction calls: slot 2 is what a
            // fail line calls occurrence 3.
            const Answer answer = answerOf(behaviour_.actions, slot, defaultActionBase);
            check(answer.result);
            // Appending in slot order makes actions_[slot] the handle of that slot, which
            // suggestBindings relies on.
            actions_.push_back(answer.value);
        }
    }

    uint64_t stringToPath(const std::string& path) {
        call("xrStringToPath")
            .with("instance", instance())
            .with("pathString", quotedText(path))
            .with("output", "set");
        // The counter runs on across profiles. With three bindings in the first and two in the
        // second, the first takes answers 0 to 3, its profile path last, and the second takes 4 to
        // 6.
        const Answer answer = answerOf(behaviour_.paths, pathCalls_++, defaultPathBase);
        check(answer.result);
        return answer.value;
    }

    uint32_t suggestBindings(const std::vector<std::string>& offered) {
        uint32_t accepted = 0;
        std::size_t suggestion = 0;
        for (const CatalogEntry& entry : catalogTable()) {
            // A skipped entry makes no calls and prints no line, and it uses up neither a path
            // answer nor a suggestion answer.
            if (!entry.requiredExtension.empty() && !isOffered(offered, entry.requiredExtension)) {
                continue;
            }
            std::string pairs;
            for (const CatalogBinding& binding : entry.bindings) {
                const uint64_t path = stringToPath(binding.path);
                // Each pair reads handle:path, so actions 7 and 8 bound to paths 40 and 41 give
                // "7:40,8:41".
                pairs += (pairs.empty() ? "" : ",") + number(actions_[binding.slot]) + ":" +
                         number(path);
            }
            // Converted after the binding paths. The order matters, as it decides which answer
            // each path gets and how the calls compare.
            const uint64_t profile = stringToPath(entry.profilePath);
            call("xrSuggestInteractionProfileBindings")
                .with("instance", instance())
                .with("type", number(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING))
                .with("next", "null")
                .with("interactionProfile", number(profile))
                .with("countSuggestedBindings", number(entry.bindings.size()))
                .with("suggestedBindings", pairs);
            // Counts the suggestions made, not the catalog entries: when the second of three
            // entries is skipped, the third takes answer 1.
            const XrResult result = resultOf(behaviour_.suggestions, suggestion++);
            record_.standardOutput += entry.profilePath + " result=" + signedNumber(result) + "\n";
            // A refused profile is printed and passed over, so the remaining ones are still tried.
            if (result >= 0) {
                ++accepted;
            }
        }
        // Printed even when nothing was accepted, a case that derive turns into status 2.
        record_.standardOutput += "Accepted profiles=" + number(accepted) +
                                  "; binding probe only, no session or stereo validation\n";
        return accepted;
    }

    void destroyActionSet() {
        call("xrDestroyActionSet").with("actionSet", number(behaviour_.actionSet.value));
    }

    void destroyInstance() { call("xrDestroyInstance").with("instance", instance()); }

    const RuntimeBehaviour& behaviour_;
    RunRecord record_;
    bool instanceCreated_ = false;
    bool actionSetCreated_ = false;
    // Action handles by slot, complete once createActions returns.
    std::vector<uint64_t> actions_;
    // The number of xrStringToPath calls made so far, which is the index of the next path answer.
    std::size_t pathCalls_ = 0;
};

} // namespace

std::string nameInField(const std::string& written, std::size_t fieldSize) {
    // Cutting to the field comes first, so a NUL beyond its end is not seen. With a size of 4,
    // "abcdef" gives "abcd"; without a NUL, find returns npos and the whole field is kept.
    const std::string field = written.substr(0, fieldSize);
    return field.substr(0, field.find('\0'));
}

std::string outcomeOf(const RunRecord& run) {
    if (run.status != 1) {
        return "status " + std::to_string(run.status);
    }
    // The failing call is the last one before the teardown.
    for (auto call = run.calls.rbegin(); call != run.calls.rend(); ++call) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Destroy calls can be skipped because their results never end a run.
        if (call->function.rfind("xrDestroy", 0) != 0) {
            return "failed at " + call->function;
        }
    }
    // Left for a record with status 1 that holds no calls, or destroy calls alone.
    return "failed";
}

// A new Run for each call, so no state carries over from one behaviour to the next.
RunRecord expectedRun(const RuntimeBehaviour& behaviour) {
    return Run(behaviour).derive();
}
