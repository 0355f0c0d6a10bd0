/*
 * Answers OpenXR calls from one stream of fuzzer bytes, which supplies the results, counts, texts
 * and ids. beginFakeRun opens the stream and clears the handle state; the xr functions check the
 * instance, action set and action handles they are given against that state, update it and answer;
 * endFakeRun requires that the instance and the action set are gone. The order of draws matters:
 * adding, removing or moving one makes a saved input replay as a different run. A broken rule ends
 * the process through misuse.
 */
#include "fake_openxr.h"

#include "bindings/profile_catalog.h"

#include <openxr/openxr.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Exists only between beginFakeRun and endFakeRun, so no function that draws an answer may be
// called outside a run.
std::unique_ptr<FuzzedDataProvider> input;

// Arbitrary non-null numbers, handed out and compared but not dereferenced here.
const XrInstance fakeInstance = reinterpret_cast<XrInstance>(0x1001);
const XrActionSet fakeActionSet = reinterpret_cast<XrActionSet>(0x2001);

bool instanceAlive = false;
// Unlike instanceAlive, this stays true after the instance is destroyed, so one run allows a
// single successful creation.
bool instanceEverCreated = false;
bool actionSetAlive = false;
// Counts successes only and numbers the handles: the third action created gets 0x3003.
uint64_t actionsCreated = 0;

// Aborting makes the fuzzer keep the input that led here. The text goes through stdio, so swapping
// the buffer of std::cerr does not silence it.
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "fake OpenXR: %s\n", what);
    std::abort();
}

void requireLiveInstance(XrInstance instance) {
    if (!instanceAlive || instance != fakeInstance) {
        misuse("call on an instance that does not exist");
    }
}

// Mostly success; otherwise any result at all, qualified successes included.
XrResult nextResult() {
    // 224 of 256 byte values, seven in eight, give plain success. An exhausted input yields 0
    // here, so the remaining calls of such a run succeed.
    if (input->ConsumeIntegralInRange<uint8_t>(0, 255) < 224) {
        return XR_SUCCESS;
    }
    return static_cast<XrResult>(input->ConsumeIntegral<int32_t>());
}

// Writes at most size bytes; when fewer are written, the tail keeps what the caller put there.
void fillText(char* field, std::size_t size) {
    if (input->ConsumeBool()) {
        // A catalog entry's extension, so that entries are offered often enough to be probed.
        const ProfileCatalog& catalog = profileCatalog();
        // The range is inclusive, hence the minus one; the catalog must have at least one entry.
        const char* name =
            catalog[input->ConsumeIntegralInRange<std::size_t>(0, catalog.size() - 1)]
                .requiredExtension;
        std::snprintf(field, size, "%s", name);
        return;
    }
    // Any bytes, possibly without a terminating NUL.
    const std::string bytes = input->ConsumeBytesAsString(size);
    std::memcpy(field, bytes.data(), bytes.size());
}

} // namespace

void beginFakeRun(const uint8_t* data, std::size_t size) {
    // The provider keeps a pointer and copies nothing, so data must stay valid until endFakeRun.
    input = std::make_unique<FuzzedDataProvider>(data, size);
    instanceAlive = instanceEverCreated = actionSetAlive = false;
    actionsCreated = 0;
}

// Call it once the probe has torn down. Actions need no check of their own, since they go with
// their action set.
void endFakeRun() {
    if (instanceAlive || actionSetAlive) {
        misuse("a handle outlived the run");
    }
    input.reset();
}

