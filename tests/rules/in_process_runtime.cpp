/*
 * Stands in for the OpenXR loader within the test process: the probe's calls land on the extern
 * "C" functions here, which log their arguments and reply from a RuntimeBehaviour. runInProcess
 * points file-level state at the behaviour and at a fresh RunRecord, runs the probe with cout and
 * cerr captured, then clears those pointers. Each OpenXR function adds its line to the record
 * first, notes what the caller's memory held on arrival, and only then writes its answer there.
 * Because that state is shared and unsynchronised, runs must follow one another, never nest or
 * overlap.
 */
#include "rules/in_process_runtime.h"

#include "probe/probe.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

// The OpenXR signatures have no room for a context argument, so the functions find their script
// and their log here. Both pointers are null outside runInProcess, and an OpenXR call made then
// would dereference null.
const RuntimeBehaviour* behaviour = nullptr;
RunRecord* record = nullptr;
// How many times each repeatable function has been called in this run. The number picks the
// answer, so the order of the probe's calls decides which scripted answer it meets.
std::size_t enumerationCalls = 0, actionCalls = 0, pathCalls = 0, suggestionCalls = 0;

// Starts a line in the record and hands it back for the caller to add fields to. The reference is
// to the last element, so a function finishes with its line before another call is logged.
Call& call(const char* function) {
    record->calls.push_back({function, {}});
    return record->calls.back();
}

// OpenXR handles are pointers to opaque types on 64-bit targets and plain 64-bit integers on
// others. The branch is chosen at compile time, so the cast that does not fit the type is never
// compiled, and the record reads the same either way.
template <typename Handle> std::string handle(Handle value) {
    if constexpr (std::is_pointer_v<Handle>) {
        return number(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
    } else {
        return number(uint64_t{value});
    }
}

// The reverse of handle(): a scripted number becomes a handle that is never dereferenced here,
// only logged when the probe passes it back. System ids are plain integers and take the second
// branch.
template <typename Handle> Handle makeHandle(uint64_t value) {
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<Handle>(static_cast<uintptr_t>(value));
    } else {
        return Handle{value};
    }
}

// An address differs from run to run, so only its presence is recorded; that much can be compared
// with an expected run.
std::string pointer(const void* value) {
    return value == nullptr ? "null" : "set";
}

// A text field handed over: the text up to its NUL, then "+tail" when other bytes than zero
// follow it, or "+unterminated" when the field holds no NUL; "zero" when every byte is zero.
std::string fieldText(const char* field, std::size_t size) {
    // Tested first, since an all-zero field would otherwise come out as an empty quoted text. In a
    // field of four bytes, a b 0 0 gives the quoted ab, a b 0 c gives it with "+tail", and a b c d
    // gives abcd with "+unterminated". An empty text with other bytes behind its NUL is not "zero"
    // but has a tail.
    if (std::all_of(field, field + size, [](char byte) { return byte == 0; })) {
        return "zero";
    }
    // The search stops at the field's end, so a field without a NUL is never read beyond its
    // bounds; length then equals size.
    const std::size_t length = strnlen(field, size);
    std::string text = quotedText(std::string(field, length));
    if (length == size) {
        return text + "+unterminated";
    }
    const bool tail =
        std::any_of(field + length, field + size, [](char byte) { return byte != 0; });
    return tail ? text + "+tail" : text;
}

// Takes the size from the array's type, so a caller cannot pass one that disagrees with the field.
template <std::size_t Size> std::string fieldText(const char (&field)[Size]) {
    return fieldText(field, Size);
}

// Logs the fields that OpenXR input and output structures share, and returns the same line for
// more. For a null structure that fact is logged in place of type and next, and callers test for
// null again before reading the rest.
template <typename Structure> Call& header(Call& line, const Structure* structure) {
    if (structure == nullptr) {
        return line.with("structure", "null");
    }
    return line.with("type", number(structure->type)).with("next", pointer(structure->next));
}

