#include "bindings/action_slots.h"

#include "probe/probe.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr XrActionType B = XR_ACTION_TYPE_BOOLEAN_INPUT;
constexpr XrActionType F = XR_ACTION_TYPE_FLOAT_INPUT;
constexpr XrActionType V = XR_ACTION_TYPE_VECTOR2F_INPUT;
constexpr XrActionType P = XR_ACTION_TYPE_POSE_INPUT;
constexpr XrActionType H = XR_ACTION_TYPE_VIBRATION_OUTPUT;

constexpr XrActionType slotTypes[actionSlotCount] = {
    B, B, B, B, B, B, F, F, B, V, //  0 to  9
    V, F, F, P, P, P, P, H, H, B, // 10 to 19
    B, V, V, B, B, B, B, F, F,    // 20 to 28
};

constexpr char actionSetName[] = "compatibility";
constexpr char localizedActionSetName[] = "XYLOQ compatibility";

// Writes the prefix and the slot number in decimal ("action_0" to "action_28") into a
// zero-filled name field far larger than any such name. Done by hand: formatting the 58 names
// with snprintf cost a third of the instructions of the probe's own code.
template <std::size_t FieldSize>
void writeSlotName(char (&field)[FieldSize], const char* prefix, ActionSlot slot) {
    static_assert(FieldSize > 16, "room for a prefix and two digits");
    const std::size_t length = std::strlen(prefix);
    std::memcpy(field, prefix, length);
    if (slot >= 10) {
        field[length] = static_cast<char>('0' + slot / 10);
        field[length + 1] = static_cast<char>('0' + slot % 10);
    } else {
        field[length] = static_cast<char>('0' + slot);
    }
}

static_assert(actionSlotCount <= 100, "slot numbers have at most two digits");

void createActionSet(XrInstance instance, XrActionSet& actionSet) {
    XrActionSetCreateInfo createInfo{};
    createInfo.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    std::memcpy(createInfo.actionSetName, actionSetName, sizeof actionSetName);
    std::memcpy(createInfo.localizedActionSetName, localizedActionSetName,
                sizeof localizedActionSetName);
    // A failed call's output is undefined: the handle is stored only once it exists.
    XrActionSet created = XR_NULL_HANDLE;
    CheckXr(xrCreateActionSet(instance, &createInfo, &created));
    actionSet = created;
}

void createAction(XrActionSet actionSet, ActionSlot slot, XrAction& action) {
    XrActionCreateInfo createInfo{};
    createInfo.type = XR_TYPE_ACTION_CREATE_INFO;
    writeSlotName(createInfo.actionName, "action_", slot);
    writeSlotName(createInfo.localizedActionName, "Action ", slot);
    createInfo.actionType = actionTypeOfSlot(slot);
    CheckXr(xrCreateAction(actionSet, &createInfo, &action));
}

} // namespace

XrActionType actionTypeOfSlot(ActionSlot slot) {
    return slotTypes[slot];
}

void createProbeActions(XrInstance instance, ProbeActions& probeActions) {
    createActionSet(instance, probeActions.actionSet);
    for (ActionSlot slot = 0; slot < actionSlotCount; ++slot) {
        createAction(probeActions.actionSet, slot, probeActions.actions[slot]);
    }
}
