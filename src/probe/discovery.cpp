/*
 * Gathers the runtime's extensions, picks those the catalog needs, creates an instance with them,
 * and reports the runtime and the headset. The steps feed one another: the enumerated list goes
 * into selectEnabledExtensions, its result into createProbeInstance, and the instance stored there
 * is what reportRuntime and discoverHeadset query. OpenXR results go through CheckXr, except that
 * of the headset search, which is returned.
 */
#include "probe/discovery.h"

#include "probe/report.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char applicationName[] = "XYLOQ compatibility probe";

bool contains(const EnabledExtensionList& list, const char* extensionName) {
    return std::any_of(list.begin(), list.end(), [extensionName](const char* enabled) {
        return std::strcmp(enabled, extensionName) == 0;
    });
}

} // namespace

RuntimeExtensionList enumerateRuntimeExtensions() {
    uint32_t count = 0;
    // Capacity 0 asks for the count alone; no record is written.
    CheckXr(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr));

    XrExtensionProperties blank{};
    blank.type = XR_TYPE_EXTENSION_PROPERTIES;
    RuntimeExtensionList extensions(count, blank);

    // The list keeps the length of the count query whatever the fill call writes back:
    // records the runtime did not fill keep an empty name.
    CheckXr(xrEnumerateInstanceExtensionProperties(
        nullptr, count, &count, extensions.empty() ? nullptr : extensions.data()));
    return extensions;
}

// An empty extensionName would match an unfilled record, so callers test for that first.
bool runtimeOffers(const RuntimeExtensionList& runtimeExtensions, const char* extensionName) {
    return std::any_of(runtimeExtensions.begin(), runtimeExtensions.end(),
                       [extensionName](const XrExtensionProperties& offered) {
                           // The bound keeps the comparison inside the field even if the runtime
                           // wrote no NUL.
                           return strncmp(offered.extensionName, extensionName,
                                          XR_MAX_EXTENSION_NAME_SIZE) == 0;
                       });
}

// Returns names in catalog order, as pointers to the catalog's texts and not into
// runtimeExtensions.
EnabledExtensionList selectEnabledExtensions(const ProfileCatalog& catalog,
                                             const RuntimeExtensionList& runtimeExtensions) {
    EnabledExtensionList enabled;
    enabled.reserve(catalog.size());
    for (const ControllerProfile& profile : catalog) {
        const char* extension = profile.requiredExtension;
        // Two entries need XR_BD_controller_interaction: the first adds it, and contains makes the
        // second skip it.
        if (*extension != '\0' && runtimeOffers(runtimeExtensions, extension) &&
            !contains(enabled, extension)) {
            enabled.push_back(extension);
        }
    }
    return enabled;
}

void createProbeInstance(const EnabledExtensionList& enabledExtensions, XrInstance& instance) {
    XrInstanceCreateInfo createInfo{};
    createInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
    // sizeof counts the terminating NUL, so 26 bytes are copied.
    std::memcpy(createInfo.applicationInfo.applicationName, applicationName,
                sizeof applicationName);
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    createInfo.enabledExtensionCount = static_cast<uint32_t>(enabledExtensions.size());
    createInfo.enabledExtensionNames =
        enabledExtensions.empty() ? nullptr : enabledExtensions.data();
    // A failed call's output is undefined: the handle is stored only once it exists.
    XrInstance created = XR_NULL_HANDLE;
    CheckXr(xrCreateInstance(&createInfo, &created));
    instance = created;
}

void reportRuntime(XrInstance instance) {
    XrInstanceProperties properties{};
    properties.type = XR_TYPE_INSTANCE_PROPERTIES;
    CheckXr(xrGetInstanceProperties(instance, &properties));
    writeRuntimeLine(properties);
}

// A missing headset is an answer to report, so the result is printed and returned without CheckXr.
XrResult discoverHeadset(XrInstance instance) {
    XrSystemGetInfo getInfo{};
    getInfo.type = XR_TYPE_SYSTEM_GET_INFO;
    getInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId systemId = XR_NULL_SYSTEM_ID;
    const XrResult discoveryResult = xrGetSystem(instance, &getInfo, &systemId);
    writeDiscoveryLine(discoveryResult);
    // The system id has a meaning only after a success, so a failure skips the properties and the
    // headset line.
    if (XR_SUCCEEDED(discoveryResult)) {
        XrSystemProperties properties{};
        properties.type = XR_TYPE_SYSTEM_PROPERTIES;
        CheckXr(xrGetSystemProperties(instance, systemId, &properties));
        writeHeadsetLine(properties);
    }
    return discoveryResult;
}
