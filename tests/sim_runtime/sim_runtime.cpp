// A simulated OpenXR runtime for tests and demonstrations, loaded by the real OpenXR loader
// through a runtime manifest.
//
// It behaves like a conforming runtime for the calls below unless a scenario file, named by
// SIM_RUNTIME_SCENARIO, tells it otherwise, and it records every call it receives, one line
// each, in the file named by SIM_RUNTIME_TRACE: what it can see of every structure handed to it
// (every field of an input; whether an output arrived with nothing set but its type), and how
// many bytes the probe's standard streams had received by then. The scenario is read once, at
// negotiation. Like a real runtime it may keep a log open: at negotiation it opens the file that
// SIM_RUNTIME_LOG names, on the lowest free descriptor, and writes one line to it.
//
// Scenario lines (text values run to the end of the line; "\xNN" writes any byte, "\\" a
// backslash; lines starting with '#' are comments):
//   runtime-name TEXT            runtime-version N         (whole packed 64-bit number)
//   extension NAME               one per line, kept in order, duplicates kept
//   extension-growth N           the list grows (or shrinks) by N records on every count query
//   system-result N              the result of xrGetSystem
//   system-name TEXT
//   suggest PROFILE N            the result of suggesting bindings for PROFILE ('*': any)
//   fail FUNCTION K N            the K-th call of FUNCTION returns N; a negative N also skips
//                                the call's effect
//   negotiate-result N           the result of negotiation with the loader
//   failed-create-writes-handle  a scripted failure of xrCreateInstance, xrCreateActionSet or
//                                xrCreateAction still writes a handle into the call's output, as
//                                a runtime may: the output of a failed call is undefined
//   failed-get-system-writes-id  a failing xrGetSystem (system-result or fail) still writes the
//                                system's id into its output, for the same reason
//   values SPACING               the values it hands out (handles, path atoms, the system id),
//                                which a runtime may choose among all 64-bit values: small (the
//                                default), apart-above or apart-below (see ValueSpacing)

#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>
#include <openxr/openxr_reflection.h>

#include "loader_negotiation.h"
#include "platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Scenario

// The results scripted for some calls of one function, by occurrence, and its calls so far.
struct ScriptedCalls {
    std::map<long, XrResult> resultByOccurrence;
    long calls = 0;
};

// How the values of one kind that the runtime hands out lie apart.
enum class ValueSpacing {
    Small,      // base + n: nothing above bit 31, as many runtimes do
    ApartAbove, // n above bit 31, the same 32 bits below it: two differ only above bit 31
    ApartBelow, // the same bits above bit 31, bit 63 among them, base + n below: two differ only
                // below bit 31
};

struct Scenario {
    ValueSpacing valueSpacing = ValueSpacing::Small;
    std::string runtimeName = "Simulated Runtime";
    XrVersion runtimeVersion = XR_MAKE_VERSION(1, 0, 0);
    std::vector<std::string> extensions;
    long extensionGrowth = 0;
    XrResult systemResult = XR_SUCCESS;
    std::string systemName = "Simulated Headset";
    std::map<std::string, XrResult, std::less<>> suggestResults;
    std::map<std::string, ScriptedCalls, std::less<>> failures; // by function name
    XrResult negotiateResult = XR_SUCCESS;
    bool failedCreateWritesHandle = false;
    bool failedGetSystemWritesId = false;
};

