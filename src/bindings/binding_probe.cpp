/*
 * Suggests one profile's bindings after another and reports each answer. For a catalog entry that
 * needs no extension, or whose extension the runtime offers, slots become action handles, texts
 * become paths, and the runtime's result is printed and counted. The actions must already exist,
 * since their handles are looked up by slot.
 */
#include "bindings/binding_probe.h"

#include "bindings/profile_catalog.h"
#include "probe/discovery.h"
#include "probe/report.h"

#include <vector>

namespace {

XrPath toPath(XrInstance instance, const char* pathText) {
    XrPath path = XR_NULL_PATH;
    CheckXr(xrStringToPath(instance, pathText, &path));
    return path;
}

// Paths are converted anew for every profile: the probe keeps no cache of them.
XrResult suggestProfileBindings(XrInstance instance, const ControllerProfile& profile,
                                const ProbeActions& probeActions) {
    std::vector<XrActionSuggestedBinding> suggested;
    suggested.reserve(profile.bindings.size());
    for (const ProfileBinding& binding : profile.bindings) {
        suggested.push_back({probeActions.actions[binding.slot], toPath(instance, binding.path)});
    }

    XrInteractionProfileSuggestedBinding suggestion{};
    suggestion.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
    // A profile with 19 bindings thus makes 20 xrStringToPath calls, this one being the last.
    suggestion.interactionProfile = toPath(instance, profile.profilePath);
    suggestion.countSuggestedBindings = static_cast<uint32_t>(suggested.size());
    suggestion.suggestedBindings = suggested.data();
    // Returned without CheckXr, because a rejected profile is a finding to report.
    return xrSuggestInteractionProfileBindings(instance, &suggestion);
}

} // namespace

uint32_t runBindingProbe(XrInstance instance, const RuntimeExtensionList& runtimeExtensions,
                         const ProbeActions& probeActions) {
    uint32_t acceptedCount = 0;
    for (const ControllerProfile& profile : profileCatalog()) {
        if (*profile.requiredExtension != '\0' &&
            !runtimeOffers(runtimeExtensions, profile.requiredExtension)) {
            continue;
        }
        const XrResult result = suggestProfileBindings(instance, profile, probeActions);
        writeProfileLine(profile.profilePath, result);
        // Qualified successes count as accepted too.
        if (XR_SUCCEEDED(result)) {
            ++acceptedCount;
        }
    }
    writeSummaryLine(acceptedCount);
    return acceptedCount;
}
