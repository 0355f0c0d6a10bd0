// The report lines that the tests expect, and the scenarios that produce them.
#pragma once

#include "bindings/profile_catalog.h"

#include <string>

// The worked examples' runtime: version 1.0.37 is the packed number 2^48 + 37.
inline const std::string exampleRuntime = "runtime-name Example Runtime\n"
                                          "runtime-version 281474976710693\n"
                                          "system-name Example Headset\n";
inline const std::string runtimeLine = "Runtime: Example Runtime version=281474976710693\n";
inline const std::string headsetFound = "Headset discovery result=0\nHeadset: Example Headset\n";
inline const std::string headsetMissing = "Headset discovery result=-35\n";
inline const std::string noHeadset = "system-result -35\n";

inline std::string profileLine(const std::string& profilePath, int result) {
    return profilePath + " result=" + std::to_string(result) + "\n";
}

inline std::string summaryLine(unsigned acceptedCount) {
    return "Accepted profiles=" + std::to_string(acceptedCount) +
           "; binding probe only, no session or stereo validation\n";
}

inline std::string failureLine(int result) {
    return "Probe failed OpenXR=" + std::to_string(result) + "\n";
}

inline const char* const touchProfile = "/interaction_profiles/oculus/touch_controller";
inline const char* const indexProfile = "/interaction_profiles/valve/index_controller";
inline const char* const viveProfile = "/interaction_profiles/htc/vive_controller";
inline const char* const motionProfile = "/interaction_profiles/microsoft/motion_controller";

// The four profiles of the core specification, each with the same result.
inline std::string coreProfileLines(int result) {
    std::string lines;
    for (const char* path : {touchProfile, indexProfile, viveProfile, motionProfile}) {
        lines += profileLine(path, result);
    }
    return lines;
}

// Every catalog extension, in reverse catalog order, so that enabling in catalog order shows.
inline std::string allCatalogExtensions() {
    std::string lines;
    const ProfileCatalog& catalog = profileCatalog();
    for (auto profile = catalog.rbegin(); profile != catalog.rend(); ++profile) {
        if (*profile->requiredExtension != '\0') {
            lines += "extension " + std::string(profile->requiredExtension) + "\n";
        }
    }
    return lines;
}

// One profile line for every catalog entry, each with the same result.
inline std::string allProfileLines(int result) {
    std::string lines;
    for (const ControllerProfile& profile : profileCatalog()) {
        lines += profileLine(profile.profilePath, result);
    }
    return lines;
}