std::string decodeText(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

XrResult toResult(const std::string& number) {
    return static_cast<XrResult>(std::stol(number));
}

bool parseScenarioLine(const std::string& line, Scenario& scenario) {
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    std::istringstream words(value);
    if (key == "runtime-name") {
        scenario.runtimeName = decodeText(value);
    } else if (key == "runtime-version") {
        scenario.runtimeVersion = std::stoull(value);
    } else if (key == "extension") {
        scenario.extensions.push_back(decodeText(value));
    } else if (key == "extension-growth") {
        scenario.extensionGrowth = std::stol(value);
    } else if (key == "system-result") {
        scenario.systemResult = toResult(value);
    } else if (key == "system-name") {
        scenario.systemName = decodeText(value);
    } else if (key == "suggest") {
        std::string profile, result;
        words >> profile >> result;
        scenario.suggestResults[profile] = toResult(result);
    } else if (key == "fail") {
        std::string function, occurrence, result;
        words >> function >> occurrence >> result;
        scenario.failures[function].resultByOccurrence[std::stol(occurrence)] = toResult(result);
    } else if (key == "negotiate-result") {
        scenario.negotiateResult = toResult(value);
    } else if (key == "failed-create-writes-handle") {
        scenario.failedCreateWritesHandle = true;
    } else if (key == "failed-get-system-writes-id") {
        scenario.failedGetSystemWritesId = true;
    } else if (key == "values") {
        const std::map<std::string, ValueSpacing> spacings = {
            {"small", ValueSpacing::Small},
            {"apart-above", ValueSpacing::ApartAbove},
            {"apart-below", ValueSpacing::ApartBelow}};
        scenario.valueSpacing = spacings.at(value);
    } else {
        return false;
    }
    return true;
}

bool loadScenario(Scenario& scenario) {
    const char* path = std::getenv("SIM_RUNTIME_SCENARIO");
    if (path == nullptr || *path == '\0') {
        return true;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "simulated runtime: cannot read scenario %s\n", path);
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        try {
            if (!parseScenarioLine(line, scenario)) {
                throw std::invalid_argument(line);
            }
        } catch (const std::exception&) {
            std::fprintf(stderr, "simulated runtime: bad scenario line: %s\n", line.c_str());
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Trace

int traceFile = -1;

void openTrace() {
    const char* path = std::getenv("SIM_RUNTIME_TRACE");
    if (path == nullptr || *path == '\0' || traceFile >= 0) {
        return;
    }
    traceFile = openRecord(path);
}

// Opened as a runtime opens its log, with no care for which descriptor it gets, and kept open
// for the life of the process.
void openLog() {
    const char* path = std::getenv("SIM_RUNTIME_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int log = openForAppending(path);
    const char line[] = "simulated runtime: loaded\n";
    if (log >= 0) {
        ssize_t ignored = write(log, line, sizeof line - 1);
        (void)ignored;
    }
}

// Call sites build their lines only when recording, so that a run without a trace file
// measures the runtime, not its recorder.
bool recording() {
    return traceFile >= 0;
}

// Each line ends with how much of the probe's output had reached its two streams when the call
// arrived.
void trace(const std::string& line) {
    if (!recording()) {
        return;
    }
    const std::string text = line + " out=" + std::to_string(bytesArrived(1)) +
                             " err=" + std::to_string(bytesArrived(2)) + "\n";
    ssize_t ignored = write(traceFile, text.data(), text.size());
    (void)ignored;
}

// Text as a quoted field: bytes that are not printable ASCII, quotes and backslashes escaped.
std::string quoted(const char* text, std::size_t fieldSize) {
    std::string out = "\"";
    for (std::size_t i = 0; i < fieldSize && text[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

template <std::size_t FieldSize> bool isZero(const char (&field)[FieldSize]) {
    return std::all_of(field, field + FieldSize, [](char byte) { return byte == 0; });
}

// A fixed-size text field handed to the runtime, all of it: the text, then "+tail" when other
// bytes than zero follow its end.
template <std::size_t FieldSize> std::string quotedField(const char (&field)[FieldSize]) {
    const char* end = std::find(field, field + FieldSize, '\0');
    const bool tail = std::any_of(end, field + FieldSize, [](char byte) { return byte != 0; });
    return quoted(field, FieldSize) + (tail ? "+tail" : "");
}

// "zero" for a text field whose every byte is zero, else the text as quotedField() shows it.
template <std::size_t FieldSize> std::string zeroOrQuoted(const char (&field)[FieldSize]) {
    return isZero(field) ? "zero" : quotedField(field);
}

// The header every OpenXR structure starts with: its type, and whether a chain hangs from it.
template <typename Structure> std::string headerFields(const Structure& structure) {
    return " type=" + std::to_string(structure.type) +
           (structure.next == nullptr ? " next=null" : " next=set");
}

// Whether an output structure arrived with nothing set but its header, as an application hands
// one over for the runtime to fill.
std::string arrivedBody(const XrInstanceProperties& properties) {
    const bool zero = properties.runtimeVersion == 0 && isZero(properties.runtimeName);
    return zero ? " body=zero" : " body=set";
}

std::string arrivedBody(const XrSystemProperties& properties) {
    const XrSystemGraphicsProperties& graphics = properties.graphicsProperties;
    const XrSystemTrackingProperties& tracking = properties.trackingProperties;
    const bool zero = properties.systemId == XR_NULL_SYSTEM_ID && properties.vendorId == 0 &&
                      isZero(properties.systemName) && graphics.maxSwapchainImageHeight == 0 &&
                      graphics.maxSwapchainImageWidth == 0 && graphics.maxLayerCount == 0 &&
                      tracking.orientationTracking == XR_FALSE &&
                      tracking.positionTracking == XR_FALSE;
    return zero ? " body=zero" : " body=set";
}

// Zero-fills a fixed text field, then copies at most `limit` bytes of the text into it: a text
// as long as the field fills it to the end, with no NUL, when the limit is the field's size.
template <std::size_t FieldSize>
void fillField(char (&field)[FieldSize], const std::string& text, std::size_t limit = FieldSize) {
    std::memset(field, 0, FieldSize);
    std::memcpy(field, text.data(), std::min(text.size(), limit));
}

// ---------------------------------------------------------------------------------------------
// Runtime state

Scenario scenario;

std::size_t extensionCountQueries = 0;
std::size_t currentExtensionCount = 0;

uint64_t instanceNumber = 0; // 0: no live instance
uint64_t instancesCreated = 0;
std::vector<std::string> enabledExtensions;

uint64_t actionSetNumber = 0; // 0: no live action set
uint64_t actionSetsCreated = 0;
std::vector<std::string> actionSetNames;
std::vector<std::string> actionNames; // index: action number - 1
std::vector<std::string> paths;       // index: XrPath - 1
std::map<std::string, XrPath, std::less<>> pathByText;

// The bases of the values of each kind: the n-th value made (from 1) is valueOf(base, n).
constexpr uint64_t instanceBase = 0x51000;
constexpr uint64_t actionSetBase = 0x52000;
constexpr uint64_t actionBase = 0x53000;
constexpr uint64_t pathBase = 0;
constexpr uint64_t systemBase = 0;
// Never a live handle: what a failed create call leaves in its output when scripted to.
constexpr uint64_t strayHandle = 0x5f000;
constexpr uint64_t highBits = 0xa5a5a5a5'00000000;
constexpr uint64_t lowBits = 0xffffffff;

uint64_t valueOf(uint64_t base, uint64_t n) {
    switch (scenario.valueSpacing) {
    case ValueSpacing::ApartAbove:
        return (n << 32) | base;
    case ValueSpacing::ApartBelow:
        return highBits | (base + n);
    case ValueSpacing::Small:
        break;
    }
    return base + n;
}

// The n of a value that valueOf() may have made, as it arrives: the callers check that n is one
// that exists. 0 for a value of another shape.
uint64_t numberOf(uint64_t base, uint64_t value) {
    switch (scenario.valueSpacing) {
    case ValueSpacing::ApartAbove:
        return (value & lowBits) == base ? value >> 32 : 0;
    case ValueSpacing::ApartBelow:
        return (value & ~lowBits) == highBits ? (value & lowBits) - base : 0;
    case ValueSpacing::Small:
        break;
    }
    return value - base;
}

// A handle is a pointer on 64-bit targets and a 64-bit integer on 32-bit ones.
template <typename Handle> Handle makeHandle(uint64_t value) {
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<Handle>(static_cast<uintptr_t>(value));
    } else {
        return Handle{value};
    }
}

template <typename Handle> uint64_t handleValue(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    } else {
        return uint64_t{handle};
    }
}

bool isLiveInstance(XrInstance instance) {
    return instanceNumber != 0 && numberOf(instanceBase, handleValue(instance)) == instanceNumber;
}

bool isLiveActionSet(XrActionSet actionSet) {
    return actionSetNumber != 0 &&
           numberOf(actionSetBase, handleValue(actionSet)) == actionSetNumber;
}

// The action's index in creation order, or -1 for a handle this runtime never made.
long actionIndex(XrAction action) {
    const uint64_t number = numberOf(actionBase, handleValue(action));
    if (actionSetNumber == 0 || number == 0 || number > actionNames.size()) {
        return -1;
    }
    return static_cast<long>(number - 1);
}

// Counts the call, for functions the scenario scripts, and tells whether it scripted a result
// for this occurrence. Lookups by the name's text build no string: the benchmark runs through here.
bool scriptedResult(const char* function, XrResult& result) {
    const auto forFunction = scenario.failures.find(function);
    if (forFunction == scenario.failures.end()) {
        return false;
    }
    ScriptedCalls& scriptedCalls = forFunction->second;
    const auto scripted = scriptedCalls.resultByOccurrence.find(++scriptedCalls.calls);
    if (scripted == scriptedCalls.resultByOccurrence.end()) {
        return false;
    }
    result = scripted->second;
    return true;
}

// A failed create call's output is undefined; a scenario may have this one write into it anyway.
template <typename Handle> void leaveStrayHandle(XrResult result, Handle* output) {
    if (result < 0 && scenario.failedCreateWritesHandle && output != nullptr) {
        *output = makeHandle<Handle>(strayHandle);
    }
}

// Runs a call's effect unless the scenario scripted a failure for it; a scripted success code
// replaces the effect's own successful result.
template <typename Effect> XrResult perform(const char* function, Effect effect) {
    XrResult scripted = XR_SUCCESS;
    if (scriptedResult(function, scripted) && scripted < 0) {
        return scripted;
    }
    const XrResult result = effect();
    return (result >= 0 && scripted != XR_SUCCESS) ? scripted : result;
}

std::string resultField(XrResult result) {
    return " result=" + std::to_string(result);
}

bool isPathCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Well-formed as OpenXR defines it: "/"-separated, non-empty components of lower-case letters,
// digits, '-', '_' and '.', no component made only of dots, no trailing '/'.
bool isWellFormedPath(const char* text) {
    const std::size_t length = strnlen(text, XR_MAX_PATH_LENGTH);
    if (length == 0 || length >= XR_MAX_PATH_LENGTH || text[0] != '/' || text[length - 1] == '/') {
        return false;
    }
    std::size_t componentStart = 1;
    for (std::size_t i = 1; i <= length; ++i) {
        if (i == length || text[i] == '/') {
            const std::string component(text + componentStart, i - componentStart);
            if (component.empty() || component.find_first_not_of('.') == std::string::npos) {
                return false;
            }
            componentStart = i + 1;
        } else if (!isPathCharacter(text[i])) {
            return false;
        }
    }
    return true;
}

bool isWellFormedName(const char* name, std::size_t fieldSize) {
    const std::size_t length = strnlen(name, fieldSize);
    if (length == 0 || length == fieldSize) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!isPathCharacter(name[i])) {
            return false;
        }
    }
    return true;
}

bool isTerminatedNonEmpty(const char* text, std::size_t fieldSize) {
    const std::size_t length = strnlen(text, fieldSize);
    return length > 0 && length < fieldSize;
}

const std::string* pathText(XrPath path) {
    const uint64_t number = numberOf(pathBase, path);
    // XR_NULL_PATH is number 0 whatever the spacing.
    return (number == 0 || number > paths.size()) ? nullptr : &paths[number - 1];
}

// The controller profiles this runtime knows, with the extension each needs ("" for core).
struct KnownProfile {
    const char* path;
    const char* extension;
};

constexpr KnownProfile knownProfiles[] = {
    {"/interaction_profiles/khr/simple_controller", ""},
    {"/interaction_profiles/oculus/touch_controller", ""},
    {"/interaction_profiles/valve/index_controller", ""},
    {"/interaction_profiles/htc/vive_controller", ""},
    {"/interaction_profiles/microsoft/motion_controller", ""},
    {"/interaction_profiles/google/daydream_controller", ""},
    {"/interaction_profiles/samsung/odyssey_controller", "XR_EXT_samsung_odyssey_controller"},
    {"/interaction_profiles/hp/mixed_reality_controller", "XR_EXT_hp_mixed_reality_controller"},
    {"/interaction_profiles/htc/vive_cosmos_controller",
     "XR_HTC_vive_cosmos_controller_interaction"},
    {"/interaction_profiles/htc/vive_focus3_controller",
     "XR_HTC_vive_focus3_controller_interaction"},
    {"/interaction_profiles/facebook/touch_controller_pro", "XR_FB_touch_controller_pro"},
    {"/interaction_profiles/meta/touch_controller_plus", "XR_META_touch_controller_plus"},
    {"/interaction_profiles/bytedance/pico_neo3_controller", "XR_BD_controller_interaction"},
    {"/interaction_profiles/bytedance/pico4_controller", "XR_BD_controller_interaction"},
    {"/interaction_profiles/bytedance/pico_ultra_controller_bd",
     "XR_BD_ultra_controller_interaction"},
    {"/interaction_profiles/yvr/touch_controller_yvr", "XR_YVR_controller_interaction"},
    {"/interaction_profiles/varjo/xr-4_controller", "XR_VARJO_xr4_controller_interaction"},
    {"/interaction_profiles/khr/generic_controller", "XR_KHR_generic_controller"},
    {"/interaction_profiles/valve/frame_controller_valve", "XR_VALVE_frame_controller_interaction"},
};

bool isExtensionEnabled(const std::string& extension) {
    for (const std::string& enabled : enabledExtensions) {
        if (enabled == extension) {
            return true;
        }
    }
    return false;
}

bool isProfileUsable(const std::string& profile) {
    for (const KnownProfile& known : knownProfiles) {
        if (profile == known.path) {
            return *known.extension == '\0' || isExtensionEnabled(known.extension);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Entry points

// The list the runtime reports now: the scenario's, grown or shrunk once per count query.
std::string offeredExtension(std::size_t index) {
    if (index < scenario.extensions.size()) {
        return scenario.extensions[index];
    }
    return "XR_SIM_extra_" + std::to_string(index - scenario.extensions.size());
}

XRAPI_ATTR XrResult XRAPI_CALL
enumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity,
                                     uint32_t* countOutput, XrExtensionProperties* properties) {
    const XrResult result = perform("xrEnumerateInstanceExtensionProperties", [&]() {
        if (layerName != nullptr) {
            return XR_ERROR_API_LAYER_NOT_PRESENT;
        }
        if (countOutput == nullptr || (capacity > 0 && properties == nullptr)) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (capacity == 0) {
            const long length = static_cast<long>(scenario.extensions.size()) +
                                scenario.extensionGrowth * static_cast<long>(extensionCountQueries);
            currentExtensionCount = length < 0 ? 0 : static_cast<std::size_t>(length);
            ++extensionCountQueries;
        }
        *countOutput = static_cast<uint32_t>(currentExtensionCount);
        if (capacity == 0) {
            return XR_SUCCESS;
        }
        if (capacity < currentExtensionCount) {
            return XR_ERROR_SIZE_INSUFFICIENT;
        }
        for (std::size_t i = 0; i < currentExtensionCount; ++i) {
            if (properties[i].type != XR_TYPE_EXTENSION_PROPERTIES) {
                return XR_ERROR_VALIDATION_FAILURE;
            }
            fillField(properties[i].extensionName, offeredExtension(i),
                      XR_MAX_EXTENSION_NAME_SIZE - 1);
            properties[i].extensionVersion = 1;
        }
        return XR_SUCCESS;
    });
    if (recording()) {
        trace("xrEnumerateInstanceExtensionProperties capacity=" + std::to_string(capacity) +
              " count=" + std::to_string(currentExtensionCount) + resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL createInstance(const XrInstanceCreateInfo* createInfo,
                                              XrInstance* instance) {
    const XrResult result = perform("xrCreateInstance", [&]() {
        if (createInfo == nullptr || instance == nullptr ||
            createInfo->type != XR_TYPE_INSTANCE_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (XR_VERSION_MAJOR(createInfo->applicationInfo.apiVersion) != 1) {
            return XR_ERROR_API_VERSION_UNSUPPORTED;
        }
        if (!isTerminatedNonEmpty(createInfo->applicationInfo.applicationName,
                                  XR_MAX_APPLICATION_NAME_SIZE)) {
            return XR_ERROR_NAME_INVALID;
        }
        if (createInfo->enabledApiLayerCount != 0) {
            return XR_ERROR_API_LAYER_NOT_PRESENT;
        }
        if (instanceNumber != 0) {
            return XR_ERROR_LIMIT_REACHED;
        }
        std::vector<std::string> requested;
        for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
            requested.emplace_back(createInfo->enabledExtensionNames[i]);
            bool offered = false;
            // As the records hand them over: up to their NUL.
            for (std::size_t k = 0; k < currentExtensionCount; ++k) {
                offered = offered ||
                          std::strcmp(offeredExtension(k).c_str(), requested.back().c_str()) == 0;
            }
            if (!offered) {
                return XR_ERROR_EXTENSION_NOT_PRESENT;
            }
        }
        enabledExtensions = requested;
        instanceNumber = ++instancesCreated;
        *instance = makeHandle<XrInstance>(valueOf(instanceBase, instanceNumber));
        return XR_SUCCESS;
    });
    leaveStrayHandle(result, instance);
    std::string line = "xrCreateInstance";
    if (recording() && createInfo != nullptr) {
        const XrApplicationInfo& app = createInfo->applicationInfo;
        line +=
            headerFields(*createInfo) + " flags=" + std::to_string(createInfo->createFlags) +
            " application=" + quotedField(app.applicationName) +
            " applicationVersion=" + std::to_string(app.applicationVersion) +
            " engine=" + zeroOrQuoted(app.engineName) +
            " engineVersion=" + std::to_string(app.engineVersion) +
            " apiVersion=" + std::to_string(app.apiVersion) +
            " layers=" + std::to_string(createInfo->enabledApiLayerCount) +
            " layerNames=" + (createInfo->enabledApiLayerNames == nullptr ? "null" : "set") +
            " extensionNames=" + (createInfo->enabledExtensionNames == nullptr ? "null" : "set") +
            " extensions=[";
        for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
            line += (i == 0 ? "" : ",") + std::string(createInfo->enabledExtensionNames[i]);
        }
        line += "]";
    }
    if (recording()) {
        trace(line + (result >= 0 ? " instance=" + std::to_string(instanceNumber) : "") +
              resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL destroyInstance(XrInstance instance) {
    const uint64_t number = numberOf(instanceBase, handleValue(instance));
    const XrResult result = perform("xrDestroyInstance", [&]() {
        if (!isLiveInstance(instance)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        instanceNumber = 0;
        actionSetNumber = 0;
        actionNames.clear();
        actionSetNames.clear();
        paths.clear();
        pathByText.clear();
        enabledExtensions.clear();
        return XR_SUCCESS;
    });
    if (recording()) {
        trace("xrDestroyInstance instance=" + std::to_string(number) + resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL getInstanceProperties(XrInstance instance,
                                                     XrInstanceProperties* properties) {
    const std::string arrived =
        recording() && properties != nullptr ? arrivedBody(*properties) : "";
    const XrResult result = perform("xrGetInstanceProperties", [&]() {
        if (!isLiveInstance(instance)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        if (properties == nullptr || properties->type != XR_TYPE_INSTANCE_PROPERTIES) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // A name of the field's size or longer fills it to the end, with no NUL.
        fillField(properties->runtimeName, scenario.runtimeName);
        properties->runtimeVersion = scenario.runtimeVersion;
        return XR_SUCCESS;
    });
    if (recording()) {
        trace(
            "xrGetInstanceProperties" +
            (properties != nullptr ? headerFields(*properties) : std::string(" properties=null")) +
            arrived + resultField(result));
    }
    return result;
}

// The one system: the first of its kind.
XrSystemId simulatedSystemId() {
    return valueOf(systemBase, 1);
}

XRAPI_ATTR XrResult XRAPI_CALL getSystem(XrInstance instance, const XrSystemGetInfo* getInfo,
                                         XrSystemId* systemId) {
    // What the output held when it was handed over.
    std::string arrived;
    if (recording()) {
        arrived = systemId != nullptr ? " arrived=" + std::to_string(*systemId) : " systemId=null";
    }
    const XrResult result = perform("xrGetSystem", [&]() {
        if (!isLiveInstance(instance)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        if (getInfo == nullptr || systemId == nullptr || getInfo->type != XR_TYPE_SYSTEM_GET_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (getInfo->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) {
            return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
        }
        if (scenario.systemResult >= 0) {
            *systemId = simulatedSystemId();
        }
        return scenario.systemResult;
    });
    if (result < 0 && scenario.failedGetSystemWritesId && systemId != nullptr) {
        *systemId = simulatedSystemId();
    }
    if (recording()) {
        trace("xrGetSystem" +
              (getInfo != nullptr
                   ? headerFields(*getInfo) + " formFactor=" + std::to_string(getInfo->formFactor)
                   : std::string(" getInfo=null")) +
              arrived + resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL getSystemProperties(XrInstance instance, XrSystemId systemId,
                                                   XrSystemProperties* properties) {
    const std::string arrived =
        recording() && properties != nullptr ? arrivedBody(*properties) : "";
    const XrResult result = perform("xrGetSystemProperties", [&]() {
        if (!isLiveInstance(instance)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        if (systemId != simulatedSystemId() || scenario.systemResult < 0) {
            return XR_ERROR_SYSTEM_INVALID;
        }
        if (properties == nullptr || properties->type != XR_TYPE_SYSTEM_PROPERTIES) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        fillField(properties->systemName, scenario.systemName);
        properties->systemId = systemId;
        properties->vendorId = 0x5eed;
        properties->graphicsProperties.maxLayerCount = XR_MIN_COMPOSITION_LAYERS_SUPPORTED;
        properties->graphicsProperties.maxSwapchainImageWidth = 2048;
        properties->graphicsProperties.maxSwapchainImageHeight = 2048;
        properties->trackingProperties.orientationTracking = XR_TRUE;
        properties->trackingProperties.positionTracking = XR_TRUE;
        return XR_SUCCESS;
    });
    if (recording()) {
        trace(
            "xrGetSystemProperties systemId=" + std::to_string(numberOf(systemBase, systemId)) +
            (properties != nullptr ? headerFields(*properties) : std::string(" properties=null")) +
            arrived + resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL createActionSet(XrInstance instance,
                                               const XrActionSetCreateInfo* createInfo,
                                               XrActionSet* actionSet) {
    const XrResult result = perform("xrCreateActionSet", [&]() {
        if (!isLiveInstance(instance)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        if (createInfo == nullptr || actionSet == nullptr ||
            createInfo->type != XR_TYPE_ACTION_SET_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!isWellFormedName(createInfo->actionSetName, XR_MAX_ACTION_SET_NAME_SIZE)) {
            return XR_ERROR_PATH_FORMAT_INVALID;
        }
        if (!isTerminatedNonEmpty(createInfo->localizedActionSetName,
                                  XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE)) {
            return XR_ERROR_LOCALIZED_NAME_INVALID;
        }
        if (actionSetNumber != 0) {
            return XR_ERROR_LIMIT_REACHED; // the simulation keeps one action set at a time
        }
        actionSetNumber = ++actionSetsCreated;
        actionNames.clear();
        *actionSet = makeHandle<XrActionSet>(valueOf(actionSetBase, actionSetNumber));
        return XR_SUCCESS;
    });
    leaveStrayHandle(result, actionSet);
    std::string line = "xrCreateActionSet";
    if (recording() && createInfo != nullptr) {
        line += headerFields(*createInfo) + " name=" + quotedField(createInfo->actionSetName) +
                " localized=" + quotedField(createInfo->localizedActionSetName) +
                " priority=" + std::to_string(createInfo->priority);
    }
    if (recording()) {
        trace(line + (result >= 0 ? " actionSet=" + std::to_string(actionSetNumber) : "") +
              resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL destroyActionSet(XrActionSet actionSet) {
    const uint64_t number = numberOf(actionSetBase, handleValue(actionSet));
    const XrResult result = perform("xrDestroyActionSet", [&]() {
        if (!isLiveActionSet(actionSet)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        actionSetNumber = 0;
        actionNames.clear();
        return XR_SUCCESS;
    });
    if (recording()) {
        trace("xrDestroyActionSet actionSet=" + std::to_string(number) + resultField(result));
    }
    return result;
}

bool isValidActionType(XrActionType type) {
    switch (type) {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT:
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
    case XR_ACTION_TYPE_POSE_INPUT:
    case XR_ACTION_TYPE_VIBRATION_OUTPUT:
        return true;
    default:
        return false;
    }
}

XRAPI_ATTR XrResult XRAPI_CALL createAction(XrActionSet actionSet,
                                            const XrActionCreateInfo* createInfo,
                                            XrAction* action) {
    const XrResult result = perform("xrCreateAction", [&]() {
        if (!isLiveActionSet(actionSet)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        if (createInfo == nullptr || action == nullptr ||
            createInfo->type != XR_TYPE_ACTION_CREATE_INFO ||
            !isValidActionType(createInfo->actionType) ||
            (createInfo->countSubactionPaths > 0 && createInfo->subactionPaths == nullptr)) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!isWellFormedName(createInfo->actionName, XR_MAX_ACTION_NAME_SIZE)) {
            return XR_ERROR_PATH_FORMAT_INVALID;
        }
        if (!isTerminatedNonEmpty(createInfo->localizedActionName,
                                  XR_MAX_LOCALIZED_ACTION_NAME_SIZE)) {
            return XR_ERROR_LOCALIZED_NAME_INVALID;
        }
        for (const std::string& existing : actionNames) {
            if (existing == createInfo->actionName) {
                return XR_ERROR_NAME_DUPLICATED;
            }
        }
        actionNames.emplace_back(createInfo->actionName);
        *action = makeHandle<XrAction>(valueOf(actionBase, actionNames.size()));
        return XR_SUCCESS;
    });
    leaveStrayHandle(result, action);
    if (!recording()) {
        return result;
    }
    std::string line = "xrCreateAction actionSet=" +
                       std::to_string(numberOf(actionSetBase, handleValue(actionSet)));
    if (createInfo != nullptr) {
        line += headerFields(*createInfo) + " name=" + quotedField(createInfo->actionName) +
                " localized=" + quotedField(createInfo->localizedActionName) +
                " actionType=" + std::to_string(createInfo->actionType) +
                " subactionPaths=" + std::to_string(createInfo->countSubactionPaths) +
                " subactionPathArray=" + (createInfo->subactionPaths == nullptr ? "null" : "set");
    }
    if (recording()) {
        trace(line + (result >= 0 ? " action=" + std::to_string(actionNames.size() - 1) : "") +
              resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL stringToPath(XrInstance instance, const char* pathString,
                                            XrPath* path) {
    const XrResult result = perform("xrStringToPath", [&]() {
        if (!isLiveInstance(instance)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        if (pathString == nullptr || path == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!isWellFormedPath(pathString)) {
            return XR_ERROR_PATH_FORMAT_INVALID;
        }
        const auto known = pathByText.find(pathString);
        if (known != pathByText.end()) {
            *path = known->second;
            return XR_SUCCESS;
        }
        paths.emplace_back(pathString);
        *path = valueOf(pathBase, paths.size());
        pathByText.emplace(pathString, *path);
        return XR_SUCCESS;
    });
    if (recording()) {
        trace(
            "xrStringToPath path=" +
            (pathString != nullptr ? quoted(pathString, XR_MAX_PATH_LENGTH) : std::string("null")) +
            resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL suggestInteractionProfileBindings(
    XrInstance instance, const XrInteractionProfileSuggestedBinding* suggestion) {
    std::string line = "xrSuggestInteractionProfileBindings";
    if (recording() && suggestion != nullptr) {
        const std::string* profile = pathText(suggestion->interactionProfile);
        line += headerFields(*suggestion) +
                " profile=" + (profile != nullptr ? *profile : "invalid") +
                " count=" + std::to_string(suggestion->countSuggestedBindings) + " bindings=";
        for (uint32_t i = 0;
             suggestion->suggestedBindings != nullptr && i < suggestion->countSuggestedBindings;
             ++i) {
            const XrActionSuggestedBinding& binding = suggestion->suggestedBindings[i];
            const std::string* bound = pathText(binding.binding);
            line += (i == 0 ? "" : ",") + std::to_string(actionIndex(binding.action)) + ":" +
                    (bound != nullptr ? *bound : "invalid");
        }
    }
    const XrResult result = perform("xrSuggestInteractionProfileBindings", [&]() {
        if (!isLiveInstance(instance)) {
            return XR_ERROR_HANDLE_INVALID;
        }
        if (suggestion == nullptr ||
            suggestion->type != XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING ||
            suggestion->countSuggestedBindings == 0 || suggestion->suggestedBindings == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        const std::string* profile = pathText(suggestion->interactionProfile);
        if (profile == nullptr) {
            return XR_ERROR_PATH_INVALID;
        }
        for (uint32_t i = 0; i < suggestion->countSuggestedBindings; ++i) {
            const XrActionSuggestedBinding& binding = suggestion->suggestedBindings[i];
            if (actionIndex(binding.action) < 0) {
                return XR_ERROR_HANDLE_INVALID;
            }
            const std::string* bound = pathText(binding.binding);
            if (bound == nullptr) {
                return XR_ERROR_PATH_INVALID;
            }
            if (bound->rfind("/user/hand/", 0) != 0) {
                return XR_ERROR_PATH_UNSUPPORTED;
            }
        }
        if (!isProfileUsable(*profile)) {
            return XR_ERROR_PATH_UNSUPPORTED;
        }
        for (const std::string& key : {*profile, std::string("*")}) {
            const auto scripted = scenario.suggestResults.find(key);
            if (scripted != scenario.suggestResults.end()) {
                return scripted->second;
            }
        }
        return XR_SUCCESS;
    });
    if (recording()) {
        trace(line + resultField(result));
    }
    return result;
}

// The naming functions every runtime offers; API layers (api_dump among them) rely on them.
const char* resultName(XrResult value) {
#define SIM_RESULT_CASE(name, number)                                                              \
    case name:                                                                                     \
        return #name;
    switch (value) { XR_LIST_ENUM_XrResult(SIM_RESULT_CASE) default : return nullptr; }
#undef SIM_RESULT_CASE
}

const char* structureTypeName(XrStructureType value) {
#define SIM_STRUCTURE_CASE(name, number)                                                           \
    case name:                                                                                     \
        return #name;
    switch (value) { XR_LIST_ENUM_XrStructureType(SIM_STRUCTURE_CASE) default : return nullptr; }
#undef SIM_STRUCTURE_CASE
}

void copyName(const std::string& name, char* buffer, std::size_t size) {
    std::snprintf(buffer, size, "%s", name.c_str());
}

XRAPI_ATTR XrResult XRAPI_CALL resultToString(XrInstance instance, XrResult value,
                                              char buffer[XR_MAX_RESULT_STRING_SIZE]) {
    if (!isLiveInstance(instance)) {
        return XR_ERROR_HANDLE_INVALID;
    }
    const char* name = resultName(value);
    copyName(name != nullptr ? std::string(name)
                             : (value < 0 ? "XR_UNKNOWN_FAILURE_" : "XR_UNKNOWN_SUCCESS_") +
                                   std::to_string(value),
             buffer, XR_MAX_RESULT_STRING_SIZE);
    if (recording()) {
        trace("xrResultToString value=" + std::to_string(value) + resultField(XR_SUCCESS));
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL structureTypeToString(XrInstance instance, XrStructureType value,
                                                     char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
    if (!isLiveInstance(instance)) {
        return XR_ERROR_HANDLE_INVALID;
    }
    const char* name = structureTypeName(value);
    copyName(name != nullptr ? std::string(name)
                             : "XR_UNKNOWN_STRUCTURE_TYPE_" + std::to_string(value),
             buffer, XR_MAX_STRUCTURE_NAME_SIZE);
    if (recording()) {
        trace("xrStructureTypeToString value=" + std::to_string(value) + resultField(XR_SUCCESS));
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL pathToString(XrInstance instance, XrPath path, uint32_t capacity,
                                            uint32_t* countOutput, char* buffer) {
    XrResult result = XR_SUCCESS;
    const std::string* text = pathText(path);
    if (!isLiveInstance(instance)) {
        result = XR_ERROR_HANDLE_INVALID;
    } else if (text == nullptr) {
        result = XR_ERROR_PATH_INVALID;
    } else if (countOutput == nullptr || (capacity > 0 && buffer == nullptr)) {
        result = XR_ERROR_VALIDATION_FAILURE;
    } else {
        *countOutput = static_cast<uint32_t>(text->size() + 1);
        if (capacity > 0 && capacity < *countOutput) {
            result = XR_ERROR_SIZE_INSUFFICIENT;
        } else if (capacity > 0) {
            std::memcpy(buffer, text->c_str(), text->size() + 1);
        }
    }
    if (recording()) {
        trace("xrPathToString path=" + std::to_string(path) + resultField(result));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL getInstanceProcAddr(XrInstance instance, const char* name,
                                                   PFN_xrVoidFunction* function);

struct EntryPoint {
    const char* name;
    PFN_xrVoidFunction function;
    bool global; // callable before an instance exists
};

#define SIM_ENTRY(openxrName, implementation, global)                                              \
    { #openxrName, reinterpret_cast < PFN_xrVoidFunction>(implementation), global }

const EntryPoint entryPoints[] = {
    SIM_ENTRY(xrGetInstanceProcAddr, getInstanceProcAddr, true),
    SIM_ENTRY(xrEnumerateInstanceExtensionProperties, enumerateInstanceExtensionProperties, true),
    SIM_ENTRY(xrCreateInstance, createInstance, true),
    SIM_ENTRY(xrDestroyInstance, destroyInstance, false),
    SIM_ENTRY(xrGetInstanceProperties, getInstanceProperties, false),
    SIM_ENTRY(xrGetSystem, getSystem, false),
    SIM_ENTRY(xrGetSystemProperties, getSystemProperties, false),
    SIM_ENTRY(xrCreateActionSet, createActionSet, false),
    SIM_ENTRY(xrDestroyActionSet, destroyActionSet, false),
    SIM_ENTRY(xrCreateAction, createAction, false),
    SIM_ENTRY(xrStringToPath, stringToPath, false),
    SIM_ENTRY(xrSuggestInteractionProfileBindings, suggestInteractionProfileBindings, false),
    SIM_ENTRY(xrResultToString, resultToString, false),
    SIM_ENTRY(xrStructureTypeToString, structureTypeToString, false),
    SIM_ENTRY(xrPathToString, pathToString, false),
};

XRAPI_ATTR XrResult XRAPI_CALL getInstanceProcAddr(XrInstance instance, const char* name,
                                                   PFN_xrVoidFunction* function) {
    if (name == nullptr || function == nullptr) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    *function = nullptr;
    for (const EntryPoint& entry : entryPoints) {
        if (std::strcmp(entry.name, name) == 0) {
            if (!entry.global && !isLiveInstance(instance)) {
                return XR_ERROR_HANDLE_INVALID;
            }
            *function = entry.function;
            return XR_SUCCESS;
        }
    }
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

} // namespace

NEGOTIATION_EXPORT XRAPI_ATTR XrResult XRAPI_CALL xrNegotiateLoaderRuntimeInterface(
    const negotiation::LoaderInfo* loaderInfo, negotiation::RuntimeRequest* runtimeRequest) {
    static const bool scenarioLoaded = loadScenario(scenario);
    openTrace();
    openLog();
    XrResult result = scenarioLoaded ? scenario.negotiateResult : XR_ERROR_INITIALIZATION_FAILED;
    const bool headersValid =
        negotiation::headersValid(loaderInfo, runtimeRequest, negotiation::runtimeRequest) &&
        XR_VERSION_MAJOR(loaderInfo->maxApiVersion) >= 1;
    if (result >= 0 && !headersValid) {
        result = XR_ERROR_INITIALIZATION_FAILED;
    }
    if (result >= 0) {
        runtimeRequest->runtimeInterfaceVersion = negotiation::interfaceVersion;
        runtimeRequest->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 0);
        runtimeRequest->getInstanceProcAddr = getInstanceProcAddr;
    }
    if (recording()) {
        trace("xrNegotiateLoaderRuntimeInterface" + resultField(result));
    }
    return result;
}
