// The built-in catalog of controller interaction profiles and their suggested bindings.
#pragma once

#include "bindings/action_slots.h"

#include <cstdint>
#include <vector>

struct ProfileBinding {
    ActionSlot slot;
    const char* path; // static text, not owned
};

struct ControllerProfile {
    const char* profilePath;       // static text, not owned
    const char* requiredExtension; // static text, not owned; empty for core profiles
    int32_t familyCode;            // carried with the entry, read by nobody
    uint8_t flag;                  // carried with the entry, read by nobody
    std::vector<ProfileBinding> bindings;
};

using ProfileCatalog = std::vector<ControllerProfile>;

// The one catalog of the process: built on first use, immutable afterwards, released at exit.
const ProfileCatalog& profileCatalog();
