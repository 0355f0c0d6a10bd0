// The probe driver: run modes, the single failure path and the run's working lists.
#pragma once

#include <openxr/openxr.h>

#include <cstdint>
#include <vector>

enum class ProbeMode { Full, HeadsetOnly };

// The one kind of failure: a required OpenXR call returned a negative result.
struct ProbeFailure {
    int32_t result;
};

// Qualified successes (positive results) let the run go on.
inline void CheckXr(XrResult result) {
    if (result < 0) {
        throw ProbeFailure{static_cast<int32_t>(result)};
    }
}

// The runtime's instance extensions, in the order it reports them.
using RuntimeExtensionList = std::vector<XrExtensionProperties>;

// Catalog extensions to enable; each entry points at the catalog's own text.
using EnabledExtensionList = std::vector<const char*>;

ProbeMode parseProbeMode(int argc, const char* const* argv);

// Runs the whole probe and returns the process exit status.
int runProbe(ProbeMode mode);