extern "C" {

XRAPI_ATTR XrResult XRAPI_CALL
xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity,
                                       uint32_t* countOutput, XrExtensionProperties* properties) {
    if (layerName != nullptr || countOutput == nullptr || (capacity > 0 && properties == nullptr)) {
        misuse("malformed extension enumeration");
    }
    const XrResult result = nextResult();
    // Each call draws a fresh count, so the count query and the fill call may disagree: after an
    // answer of 5, a fill with capacity 5 may report 200 while writing 5 records. This happens
    // even when the result is a failure.
    const uint32_t count = input->ConsumeIntegralInRange<uint32_t>(0, 300);
    *countOutput = count;
    // A loader fills no more records than the caller has room for.
    const uint32_t filled = std::min(count, capacity);
    for (uint32_t i = 0; i < filled; ++i) {
        // The caller sets the type beforehand; only records about to be filled are checked.
        if (properties[i].type != XR_TYPE_EXTENSION_PROPERTIES) {
            misuse("extension record without its type");
        }
        fillText(properties[i].extensionName, XR_MAX_EXTENSION_NAME_SIZE);
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrCreateInstance(const XrInstanceCreateInfo* createInfo,
                                                XrInstance* instance) {
    if (createInfo == nullptr || createInfo->type != XR_TYPE_INSTANCE_CREATE_INFO ||
        instanceEverCreated) {
        misuse("malformed or repeated instance creation");
    }
    for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
        // The length must leave room for the NUL in a field of that size.
        if (std::strlen(createInfo->enabledExtensionNames[i]) >= XR_MAX_EXTENSION_NAME_SIZE) {
            misuse("extension name too long");
        }
    }
    const XrResult result = nextResult();
    // Qualified successes are positive, so they too create an instance that the probe must
    // destroy.
    if (result >= 0) {
        *instance = fakeInstance;
        instanceAlive = instanceEverCreated = true;
    } else if (input->ConsumeBool()) {
        *instance = reinterpret_cast<XrInstance>(0xbad); // a failed call's output means nothing
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrDestroyInstance(XrInstance instance) {
    requireLiveInstance(instance);
    if (actionSetAlive) {
        misuse("instance destroyed before its action set");
    }
    // Cleared whatever result follows: a failing answer still counts as destroyed, and a second
    // attempt would stop the process.
    instanceAlive = false;
    return nextResult();
}

XRAPI_ATTR XrResult XRAPI_CALL xrGetInstanceProperties(XrInstance instance,
                                                       XrInstanceProperties* properties) {
    requireLiveInstance(instance);
    // Written before the result is drawn, so a failing call can leave arbitrary text behind as
    // well.
    fillText(properties->runtimeName, XR_MAX_RUNTIME_NAME_SIZE);
    properties->runtimeVersion = input->ConsumeIntegral<uint64_t>();
    return nextResult();
}

XRAPI_ATTR XrResult XRAPI_CALL xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo,
                                           XrSystemId* systemId) {
    requireLiveInstance(instance);
    if (getInfo->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) {
        misuse("unexpected form factor");
    }
    *systemId = input->ConsumeIntegral<uint64_t>();
    return nextResult();
}

// The system id is ignored, because xrGetSystem records none to compare it with.
XRAPI_ATTR XrResult XRAPI_CALL xrGetSystemProperties(XrInstance instance, XrSystemId,
                                                     XrSystemProperties* properties) {
    requireLiveInstance(instance);
    fillText(properties->systemName, XR_MAX_SYSTEM_NAME_SIZE);
    return nextResult();
}

XRAPI_ATTR XrResult XRAPI_CALL xrCreateActionSet(XrInstance instance, const XrActionSetCreateInfo*,
                                                 XrActionSet* actionSet) {
    requireLiveInstance(instance);
    if (actionSetAlive) {
        misuse("second action set");
    }
    const XrResult result = nextResult();
    if (result >= 0) {
        *actionSet = fakeActionSet;
        actionSetAlive = true;
    } else if (input->ConsumeBool()) {
        *actionSet = reinterpret_cast<XrActionSet>(0xbad);
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL xrDestroyActionSet(XrActionSet actionSet) {
    if (!actionSetAlive || actionSet != fakeActionSet) {
        misuse("destroying an action set that does not exist");
    }
    actionSetAlive = false;
    return nextResult();
}

XRAPI_ATTR XrResult XRAPI_CALL xrCreateAction(XrActionSet actionSet,
                                              const XrActionCreateInfo* createInfo,
                                              XrAction* action) {
    if (!actionSetAlive || actionSet != fakeActionSet) {
        misuse("action in an action set that does not exist");
    }
    // A length equal to the limit means that no NUL was found within the field.
    if (strnlen(createInfo->actionName, XR_MAX_ACTION_NAME_SIZE) == XR_MAX_ACTION_NAME_SIZE) {
        misuse("action name without its NUL");
    }
    const XrResult result = nextResult();
    // On failure the output stays untouched and the counter does not move, so the numbering has no
    // gaps.
    if (result >= 0) {
        *action = reinterpret_cast<XrAction>(0x3000 + ++actionsCreated);
    }
    return result;
}

// Path values are arbitrary: two texts may share one, and a text converted twice may get two.
XRAPI_ATTR XrResult XRAPI_CALL xrStringToPath(XrInstance instance, const char* pathString,
                                              XrPath* path) {
    requireLiveInstance(instance);
    if (pathString == nullptr || pathString[0] != '/') {
        misuse("not a path");
    }
    *path = input->ConsumeIntegral<uint64_t>();
    return nextResult();
}

XRAPI_ATTR XrResult XRAPI_CALL xrSuggestInteractionProfileBindings(
    XrInstance instance, const XrInteractionProfileSuggestedBinding* suggestion) {
    requireLiveInstance(instance);
    if (suggestion->countSuggestedBindings == 0 || suggestion->suggestedBindings == nullptr) {
        misuse("empty suggestion");
    }
    // With 29 actions created, 0x3001 to 0x301d pass and a null action does not. The paths go
    // unchecked, being arbitrary.
    for (uint32_t i = 0; i < suggestion->countSuggestedBindings; ++i) {
        const auto action = reinterpret_cast<uintptr_t>(suggestion->suggestedBindings[i].action);
        if (action <= 0x3000 || action > 0x3000 + actionsCreated) {
            misuse("suggested binding names an action that does not exist");
        }
    }
    return nextResult();
}

} // extern "C"
