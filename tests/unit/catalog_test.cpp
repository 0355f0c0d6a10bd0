// The catalog's structure: what the binding probe and instance creation rely on.

#include "bindings/action_slots.h"
#include "bindings/profile_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The catalog as text, one entry a line followed by its bindings, so that a difference from the
// golden table shows as a readable diff.
std::string describeEntry(std::size_t position, const std::string& profilePath,
                          const std::string& requiredExtension, int familyCode, int flag) {
    return std::to_string(position) + " " + profilePath + " " +
           (requiredExtension.empty() ? "-" : requiredExtension) +
           " family=" + std::to_string(familyCode) + " flag=" + std::to_string(flag) + "\n";
}

std::string describeBinding(int slot, const std::string& path) {
    return "    " + std::to_string(slot) + " " + path + "\n";
}

std::string describeCatalog(const ProfileCatalog& catalog) {
    std::string text;
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        const ControllerProfile& profile = catalog[i];
        text += describeEntry(i + 1, profile.profilePath, profile.requiredExtension,
                              profile.familyCode, profile.flag);
        for (const ProfileBinding& binding : profile.bindings) {
            text += describeBinding(binding.slot, binding.path);
        }
    }
    return text;
}

// The golden file states the catalog independently of the code: entries that name binding lists,
// and the lists themselves.
std::string describeGoldenCatalog(const char* fileName) {
    std::ifstream file(fileName);
    EXPECT_TRUE(file.is_open()) << fileName;
    struct Entry {
        std::size_t position;
        std::string profilePath, requiredExtension, listName;
        int familyCode, flag;
    };
    std::vector<Entry> entries;
    std::map<std::string, std::string> lists;
    std::string currentList;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') {
            continue;
        }
        if (first == "profile") {
            Entry entry;
            words >> entry.position >> entry.profilePath >> entry.requiredExtension >>
                entry.familyCode >> entry.flag >> entry.listName;
            if (entry.requiredExtension == "-") {
                entry.requiredExtension.clear();
            }
            entries.push_back(entry);
        } else if (first == "list") {
            words >> currentList;
        } else {
            std::string path;
            words >> path;
            lists[currentList] += describeBinding(std::stoi(first), path);
        }
    }
    std::string text;
    for (const Entry& entry : entries) {
        text += describeEntry(entry.position, entry.profilePath, entry.requiredExtension,
                              entry.familyCode, entry.flag);
        EXPECT_EQ(lists.count(entry.listName), 1u) << "list " << entry.listName;
        text += lists[entry.listName];
    }
    return text;
}

TEST(ProfileCatalog, IsTheGoldenTable) {
    EXPECT_EQ(describeCatalog(profileCatalog()), describeGoldenCatalog(CATALOG_GOLDEN_FILE));
}

// Each list sized exactly once: the catalog allocates no spare room.
TEST(ProfileCatalog, AllocatesNoSpareRoom) {
    const ProfileCatalog& catalog = profileCatalog();
    for (const ControllerProfile& profile : catalog) {
        EXPECT_EQ(profile.bindings.capacity(), profile.bindings.size()) << profile.profilePath;
    }
    EXPECT_EQ(catalog.capacity(), catalog.size());
}

TEST(ProfileCatalog, IsBuiltOnceAndSharedByEveryCaller) {
    const ProfileCatalog* first = &profileCatalog();
    const void* firstEntries = first->data();
    EXPECT_EQ(&profileCatalog(), first);
    EXPECT_EQ(profileCatalog().data(), firstEntries);
}

// Instance creation keeps pointers to these texts: never null, and one text for the two
// profiles at positions 11 and 12 that share an extension.
TEST(ProfileCatalog, ExtensionTextsAreNeverNullAndShared) {
    const ProfileCatalog& catalog = profileCatalog();
    for (const ControllerProfile& profile : catalog) {
        EXPECT_NE(profile.requiredExtension, nullptr) << profile.profilePath;
    }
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

TEST(ActionSlots, OnlySlotsSeventeenAndEighteenAreOutputs) {
    for (ActionSlot slot = 0; slot < actionSlotCount; ++slot) {
        EXPECT_EQ(actionTypeOfSlot(slot) == XR_ACTION_TYPE_VIBRATION_OUTPUT,
                  slot == 17 || slot == 18)
            << "slot " << slot;
    }
}

} // namespace
