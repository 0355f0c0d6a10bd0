/*
 * Holds the catalog as compile-time tables and turns them into the vectors that callers see. Path
 * texts feed the binding lists, the lists feed the catalog rows, and buildCatalog copies the rows
 * into ControllerProfile entries the first time profileCatalog is called. Several rows share a
 * list, yet each entry gets its own binding vector. Slot numbers index the probe's actions, so a
 * path must suit the type that actionTypeOfSlot gives for its slot. Rows and bindings keep their
 * table order in the catalog.
 */
#include "bindings/profile_catalog.h"

#include <cstddef>
#include <iterator>

namespace {

// Every distinct binding path, named once; the binding lists below refer to these texts.
constexpr char leftGripPose[] = "/user/hand/left/input/grip/pose";
constexpr char leftAimPose[] = "/user/hand/left/input/aim/pose";
// The only output path of this hand; it goes with slot 17, a vibration action.
constexpr char leftHaptic[] = "/user/hand/left/output/haptic";
constexpr char leftTriggerValue[] = "/user/hand/left/input/trigger/value";
// Analog squeeze for slot 6, a float action; listB puts the force path in the same slot.
constexpr char leftSqueezeValue[] = "/user/hand/left/input/squeeze/value";
constexpr char leftSqueezeForce[] = "/user/hand/left/input/squeeze/force";
// Bound to slot 19, a boolean action, in the lists that have no analog squeeze.
constexpr char leftSqueezeClick[] = "/user/hand/left/input/squeeze/click";
// The path stops at the stick, with no component after it, because slot 9 takes a two-axis vector.
constexpr char leftThumbstick[] = "/user/hand/left/input/thumbstick";
constexpr char leftThumbstickClick[] = "/user/hand/left/input/thumbstick/click";
constexpr char leftTrackpad[] = "/user/hand/left/input/trackpad";
constexpr char leftTrackpadTouch[] = "/user/hand/left/input/trackpad/touch";
constexpr char leftTrackpadClick[] = "/user/hand/left/input/trackpad/click";
// Bound to float slot 27, while trackpad touch and click go to boolean slots 23 and 25.
constexpr char leftTrackpadForce[] = "/user/hand/left/input/trackpad/force";
// X and Y share slots 2 and 3 with the left A, B, primary, secondary and dpad clicks of other
// lists.
constexpr char leftXClick[] = "/user/hand/left/input/x/click";
constexpr char leftYClick[] = "/user/hand/left/input/y/click";
constexpr char leftAClick[] = "/user/hand/left/input/a/click";
constexpr char leftBClick[] = "/user/hand/left/input/b/click";
constexpr char leftPrimaryClick[] = "/user/hand/left/input/primary/click";
constexpr char leftSecondaryClick[] = "/user/hand/left/input/secondary/click";
constexpr char leftDpadDownClick[] = "/user/hand/left/input/dpad_down/click";
constexpr char leftDpadUpClick[] = "/user/hand/left/input/dpad_up/click";
// Slot 4 in listA, listD, listE and listF, but slot 3 in listC.
constexpr char leftMenuClick[] = "/user/hand/left/input/menu/click";
constexpr char leftViewClick[] = "/user/hand/left/input/view/click";

// For poses, haptics, triggers, squeezes, sticks and trackpads the right hand's slot is the left's
// plus one, for example 13 and 14 for the grip poses. The stick clicks break the pattern: 5 or 4
// on the left, 8 on the right.
constexpr char rightGripPose[] = "/user/hand/right/input/grip/pose";
constexpr char rightAimPose[] = "/user/hand/right/input/aim/pose";
constexpr char rightHaptic[] = "/user/hand/right/output/haptic";
constexpr char rightTriggerValue[] = "/user/hand/right/input/trigger/value";
constexpr char rightSqueezeValue[] = "/user/hand/right/input/squeeze/value";
constexpr char rightSqueezeForce[] = "/user/hand/right/input/squeeze/force";
constexpr char rightSqueezeClick[] = "/user/hand/right/input/squeeze/click";
constexpr char rightThumbstick[] = "/user/hand/right/input/thumbstick";
constexpr char rightThumbstickClick[] = "/user/hand/right/input/thumbstick/click";
constexpr char rightTrackpad[] = "/user/hand/right/input/trackpad";
constexpr char rightTrackpadTouch[] = "/user/hand/right/input/trackpad/touch";
constexpr char rightTrackpadClick[] = "/user/hand/right/input/trackpad/click";
constexpr char rightTrackpadForce[] = "/user/hand/right/input/trackpad/force";
constexpr char rightAClick[] = "/user/hand/right/input/a/click";
constexpr char rightBClick[] = "/user/hand/right/input/b/click";
constexpr char rightPrimaryClick[] = "/user/hand/right/input/primary/click";
constexpr char rightSecondaryClick[] = "/user/hand/right/input/secondary/click";
constexpr char rightMenuClick[] = "/user/hand/right/input/menu/click";

// Binding lists A to H, each in the order its bindings are suggested.
constexpr ProfileBinding listA[] = {
    {13, leftGripPose},       {15, leftAimPose},         {17, leftHaptic},
    {11, leftTriggerValue},   {6, leftSqueezeValue},     {9, leftThumbstick},
    {5, leftThumbstickClick}, {14, rightGripPose},       {16, rightAimPose},
    {18, rightHaptic},        {12, rightTriggerValue},   {7, rightSqueezeValue},
    {10, rightThumbstick},    {8, rightThumbstickClick}, {0, rightAClick},
    {1, rightBClick},         {2, leftXClick},           {3, leftYClick},
    {4, leftMenuClick},
};

// The longest list, with 24 bindings. The squeeze uses force in place of value, left A and B take
// slots 2 and 3, and the trackpads add touch and force. Slot 4 stays unbound, as there is no menu
// path.
constexpr ProfileBinding listB[] = {
    {13, leftGripPose},       {15, leftAimPose},         {17, leftHaptic},
    {11, leftTriggerValue},   {6, leftSqueezeForce},     {9, leftThumbstick},
    {5, leftThumbstickClick}, {14, rightGripPose},       {16, rightAimPose},
    {18, rightHaptic},        {12, rightTriggerValue},   {7, rightSqueezeForce},
    {10, rightThumbstick},    {8, rightThumbstickClick}, {21, leftTrackpad},
    {23, leftTrackpadTouch},  {27, leftTrackpadForce},   {22, rightTrackpad},
    {24, rightTrackpadTouch}, {28, rightTrackpadForce},  {0, rightAClick},
    {1, rightBClick},         {2, leftAClick},           {3, leftBClick},
};

// Without thumbsticks or face buttons, slots 3 and 8 are free for the two menu clicks. The squeeze
// is a click, so it uses boolean slots 19 and 20.
constexpr ProfileBinding listC[] = {
    {13, leftGripPose},       {15, leftAimPose},      {17, leftHaptic},
    {11, leftTriggerValue},   {19, leftSqueezeClick}, {14, rightGripPose},
    {16, rightAimPose},       {18, rightHaptic},      {12, rightTriggerValue},
    {20, rightSqueezeClick},  {21, leftTrackpad},     {23, leftTrackpadTouch},
    {25, leftTrackpadClick},  {22, rightTrackpad},    {24, rightTrackpadTouch},
    {26, rightTrackpadClick}, {3, leftMenuClick},     {8, rightMenuClick},
};

// Slot 8 appears twice, for the right thumbstick click and the right menu click, so both inputs
// drive one action. Slots 0 to 3 stay unbound.
constexpr ProfileBinding listD[] = {
    {13, leftGripPose},       {15, leftAimPose},         {17, leftHaptic},
    {11, leftTriggerValue},   {19, leftSqueezeClick},    {9, leftThumbstick},
    {5, leftThumbstickClick}, {14, rightGripPose},       {16, rightAimPose},
    {18, rightHaptic},        {12, rightTriggerValue},   {20, rightSqueezeClick},
    {10, rightThumbstick},    {8, rightThumbstickClick}, {21, leftTrackpad},
    {23, leftTrackpadTouch},  {25, leftTrackpadClick},   {22, rightTrackpad},
    {24, rightTrackpadTouch}, {26, rightTrackpadClick},  {4, leftMenuClick},
    {8, rightMenuClick},
};

// Same as listA except for the squeeze: clicks in boolean slots 19 and 20 replace values in float
// slots 6 and 7.
constexpr ProfileBinding listE[] = {
    {13, leftGripPose},       {15, leftAimPose},         {17, leftHaptic},
    {11, leftTriggerValue},   {19, leftSqueezeClick},    {9, leftThumbstick},
    {5, leftThumbstickClick}, {14, rightGripPose},       {16, rightAimPose},
    {18, rightHaptic},        {12, rightTriggerValue},   {20, rightSqueezeClick},
    {10, rightThumbstick},    {8, rightThumbstickClick}, {0, rightAClick},
    {1, rightBClick},         {2, leftXClick},           {3, leftYClick},
    {4, leftMenuClick},
};

// Differs from listE only in slots 2 and 3, which take the left A and B in place of X and Y.
constexpr ProfileBinding listF[] = {
    {13, leftGripPose},       {15, leftAimPose},         {17, leftHaptic},
    {11, leftTriggerValue},   {19, leftSqueezeClick},    {9, leftThumbstick},
    {5, leftThumbstickClick}, {14, rightGripPose},       {16, rightAimPose},
    {18, rightHaptic},        {12, rightTriggerValue},   {20, rightSqueezeClick},
    {10, rightThumbstick},    {8, rightThumbstickClick}, {0, rightAClick},
    {1, rightBClick},         {2, leftAClick},           {3, leftBClick},
    {4, leftMenuClick},
};

// The left thumbstick click sits in slot 4 here, not in slot 5 as in the other lists that bind it,
// so slot 5 stays unbound. Primary and secondary clicks fill slots 0 to 3.
constexpr ProfileBinding listG[] = {
    {13, leftGripPose},      {15, leftAimPose},        {17, leftHaptic},
    {11, leftTriggerValue},  {6, leftSqueezeValue},    {9, leftThumbstick},
    {14, rightGripPose},     {16, rightAimPose},       {18, rightHaptic},
    {12, rightTriggerValue}, {7, rightSqueezeValue},   {10, rightThumbstick},
    {0, rightPrimaryClick},  {1, rightSecondaryClick}, {2, leftPrimaryClick},
    {3, leftSecondaryClick}, {4, leftThumbstickClick}, {8, rightThumbstickClick},
};

// Same as listA except for slots 2, 3 and 4, which take dpad down, dpad up and the view button.
constexpr ProfileBinding listH[] = {
    {13, leftGripPose},       {15, leftAimPose},         {17, leftHaptic},
    {11, leftTriggerValue},   {6, leftSqueezeValue},     {9, leftThumbstick},
    {5, leftThumbstickClick}, {14, rightGripPose},       {16, rightAimPose},
    {18, rightHaptic},        {12, rightTriggerValue},   {7, rightSqueezeValue},
    {10, rightThumbstick},    {8, rightThumbstickClick}, {0, rightAClick},
    {1, rightBClick},         {2, leftDpadDownClick},    {3, leftDpadUpClick},
    {4, leftViewClick},
};

// A pointer and a length, because arrays of different lengths are different types and could not
// otherwise share one row type.
struct BindingList {
    const ProfileBinding* first;
    std::size_t count;
};

// Taking the array by reference lets the compiler deduce Count: listC gives 18, and a binding
// added to a list is counted without another edit. A plain pointer would not compile here.
template <std::size_t Count>
constexpr BindingList bindingList(const ProfileBinding (&list)[Count]) {
    return {list, Count};
}

// Must not become a null pointer, because readers dereference it to test the first character.
constexpr char noExtension[] = "";
// Two rows name this extension; selectEnabledExtensions still lists it once.
constexpr char bdControllerInteraction[] = "XR_BD_controller_interaction";

// Separate from ControllerProfile, whose vector member rules out a constexpr table like the one
// below.
struct CatalogRow {
    const char* profilePath;
    const char* requiredExtension;
    int32_t familyCode;
    uint8_t flag;
    BindingList bindings;
};

// Row order is the order in which runBindingProbe sends its suggestions and prints its lines. Of
// the 17 rows, four need no extension and are suggested to every runtime.
constexpr CatalogRow catalogRows[] = {
    {"/interaction_profiles/oculus/touch_controller", noExtension, 0, 0, bindingList(listA)},
    {"/interaction_profiles/valve/index_controller", noExtension, 1, 1, bindingList(listB)},
    {"/interaction_profiles/htc/vive_controller", noExtension, 2, 0, bindingList(listC)},
    {"/interaction_profiles/microsoft/motion_controller", noExtension, 3, 0, bindingList(listD)},
    {"/interaction_profiles/samsung/odyssey_controller", "XR_EXT_samsung_odyssey_controller", 3, 0,
     bindingList(listD)},
    {"/interaction_profiles/hp/mixed_reality_controller", "XR_EXT_hp_mixed_reality_controller", 0,
     0, bindingList(listA)},
    {"/interaction_profiles/htc/vive_cosmos_controller",
     "XR_HTC_vive_cosmos_controller_interaction", 0, 0, bindingList(listE)},
    {"/interaction_profiles/htc/vive_focus3_controller",
     "XR_HTC_vive_focus3_controller_interaction", 0, 0, bindingList(listA)},
    {"/interaction_profiles/facebook/touch_controller_pro", "XR_FB_touch_controller_pro", 0, 0,
     bindingList(listA)},
    {"/interaction_profiles/meta/touch_controller_plus", "XR_META_touch_controller_plus", 0, 0,
     bindingList(listA)},
    {"/interaction_profiles/bytedance/pico_neo3_controller", bdControllerInteraction, 0, 0,
     bindingList(listA)},
    {"/interaction_profiles/bytedance/pico4_controller", bdControllerInteraction, 0, 0,
     bindingList(listA)},
    {"/interaction_profiles/bytedance/pico_ultra_controller_bd",
     "XR_BD_ultra_controller_interaction", 0, 0, bindingList(listA)},
    {"/interaction_profiles/yvr/touch_controller_yvr", "XR_YVR_controller_interaction", 0, 0,
     bindingList(listE)},
    {"/interaction_profiles/varjo/xr-4_controller", "XR_VARJO_xr4_controller_interaction", 0, 0,
     bindingList(listF)},
    {"/interaction_profiles/khr/generic_controller", "XR_KHR_generic_controller", 4, 0,
     bindingList(listG)},
    {"/interaction_profiles/valve/frame_controller_valve", "XR_VALVE_frame_controller_interaction",
     0, 0, bindingList(listH)},
};

// One array of entries and one binding array per entry, each sized exactly once.
ProfileCatalog buildCatalog() {
    ProfileCatalog catalog;
    // Room for all 17 entries at once, so push_back does not move entries already built.
    catalog.reserve(std::size(catalogRows));
    for (const CatalogRow& row : catalogRows) {
        const ProfileBinding* first = row.bindings.first;
        // The range constructor copies the bindings, so an entry made from listA owns 19 of them.
        // The path pointers inside still refer to the static texts above.
        catalog.push_back(
            ControllerProfile{row.profilePath, row.requiredExtension, row.familyCode, row.flag,
                              std::vector<ProfileBinding>(first, first + row.bindings.count)});
    }
    return catalog;
}

} // namespace

// The first caller pays for the build. If that throws for lack of memory, the static stays
// uninitialised and the next call builds again.
const ProfileCatalog& profileCatalog() {
    // A function-local static is built exactly once, even if two threads raced to it.
    static const ProfileCatalog catalog = buildCatalog();
    return catalog;
}
