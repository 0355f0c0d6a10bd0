// The catalog's structure: what the binding probe and instance creation rely on.

#include "bindings/action_slots.h"
#include "bindings/profile_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The action type that a binding path's last component calls for.
XrActionType typeSuitedTo(const std::string& path) {
    if (endsWith(path, "/click") || endsWith(path, "/touch")) {
        return XR_ACTION_TYPE_BOOLEAN_INPUT;
    }
    if (endsWith(path, "/value") || endsWith(path, "/force")) {
        return XR_ACTION_TYPE_FLOAT_INPUT;
    }
    if (endsWith(path, "/thumbstick") || endsWith(path, "/trackpad")) {
        return XR_ACTION_TYPE_VECTOR2F_INPUT;
    }
    if (endsWith(path, "/pose")) {
        return XR_ACTION_TYPE_POSE_INPUT;
    }
    if (endsWith(path, "/haptic")) {
        return XR_ACTION_TYPE_VIBRATION_OUTPUT;
    }
    return XR_ACTION_TYPE_MAX_ENUM;
}

TEST(ProfileCatalog, HasTheEntriesAndBindingCountsOfTheTable) {
    const ProfileCatalog& catalog = profileCatalog();
    const std::size_t expectedCounts[] = {19, 24, 18, 22, 22, 19, 19, 19, 19,
                                          19, 19, 19, 19, 19, 19, 18, 19};
    ASSERT_EQ(catalog.size(), std::size(expectedCounts));
    std::size_t total = 0;
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        EXPECT_EQ(catalog[i].bindings.size(), expectedCounts[i]) << "position " << i + 1;
        // Sized exactly for its list: the catalog allocates no spare room.
        EXPECT_EQ(catalog[i].bindings.capacity(), catalog[i].bindings.size());
        total += catalog[i].bindings.size();
    }
    EXPECT_EQ(total, 332u);
    EXPECT_EQ(catalog.capacity(), catalog.size());
}

TEST(ProfileCatalog, IsBuiltOnceAndSharedByEveryCaller) {
    const ProfileCatalog* first = &profileCatalog();
    const void* firstEntries = first->data();
    EXPECT_EQ(&profileCatalog(), first);
    EXPECT_EQ(profileCatalog().data(), firstEntries);
}

TEST(ProfileCatalog, CoreProfilesNeedNoExtensionAndTheRestNameOne) {
    const ProfileCatalog& catalog = profileCatalog();
    std::set<std::string> profilePaths;
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        ASSERT_NE(catalog[i].requiredExtension, nullptr);
        EXPECT_EQ(*catalog[i].requiredExtension == '\0', i < 4) << "position " << i + 1;
        EXPECT_TRUE(profilePaths.insert(catalog[i].profilePath).second) << catalog[i].profilePath;
    }
    // Positions 11 and 12: two profiles, one extension, one text.
    EXPECT_STREQ(catalog[10].requiredExtension, "XR_BD_controller_interaction");
    EXPECT_EQ(catalog[10].requiredExtension, catalog[11].requiredExtension);
}

TEST(ProfileCatalog, EveryBindingSuitsItsSlot) {
    for (const ControllerProfile& profile : profileCatalog()) {
        for (const ProfileBinding& binding : profile.bindings) {
            ASSERT_GE(binding.slot, 0);
            ASSERT_LT(binding.slot, actionSlotCount);
            EXPECT_EQ(actionTypeOfSlot(binding.slot), typeSuitedTo(binding.path))
                << profile.profilePath << " slot " << binding.slot << " " << binding.path;
        }
    }
}

TEST(ProfileCatalog, EachDistinctPathIsOneSharedText) {
    std::map<std::string, const char*> textOfPath;
    for (const ControllerProfile& profile : profileCatalog()) {
        for (const ProfileBinding& binding : profile.bindings) {
            const auto [known, inserted] = textOfPath.emplace(binding.path, binding.path);
            EXPECT_TRUE(inserted || known->second == binding.path) << binding.path;
        }
    }
}

TEST(ProfileCatalog, ListDBindsSlotEightTwiceInOrder) {
    const ControllerProfile& motion = profileCatalog()[3];
    std::vector<std::string> slotEight;
    for (const ProfileBinding& binding : motion.bindings) {
        if (binding.slot == 8) {
            slotEight.emplace_back(binding.path);
        }
    }
    EXPECT_EQ(slotEight, (std::vector<std::string>{"/user/hand/right/input/thumbstick/click",
                                                   "/user/hand/right/input/menu/click"}));
}

TEST(ActionSlots, OnlySlotsSeventeenAndEighteenAreOutputs) {
    for (ActionSlot slot = 0; slot < actionSlotCount; ++slot) {
        EXPECT_EQ(actionTypeOfSlot(slot) == XR_ACTION_TYPE_VIBRATION_OUTPUT,
                  slot == 17 || slot == 18)
            << "slot " << slot;
    }
}

} // namespace
