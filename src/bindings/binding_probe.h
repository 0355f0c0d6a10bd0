// The binding suggestion probe: which catalog profiles the runtime accepts bindings for.
#pragma once

#include "bindings/action_slots.h"
#include "probe/probe.h"

// Suggests the bindings of every catalog profile whose extension the runtime offers, prints a
// line per suggestion and the summary line, and returns how many profiles were accepted.
uint32_t runBindingProbe(XrInstance instance, const RuntimeExtensionList& runtimeExtensions,
                         const ProbeActions& probeActions);
