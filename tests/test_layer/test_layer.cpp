// The project's own API layer, for the tests of implicit layers: it passes every call through to
// the next layer or the runtime, and fails one chosen call when told to, as a broken layer that a
// tool left on a user's machine would.
//
// Read at negotiation, from the environment:
//   XYLOQ_TEST_LAYER_FAIL  "FUNCTION K N": the K-th call of FUNCTION returns N without going on
//                          down the chain; FUNCTION is xrCreateInstance or one of the calls below
//   XYLOQ_TEST_LAYER_LOG   a file to which the layer appends one line when the loader negotiates
//                          with it and one per intercepted call, in the simulated runtime's form
//                          ("xrCreateAction result=-2 scripted"), so that a test can tell a layer
//                          that was loaded from one that was not, and read the calls it passed

#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>

#include "loader_negotiation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// The one scripted failure, if any.
struct Failure {
    std::string function;
    long occurrence = 0;
    XrResult result = XR_SUCCESS;
};

Failure failure;
PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr = nullptr;

void record(const std::string& line) {
    const char* path = std::getenv("XYLOQ_TEST_LAYER_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* file = std::fopen(path, "ab")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

void readScript() {
    const char* text = std::getenv("XYLOQ_TEST_LAYER_FAIL");
    if (text == nullptr) {
        return;
    }
    std::istringstream words(text);
    long result = 0;
    words >> failure.function >> failure.occurrence >> result;
    failure.result = static_cast<XrResult>(result);
}

// Counts the calls of one function; true, with the scripted result, for the one to fail.
bool failsHere(const char* function, long& calls, XrResult& result) {
    ++calls;
    if (failure.function != function || failure.occurrence != calls) {
        return false;
    }
    result = failure.result;
    record(std::string(function) + " result=" + std::to_string(result) + " scripted");
    return true;
}

// One intercepted function: fails when scripted to, else calls the next in the chain with the
// same arguments and returns its result unchanged.
template <const char* Name, typename Function> struct Intercept;

template <const char* Name, typename... Arguments>
struct Intercept<Name, XrResult(XRAPI_PTR*)(Arguments...)> {
    static inline XrResult(XRAPI_PTR* next)(Arguments...) = nullptr;
    static inline long calls = 0;

    static XRAPI_ATTR XrResult XRAPI_CALL call(Arguments... arguments) {
        XrResult result = XR_SUCCESS;
        if (failsHere(Name, calls, result)) {
            return result;
        }
        result = next(arguments...);
        record(std::string(Name) + " result=" + std::to_string(result));
        return result;
    }
};

// The functions the probe calls, each as the layer intercepts it.
#define TEST_LAYER_NAME(function) constexpr char function##Name[] = #function;
#define TEST_LAYER_FUNCTIONS(X)                                                                    \
    X(xrDestroyInstance)                                                                           \
    X(xrGetInstanceProperties)                                                                     \
    X(xrGetSystem)                                                                                 \
    X(xrGetSystemProperties)                                                                       \
    X(xrCreateActionSet)                                                                           \
    X(xrDestroyActionSet)                                                                          \
    X(xrCreateAction)                                                                              \
    X(xrStringToPath)                                                                              \
    X(xrSuggestInteractionProfileBindings)
TEST_LAYER_FUNCTIONS(TEST_LAYER_NAME)
#undef TEST_LAYER_NAME

struct Intercepted {
    const char* name;
    PFN_xrVoidFunction own;
    PFN_xrVoidFunction* next;
};

#define TEST_LAYER_ENTRY(function)                                                                 \
    {#function,                                                                                    \
     reinterpret_cast<PFN_xrVoidFunction>(&Intercept<function##Name, PFN_##function>::call),       \
     reinterpret_cast<PFN_xrVoidFunction*>(&Intercept<function##Name, PFN_##function>::next)},
const Intercepted intercepted[] = {TEST_LAYER_FUNCTIONS(TEST_LAYER_ENTRY)};
#undef TEST_LAYER_ENTRY

XRAPI_ATTR XrResult XRAPI_CALL getInstanceProcAddr(XrInstance instance, const char* name,
                                                   PFN_xrVoidFunction* function) {
    if (nextGetInstanceProcAddr == nullptr) {
        return XR_ERROR_HANDLE_INVALID; // asked before the layer's instance exists
    }
    // The next function is looked up first: what the chain below lacks, the layer lacks too.
    const XrResult result = nextGetInstanceProcAddr(instance, name, function);
    if (result < 0 || name == nullptr || function == nullptr) {
        return result;
    }
    if (std::strcmp(name, "xrGetInstanceProcAddr") == 0) {
        *function = reinterpret_cast<PFN_xrVoidFunction>(&getInstanceProcAddr);
        return result;
    }
    for (const Intercepted& entry : intercepted) {
        if (std::strcmp(entry.name, name) == 0) {
            *entry.next = *function;
            *function = entry.own;
        }
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL createApiLayerInstance(const XrInstanceCreateInfo* info,
                                                      const negotiation::ApiLayerCreateInfo* layer,
                                                      XrInstance* instance) {
    static long calls = 0;
    XrResult result = XR_SUCCESS;
    if (failsHere("xrCreateInstance", calls, result)) {
        return result;
    }
    if (layer == nullptr || layer->nextInfo == nullptr) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    // The layers below see the chain from the next one on.
    negotiation::ApiLayerCreateInfo below = *layer;
    below.nextInfo = layer->nextInfo->next;
    nextGetInstanceProcAddr = layer->nextInfo->nextGetInstanceProcAddr;
    result = layer->nextInfo->nextCreateApiLayerInstance(info, &below, instance);
    record("xrCreateInstance result=" + std::to_string(result));
    return result;
}

} // namespace

NEGOTIATION_EXPORT XRAPI_ATTR XrResult XRAPI_CALL
xrNegotiateLoaderApiLayerInterface(const negotiation::LoaderInfo* loaderInfo, const char* layerName,
                                   negotiation::ApiLayerRequest* request) {
    if (!negotiation::headersValid(loaderInfo, request, negotiation::apiLayerRequest)) {
        record("xrNegotiateLoaderApiLayerInterface result=-6");
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    readScript();
    request->layerInterfaceVersion = negotiation::interfaceVersion;
    request->layerApiVersion = XR_MAKE_VERSION(1, 0, 0);
    request->getInstanceProcAddr = getInstanceProcAddr;
    request->createApiLayerInstance = createApiLayerInstance;
    record(std::string("xrNegotiateLoaderApiLayerInterface layer=") +
           (layerName != nullptr ? layerName : "null") + " result=0");
    return XR_SUCCESS;
}
