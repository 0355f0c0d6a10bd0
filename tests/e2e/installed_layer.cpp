#include "e2e/installed_layer.h"

#include "e2e/probe_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path makeFolder() {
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

bool isExplicit(LayerRegistration registration) {
    return registration == LayerRegistration::LayerPath ||
           registration == LayerRegistration::MachineExplicit ||
           registration == LayerRegistration::UserExplicit;
}

#ifdef XYLOQ_UNDER_WINE

// Wine shows the whole Linux file system as drive Z:.
std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Where installers register layers, as the loader's documentation names the keys.
std::string keyOf(LayerRegistration registration) {
    switch (registration) {
    case LayerRegistration::MachineImplicit:
        return R"(HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit)";
    case LayerRegistration::UserImplicit:
        return R"(HKCU\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit)";
    case LayerRegistration::MachineExplicit:
        return R"(HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit)";
    case LayerRegistration::UserExplicit:
        return R"(HKCU\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit)";
    default:
        throw std::logic_error("not a place of Windows");
    }
}

#else

std::string windowsPath(const fs::path& path) {
    return path.string();
}

// The variable that names the place's folders, and the manifests' folder under each.
const char* variableOf(LayerRegistration registration) {
    switch (registration) {
    case LayerRegistration::ConfigDirs:
        return "XDG_CONFIG_DIRS";
    case LayerRegistration::DataDirs:
        return "XDG_DATA_DIRS";
    case LayerRegistration::DataHome:
        return "XDG_DATA_HOME";
    case LayerRegistration::LayerPath:
        return "XR_API_LAYER_PATH";
    default:
        throw std::logic_error("not a place of Linux");
    }
}

fs::path manifestFolder(const fs::path& folder, LayerRegistration registration) {
    if (registration == LayerRegistration::LayerPath) {
        return folder;
    }
    return folder / "openxr" / "1" / "api_layers" / "implicit.d";
}

#endif

} // namespace

std::vector<LayerRegistration> implicitPlaces() {
#ifdef XYLOQ_UNDER_WINE
    return {LayerRegistration::MachineImplicit, LayerRegistration::UserImplicit};
#else
    return {LayerRegistration::ConfigDirs, LayerRegistration::DataDirs,
            LayerRegistration::DataHome};
#endif
}

std::vector<LayerRegistration> explicitPlaces() {
#ifdef XYLOQ_UNDER_WINE
    return {LayerRegistration::MachineExplicit, LayerRegistration::UserExplicit};
#else
    return {LayerRegistration::LayerPath};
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
    case LayerRegistration::LayerPath:
        return "XR_API_LAYER_PATH";
    case LayerRegistration::MachineImplicit:
        return "HKLM implicit";
    case LayerRegistration::UserImplicit:
        return "HKCU implicit";
    case LayerRegistration::MachineExplicit:
        return "HKLM explicit";
    case LayerRegistration::UserExplicit:
        return "HKCU explicit";
    }
    return "?";
}

bool loaderReads(LayerRegistration registration) {
    return registration != LayerRegistration::UserImplicit &&
           registration != LayerRegistration::UserExplicit;
}

fs::path testLayerLibrary() {
    return TEST_LAYER_LIBRARY;
}

fs::path missingLayerLibrary() {
    return testLayerLibrary().parent_path() / "no_such_layer_library";
}

std::string testLayerManifest(const fs::path& library) {
    return std::string(R"({"file_format_version": "1.0.0", "api_layer": {"name": ")") +
           testLayerName + R"(", "library_path": ")" + jsonText(windowsPath(library)) +
           R"(", "api_version": "1.0", "implementation_version": "1",)" +
           R"( "description": "XYLOQ test layer", "disable_environment": ")" + testLayerDisable +
           "\"}}\n";
}

InstalledLayer::InstalledLayer(const std::string& manifest, LayerRegistration registration,
                               const std::string& valueType)
    : folder_(makeFolder()) {
    if (isExplicit(registration) && !manifest.empty()) {
        environment_.emplace_back("XR_ENABLE_API_LAYERS", testLayerName);
    }
#ifdef XYLOQ_UNDER_WINE
    if (!manifest.empty()) {
        manifestPath_ = folder_ / "layer.json";
        writeFile(manifestPath_, manifest);
        key_ = keyOf(registration);
        changeWineRegistry(
            {"add", key_, "/v", windowsPath(manifestPath_), "/t", valueType, "/d", "0", "/f"});
    }
#else
    (void)valueType;
    // The chosen place is empty too for a run without the layer, and the other places of its
    // kind always are: no layer of the machine's joins the run.
    const fs::path empty = folder_ / "empty";
    fs::create_directories(empty);
    const std::vector<LayerRegistration> places =
        isExplicit(registration) ? explicitPlaces() : implicitPlaces();
    for (const LayerRegistration place : places) {
        environment_.emplace_back(variableOf(place), empty.string());
    }
    if (!manifest.empty()) {
        fs::create_directories(manifestFolder(folder_, registration));
        manifestPath_ = manifestFolder(folder_, registration) / "layer.json";
        writeFile(manifestPath_, manifest);
        for (auto& [name, value] : environment_) {
            if (name == variableOf(registration)) {
                value = folder_.string();
            }
        }
    }
#endif
}

InstalledLayer::~InstalledLayer() {
#ifdef XYLOQ_UNDER_WINE
    if (!key_.empty()) {
        try {
            changeWineRegistry({"delete", key_, "/v", windowsPath(manifestPath_), "/f"});
        } catch (const std::exception& error) {
            // The runs that follow then meet this layer, and this says why.
            std::fprintf(stderr, "cannot remove a test layer's registration: %s\n", error.what());
        }
    }
#endif
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

#ifdef XYLOQ_UNDER_WINE

namespace {
const char* const machineExplicitKey = R"(HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit)";
}

KhronosLayers::KhronosLayers() {
    for (const char* layer : {"core_validation", "api_dump"}) {
        const fs::path manifest =
            fs::path(KHRONOS_LAYERS_DIR) / ("XrApiLayer_" + std::string(layer) + ".json");
        if (!fs::exists(manifest)) {
            throw std::runtime_error("no layer manifest " + manifest.string() +
                                     ": run tools/build-loader.sh windows --layers");
        }
        registered_.push_back(windowsPath(manifest));
        changeWineRegistry({"add", machineExplicitKey, "/v", registered_.back(), "/t", "REG_DWORD",
                            "/d", "0", "/f"});
    }
}

KhronosLayers::~KhronosLayers() {
    for (const std::string& manifest : registered_) {
        try {
            changeWineRegistry({"delete", machineExplicitKey, "/v", manifest, "/f"});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "cannot remove a layer's registration: %s\n", error.what());
        }
    }
}

#else

KhronosLayers::KhronosLayers() = default;
KhronosLayers::~KhronosLayers() = default;

#endif
