// The probe's action set and its 29 action slots.
#pragma once

#include <openxr/openxr.h>

#include <cstdint>

// Index of one of the probe's actions; the index alone fixes the action's type and names.
using ActionSlot = int32_t;

constexpr ActionSlot actionSlotCount = 29;

// Held by the driver for the whole run, so that its failure handler sees what exists.
struct ProbeActions {
    XrActionSet actionSet = XR_NULL_HANDLE;
    XrAction actions[actionSlotCount] = {};
};

XrActionType actionTypeOfSlot(ActionSlot slot);

// Creates the action set, then the actions in slot order, storing each handle as soon as it
// exists. Destroying the action set (the driver's job) destroys the actions with it.
void createProbeActions(XrInstance instance, ProbeActions& probeActions);