// Copies at most the field's size and adds no NUL. A name as long as the field or longer therefore
// leaves it unterminated, and after a shorter one the remaining bytes stay as the caller left
// them.
template <std::size_t Size> void writeName(char (&field)[Size], const std::string& bytes) {
    std::memcpy(field, bytes.data(), std::min(bytes.size(), Size));
}

// A create call's handle: written on success, and on failure when the behaviour says so.
template <typename Handle> void writeHandle(const Answer& answer, Handle* output) {
    // Negative results are failures; zero and the positive, qualified successes all write the
    // handle. On a failure that does not write, the output keeps what the caller had in it.
    if (output != nullptr && (answer.result >= 0 || answer.writesOnFailure)) {
        *output = makeHandle<Handle>(answer.value);
    }
}

// Whether a record arrived with its type set and all else zero, as the caller must prepare it
// before the fill call.
bool isBlank(const XrExtensionProperties& properties) {
    return properties.type == XR_TYPE_EXTENSION_PROPERTIES && properties.next == nullptr &&
           properties.extensionVersion == 0 &&
           fieldText(properties.extensionName) == std::string("zero");
}

} // namespace

RunRecord runInProcess(const RuntimeBehaviour& runtimeBehaviour) {
    RunRecord run;
    behaviour = &runtimeBehaviour;
    record = &run;
    // Without this reset a second run would start partway through its script, and its first
    // enumeration would be answered as a fill call.
    enumerationCalls = actionCalls = pathCalls = suggestionCalls = 0;

    // The program name takes the first place, as in main(). The other pointers lead into the
    // behaviour's own strings, which outlive the call.
    std::vector<const char*> argv = {"xyloq-probe"};
    for (const std::string& argument : runtimeBehaviour.arguments) {
        argv.push_back(argument.c_str());
    }
    std::ostringstream output, error;
    std::streambuf* const standardOutput = std::cout.rdbuf(output.rdbuf());
    std::streambuf* const standardError = std::cerr.rdbuf(error.rdbuf());
    run.status = runProbe(parseProbeMode(static_cast<int>(argv.size()), argv.data()));
    // The original buffers go back before the string streams are destroyed; otherwise cout and
    // cerr would be left pointing at dead buffers.
    std::cout.rdbuf(standardOutput);
    std::cerr.rdbuf(standardError);
    std::cout.clear();
    std::cerr.clear();

    run.standardOutput = output.str();
    run.standardError = error.str();
    behaviour = nullptr;
    record = nullptr;
    return run;
}

extern "C" {

XRAPI_ATTR XrResult XRAPI_CALL
xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity,
                                       uint32_t* countOutput, XrExtensionProperties* properties) {
    Call& line = call("xrEnumerateInstanceExtensionProperties")
                     .with("layerName", layerName == nullptr ? "null" : quotedText(layerName))
                     .with("capacity", number(capacity))
                     .with("countOutput", pointer(countOutput))
                     .with("properties", pointer(properties));
    // The first call is answered as the count query, every later one as the fill call.
    const bool countQuery = enumerationCalls++ == 0;
    if (capacity > 0 && properties != nullptr) {
        // Checked before the loop below writes names and versions, which would make every written
        // record count as not blank.
        const bool blank = std::all_of(properties, properties + capacity, isBlank);
        line.with("records", blank ? "blank" : "not blank");
        // Bounded by both sides: with room for 3 and 5 scripted names, 3 are written; with room
        // for 5 and 2 names, the last 3 records stay untouched.
        const std::size_t written = std::min<std::size_t>(capacity, behaviour->records.size());
        for (std::size_t i = 0; i < written; ++i) {
            writeName(properties[i].extensionName, behaviour->records[i]);
            properties[i].extensionVersion = 1;
        }
    }
    // The count is scripted apart from the names, so it may disagree with the number of records
    // written above. It is written whatever the result.
    if (countOutput != nullptr) {
        *countOutput = countQuery ? behaviour->count : behaviour->countWrittenByFill;
    }
    return countQuery ? behaviour->countResult : behaviour->fillResult;
}

