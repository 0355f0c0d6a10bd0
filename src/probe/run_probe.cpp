#include "probe/probe.h"

#include "bindings/action_slots.h"
#include "bindings/binding_probe.h"
#include "probe/discovery.h"
#include "probe/report.h"
#include "probe/standard_streams.h"

#include <cstring>
#include <new>

namespace {

constexpr int statusSucceeded = 0;
constexpr int statusFailed = 1;
constexpr int statusNotFound = 2;

// Everything of a run that a failure can cut short. The working lists are locals: they are
// released when this returns or a failure leaves it, before the caller tears down the handles.
int probeWithinFailureScope(ProbeMode mode, XrInstance& instance, ProbeActions& probeActions) {
    const RuntimeExtensionList runtimeExtensions = enumerateRuntimeExtensions();
    const EnabledExtensionList enabledExtensions =
        selectEnabledExtensions(profileCatalog(), runtimeExtensions);
    createProbeInstance(enabledExtensions, instance);
    reportRuntime(instance);
    const XrResult discoveryResult = discoverHeadset(instance);
    if (mode == ProbeMode::HeadsetOnly) {
        return XR_SUCCEEDED(discoveryResult) ? statusSucceeded : statusNotFound;
    }
    createProbeActions(instance, probeActions);
    const uint32_t acceptedCount = runBindingProbe(instance, runtimeExtensions, probeActions);
    return acceptedCount > 0 ? statusSucceeded : statusNotFound;
}

// The teardown order of every path: the action set (and its actions) first, then the instance.
// Their results are of no use to the probe.
void destroyHandles(XrActionSet actionSet, XrInstance instance) {
    if (actionSet != XR_NULL_HANDLE) {
        xrDestroyActionSet(actionSet);
    }
    if (instance != XR_NULL_HANDLE) {
        xrDestroyInstance(instance);
    }
}

} // namespace

ProbeMode parseProbeMode(int argc, const char* const* argv) {
    if (argc == 2 && std::strcmp(argv[1], "--headset-only") == 0) {
        return ProbeMode::HeadsetOnly;
    }
    return ProbeMode::Full;
}

int runProbe(ProbeMode mode) {
    protectStandardStreams();
    XrInstance instance = XR_NULL_HANDLE;
    ProbeActions probeActions;
    int status = statusFailed;
    try {
        status = probeWithinFailureScope(mode, instance, probeActions);
    } catch (const ProbeFailure& failure) {
        writeFailureLine(failure.result);
    } catch (const std::bad_alloc&) {
        writeOutOfMemoryLine();
    }
    destroyHandles(probeActions.actionSet, instance);
    return status;
}
