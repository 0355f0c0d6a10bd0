/*
 * Registers an implicit OpenXR layer for as long as an object lives. The constructor makes a fresh
 * folder, writes the given manifest into it and registers it: by a registry value under Wine,
 * elsewhere by environment_, whose variables name folders to search. The destructor uses the
 * stored registration and manifest path to delete the registry value, then removes the folder. An
 * empty manifest registers nothing, yet on Linux still leads the search to an empty folder.
 */
#include "e2e/implicit_layer.h"

#include "e2e/probe_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path makeFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the path of the new folder.
    std::string pattern = (fs::temp_directory_path() / "xyloq-layer-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for a layer");
    }
    return pattern;
}

// A path inside a JSON text: backslashes doubled.
std::string jsonText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return escaped;
}

#ifdef XYLOQ_UNDER_WINE

// Wine shows the whole Linux file system as drive Z:.
std::string windowsPath(const fs::path& path) {
    // For example, /tmp/a becomes Z:\tmp\a.
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string keyOf(LayerRegistration registration) {
    const std::string hive = registration == LayerRegistration::UserRegistry ? "HKCU" : "HKLM";
    return hive + R"(\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit)";
}

#else

std::string windowsPath(const fs::path& path) {
    return path.string();
}

// The variable that names the folder, for the three places of Linux.
const char* variableOf(LayerRegistration registration) {
    switch (registration) {
    case LayerRegistration::ConfigDirs:
        return "XDG_CONFIG_DIRS";
    case LayerRegistration::DataDirs:
        return "XDG_DATA_DIRS";
    case LayerRegistration::DataHome:
        return "XDG_DATA_HOME";
    default:
        // Reached by the two registry places, which have no variable.
        throw std::logic_error("not a place of Linux");
    }
}

#endif

} // namespace

std::vector<LayerRegistration> platformRegistrations() {
#ifdef XYLOQ_UNDER_WINE
    return {LayerRegistration::MachineRegistry, LayerRegistration::UserRegistry};
#else
    return {LayerRegistration::ConfigDirs, LayerRegistration::DataDirs,
            LayerRegistration::DataHome};
#endif
}

std::string nameOf(LayerRegistration registration) {
    switch (registration) {
    case LayerRegistration::ConfigDirs:
        return "XDG_CONFIG_DIRS";
    case LayerRegistration::DataDirs:
        return "XDG_DATA_DIRS";
    case LayerRegistration::DataHome:
        return "XDG_DATA_HOME";
    case LayerRegistration::MachineRegistry:
        return "HKLM";
    case LayerRegistration::UserRegistry:
        return "HKCU";
    }
    return "?";
}

fs::path testLayerLibrary() {
    return TEST_LAYER_LIBRARY;
}

fs::path missingLayerLibrary() {
    return testLayerLibrary().parent_path() / "no_such_layer_library";
}

std::string testLayerManifest(const fs::path& library) {
    // The path is converted before it is escaped, since the conversion may bring in the
    // backslashes to be doubled: under Wine /tmp/a becomes Z:\tmp\a, then Z:\\tmp\\a.
    return std::string(R"({"file_format_version": "1.0.0", "api_layer": {"name": ")") +
           testLayerName + R"(", "library_path": ")" + jsonText(windowsPath(library)) +
           R"(", "api_version": "1.0", "implementation_version": "1",)" +
           R"( "description": "XYLOQ test layer", "disable_environment": ")" + testLayerDisable +
           "\"}}\n";
}

ImplicitLayer::ImplicitLayer(const std::string& manifest, LayerRegistration registration,
                             const std::string& valueType)
    : folder_(makeFolder()), registration_(registration) {
    const fs::path empty = folder_ / "empty";
    fs::create_directories(empty);
#ifdef XYLOQ_UNDER_WINE
    if (!manifest.empty()) {
        manifestPath_ = folder_ / "layer.json";
        writeFile(manifestPath_, manifest);
        // The manifest's path is the name of the value, not its data, so the destructor has to
        // build the same text to delete it. The data 0 marks the layer as enabled.
        changeWineRegistry({"add", keyOf(registration), "/v", windowsPath(manifestPath_), "/t",
                            valueType, "/d", "0", "/f"});
    }
#else
    (void)valueType;
    // Every place but the chosen one is empty, so that no layer of the machine's joins the run.
    for (const LayerRegistration place : platformRegistrations()) {
        environment_.emplace_back(variableOf(place), empty.string());
    }
    if (!manifest.empty()) {
        // The loader looks for this fixed subpath below each folder that the variables name, so
        // the variable gets folder_ itself and not implicitFolder.
        const fs::path implicitFolder = folder_ / "openxr" / "1" / "api_layers" / "implicit.d";
        fs::create_directories(implicitFolder);
        manifestPath_ = implicitFolder / "layer.json";
        writeFile(manifestPath_, manifest);
        for (auto& [name, value] : environment_) {
            if (name == variableOf(registration)) {
                value = folder_.string();
            }
        }
    }
#endif
}

ImplicitLayer::~ImplicitLayer() {
#ifdef XYLOQ_UNDER_WINE
    // The path stays empty when no manifest was given, and then there is no value to delete.
    if (!manifestPath_.empty()) {
        try {
            changeWineRegistry(
                {"delete", keyOf(registration_), "/v", windowsPath(manifestPath_), "/f"});
        } catch (const std::exception& error) {
            // The runs that follow then meet this layer, and this says why.
            std::fprintf(stderr, "cannot remove a test layer's registration: %s\n", error.what());
        }
    }
#endif
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}
