// The floor for the benchmark: the least an OpenXR client can do through the same loader and
// runtime as the probe. It enumerates the instance extensions, creates an instance and destroys
// it, and prints nothing.

#include <openxr/openxr.h>

#include <cstring>
#include <vector>

int main() {
    uint32_t count = 0;
    if (xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr) < 0) {
        return 1;
    }
    XrExtensionProperties blank{};
    blank.type = XR_TYPE_EXTENSION_PROPERTIES;
    std::vector<XrExtensionProperties> extensions(count, blank);
    if (xrEnumerateInstanceExtensionProperties(nullptr, count, &count, extensions.data()) < 0) {
        return 1;
    }

    XrInstanceCreateInfo createInfo{};
    createInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::strcpy(createInfo.applicationInfo.applicationName, "floor");
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    if (xrCreateInstance(&createInfo, &instance) < 0) {
        return 1;
    }
    xrDestroyInstance(instance);
    return 0;
}