XRAPI_ATTR XrResult XRAPI_CALL xrCreateInstance(const XrInstanceCreateInfo* createInfo,
                                                XrInstance* instance) {
    Call& line = header(call("xrCreateInstance"), createInfo);
    if (createInfo != nullptr) {
        const XrApplicationInfo& application = createInfo->applicationInfo;
        std::string names;
        // The null test comes before the index, so a null array with a nonzero count yields "[]",
        // while the count and the pointer are still logged as they came. Two names a and b give
        // "[a,b]".
        for (uint32_t i = 0;
             createInfo->enabledExtensionNames != nullptr && i < createInfo->enabledExtensionCount;
             ++i) {
            names += (i == 0 ? "" : ",") + std::string(createInfo->enabledExtensionNames[i]);
        }
        line.with("createFlags", number(createInfo->createFlags))
            .with("applicationName", fieldText(application.applicationName))
            .with("applicationVersion", number(application.applicationVersion))
            .with("engineName", fieldText(application.engineName))
            .with("engineVersion", number(application.engineVersion))
            .with("apiVersion", number(application.apiVersion))
            .with("enabledApiLayerCount", number(createInfo->enabledApiLayerCount))
            .with("enabledApiLayerNames", pointer(createInfo->enabledApiLayerNames))
            .with("enabledExtensionCount", number(createInfo->enabledExtensionCount))
            .with("enabledExtensionNames", pointer(createInfo->enabledExtensionNames))
            .with("extensions", "[" + names + "]");
    }
    line.with("output", pointer(instance));
    writeHandle(behaviour->instance, instance);
    return behaviour->instance.result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrDestroyInstance(XrInstance instance) {
    call("xrDestroyInstance").with("instance", handle(instance));
    return behaviour->destroyInstanceResult;
}

XRAPI_ATTR XrResult XRAPI_CALL xrGetInstanceProperties(XrInstance instance,
                                                       XrInstanceProperties* properties) {
    Call& line =
        header(call("xrGetInstanceProperties").with("instance", handle(instance)), properties);
    if (properties != nullptr) {
        // Read before the name and version are written, so that "body" tells what the probe passed
        // in.
        const bool zero = properties->runtimeVersion == 0 &&
                          fieldText(properties->runtimeName) == std::string("zero");
        line.with("body", zero ? "zero" : "set");
        writeName(properties->runtimeName, behaviour->runtimeName);
        properties->runtimeVersion = behaviour->runtimeVersion;
    }
    return behaviour->instancePropertiesResult;
}

XRAPI_ATTR XrResult XRAPI_CALL xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo,
                                           XrSystemId* systemId) {
    Call& line = header(call("xrGetSystem").with("instance", handle(instance)), getInfo);
    if (getInfo != nullptr) {
        line.with("formFactor", number(getInfo->formFactor));
    }
    // The id's value on entry, logged before writeHandle may replace it.
    line.with("arrived", systemId == nullptr ? "null" : number(*systemId));
    writeHandle(behaviour->system, systemId);
    return behaviour->system.result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrGetSystemProperties(XrInstance instance, XrSystemId systemId,
                                                     XrSystemProperties* properties) {
    Call& line = header(call("xrGetSystemProperties")
                            .with("instance", handle(instance))
                            .with("systemId", number(systemId)),
                        properties);
    if (properties != nullptr) {
        const XrSystemGraphicsProperties& graphics = properties->graphicsProperties;
        const XrSystemTrackingProperties& tracking = properties->trackingProperties;
        // Type and next are left out because header() has logged them already; a nonzero value in
        // any other member makes the body "set".
        const bool zero = properties->systemId == XR_NULL_SYSTEM_ID && properties->vendorId == 0 &&
                          fieldText(properties->systemName) == std::string("zero") &&
                          graphics.maxSwapchainImageHeight == 0 &&
                          graphics.maxSwapchainImageWidth == 0 && graphics.maxLayerCount == 0 &&
                          tracking.orientationTracking == XR_FALSE &&
                          tracking.positionTracking == XR_FALSE;
        line.with("body", zero ? "zero" : "set");
        writeName(properties->systemName, behaviour->systemName);
        // No byte of what follows the name is zero, so that a reader that runs past the field
        // shows it.
        properties->systemId = systemId;
        properties->vendorId = 0x5eed;
        properties->graphicsProperties = {0x31313131, 0x32323232, 0x33333333};
        properties->trackingProperties = {0x34343434, 0x35353535};
    }
    // The structure has been filled even when this result is a failure, so a probe that reads it
    // regardless shows that in its output.
    return behaviour->systemPropertiesResult;
}

XRAPI_ATTR XrResult XRAPI_CALL xrCreateActionSet(XrInstance instance,
                                                 const XrActionSetCreateInfo* createInfo,
                                                 XrActionSet* actionSet) {
    Call& line = header(call("xrCreateActionSet").with("instance", handle(instance)), createInfo);
    if (createInfo != nullptr) {
        line.with("actionSetName", fieldText(createInfo->actionSetName))
            .with("localizedActionSetName", fieldText(createInfo->localizedActionSetName))
            .with("priority", number(createInfo->priority));
    }
    line.with("output", pointer(actionSet));
    writeHandle(behaviour->actionSet, actionSet);
    return behaviour->actionSet.result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrDestroyActionSet(XrActionSet actionSet) {
    call("xrDestroyActionSet").with("actionSet", handle(actionSet));
    return behaviour->destroyActionSetResult;
}

XRAPI_ATTR XrResult XRAPI_CALL xrCreateAction(XrActionSet actionSet,
                                              const XrActionCreateInfo* createInfo,
                                              XrAction* action) {
    Call& line = header(call("xrCreateAction").with("actionSet", handle(actionSet)), createInfo);
    if (createInfo != nullptr) {
        line.with("actionName", fieldText(createInfo->actionName))
            .with("localizedActionName", fieldText(createInfo->localizedActionName))
            .with("actionType", number(createInfo->actionType))
            .with("countSubactionPaths", number(createInfo->countSubactionPaths))
            .with("subactionPaths", pointer(createInfo->subactionPaths));
    }
    line.with("output", pointer(action));
    // Fetched once and kept, because each fetch advances the counter: the handle and the result
    // must come from the same answer. Failed calls use up a place too.
    const Answer answer = answerOf(behaviour->actions, actionCalls++, defaultActionBase);
    writeHandle(answer, action);
    return answer.result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrStringToPath(XrInstance instance, const char* pathString,
                                              XrPath* path) {
    call("xrStringToPath")
        .with("instance", handle(instance))
        .with("pathString", pathString == nullptr ? "null" : quotedText(pathString))
        .with("output", pointer(path));
    const Answer answer = answerOf(behaviour->paths, pathCalls++, defaultPathBase);
    if (path != nullptr) {
        *path = answer.value; // written on failure too: the probe must not use it
    }
    return answer.result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrSuggestInteractionProfileBindings(
    XrInstance instance, const XrInteractionProfileSuggestedBinding* suggestion) {
    Call& line = header(
        call("xrSuggestInteractionProfileBindings").with("instance", handle(instance)), suggestion);
    if (suggestion != nullptr) {
        std::string pairs;
        // Each binding becomes action:path, joined by commas in the order given: action 7 with
        // path 21, then action 8 with path 22, reads "7:21,8:22". A null array gives an empty text
        // beside the count as passed.
        for (uint32_t i = 0;
             suggestion->suggestedBindings != nullptr && i < suggestion->countSuggestedBindings;
             ++i) {
            const XrActionSuggestedBinding& binding = suggestion->suggestedBindings[i];
            pairs += (i == 0 ? "" : ",") + handle(binding.action) + ":" + number(binding.binding);
        }
        line.with("interactionProfile", number(suggestion->interactionProfile))
            .with("countSuggestedBindings", number(suggestion->countSuggestedBindings))
            .with("suggestedBindings", pairs);
    }
    // Results go by call order, whichever profile is named, and a call with a null structure takes
    // its turn as well.
    return resultOf(behaviour->suggestions, suggestionCalls++);
}

} // extern "C"
