// Runtime and headset discovery: everything the probe learns before the binding probe.
#pragma once

#include "bindings/profile_catalog.h"
#include "probe/probe.h"

RuntimeExtensionList enumerateRuntimeExtensions();

EnabledExtensionList selectEnabledExtensions(const ProfileCatalog& catalog,
                                             const RuntimeExtensionList& runtimeExtensions);

// Writes the handle in place as soon as it exists, so that a later failure can destroy it.
void createProbeInstance(const EnabledExtensionList& enabledExtensions, XrInstance& instance);

void reportRuntime(XrInstance instance);

// Returns the result of xrGetSystem; only a failure to read the system's properties raises.
XrResult discoverHeadset(XrInstance instance);

// Whether the runtime lists this extension, compared as whole, case-sensitive text.
bool runtimeOffers(const RuntimeExtensionList& runtimeExtensions, const char* extensionName);
