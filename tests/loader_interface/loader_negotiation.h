// The loader's negotiation interface, as the loader's documentation gives it, for the test
// libraries that the real loader loads: the simulated runtime and the project's own API layer.
// No loader header is used.
#pragma once

#include <openxr/openxr.h>

#include <cstddef>
#include <cstdint>

// The negotiation function, which the loader finds by its name in the library. The visibility
// attribute means nothing to a DLL.
#if defined(_WIN32)
#define NEGOTIATION_EXPORT extern "C" __declspec(dllexport)
#else
#define NEGOTIATION_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace negotiation {

enum LoaderInterfaceStructs : int32_t {
    loaderInfo = 1,
    apiLayerRequest = 2,
    runtimeRequest = 3,
    apiLayerCreateInfo = 4,
    apiLayerNextInfo = 5,
};

constexpr uint32_t interfaceVersion = 1;
constexpr uint32_t structVersion = 1;
constexpr std::size_t maxSettingsPathSize = 512;

struct LoaderInfo {
    LoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};

struct RuntimeRequest {
    LoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

struct ApiLayerCreateInfo;

using CreateApiLayerInstance = XrResult(XRAPI_PTR*)(const XrInstanceCreateInfo* info,
                                                    const ApiLayerCreateInfo* layerInfo,
                                                    XrInstance* instance);

struct ApiLayerRequest {
    LoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t layerInterfaceVersion;
    XrVersion layerApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
    CreateApiLayerInstance createApiLayerInstance;
};

struct ApiLayerNextInfo {
    LoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    char layerName[XR_MAX_API_LAYER_NAME_SIZE];
    PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr;
    CreateApiLayerInstance nextCreateApiLayerInstance;
    ApiLayerNextInfo* next;
};

struct ApiLayerCreateInfo {
    LoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    void* loaderInstance;
    char settingsFileLocation[maxSettingsPathSize];
    ApiLayerNextInfo* nextInfo;
};

// Whether the loader's information and the library's request, as the loader passed them, are
// the structures of this interface, and the loader's range of interface versions holds ours.
template <typename Request>
bool headersValid(const LoaderInfo* info, const Request* request,
                  LoaderInterfaceStructs requestType) {
    return info != nullptr && request != nullptr && info->structType == loaderInfo &&
           info->structVersion == structVersion && info->structSize == sizeof(LoaderInfo) &&
           request->structType == requestType && request->structVersion == structVersion &&
           request->structSize == sizeof(Request) &&
           info->minInterfaceVersion <= interfaceVersion &&
           info->maxInterfaceVersion >= interfaceVersion;
}

} // namespace negotiation
