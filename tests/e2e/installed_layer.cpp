/*
 * Installs an API layer by writing its manifest into a fresh temporary folder and pointing the
 * loader at it, through environment variables on Linux and through registry values under Wine. One
 * table of places gives the variable or key for both ways. The constructor of InstalledLayer does
 * the work and gathers environment_, which the caller must pass to the probe's run; the destructor
 * undoes it. A registry value is visible to other runs as well until the object ends, while the
 * Linux variables act only where they are passed.
 */
#include "e2e/installed_layer.h"

#include "e2e/probe_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path makeFolder() {
    std::string pattern = (fs::temp_directory_path() / "xyloq-layer-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern must be writable and afterwards holds the
    // real folder name. Each object thus gets its own folder, even while another is alive.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for a layer");
    }
    return pattern;
}

// A path inside a JSON text: backslashes doubled.
std::string jsonText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        // Only backslashes are escaped, so Z:\tmp\a becomes Z:\\tmp\\a; quotes and control
        // characters pass through unchanged.
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return escaped;
}

// Each place: the name that the tests show; where it is, the variable that names its folders on
// Linux, the registry key where installers register layers on Windows (as the loader's
// documentation names the keys); and whether the layers there are explicit.
struct Place {
    LayerRegistration registration;
    const char* name;
    const char* location;
    bool isExplicit;
};

constexpr Place places[] = {
    {LayerRegistration::ConfigDirs, "XDG_CONFIG_DIRS", "XDG_CONFIG_DIRS", false},
    {LayerRegistration::DataDirs, "XDG_DATA_DIRS", "XDG_DATA_DIRS", false},
    {LayerRegistration::DataHome, "XDG_DATA_HOME", "XDG_DATA_HOME", false},
    {LayerRegistration::LayerPath, "XR_API_LAYER_PATH", "XR_API_LAYER_PATH", true},
    {LayerRegistration::MachineImplicit, "HKLM implicit",
     R"(HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit)", false},
    {LayerRegistration::UserImplicit, "HKCU implicit",
     R"(HKCU\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit)", false},
    {LayerRegistration::MachineExplicit, "HKLM explicit",
     R"(HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit)", true},
    {LayerRegistration::UserExplicit, "HKCU explicit",
     R"(HKCU\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit)", true},
};

const Place& placeOf(LayerRegistration registration) {
    // The result of the search is dereferenced unchecked, so every LayerRegistration value needs a
    // row in the table.
    return *std::find_if(std::begin(places), std::end(places),
                         [&](const Place& place) { return place.registration == registration; });
}

#ifdef XYLOQ_UNDER_WINE

// Wine shows the whole Linux file system as drive Z:.
std::string windowsPath(const fs::path& path) {
    // The path must be absolute: /tmp/x/layer.json becomes Z:\tmp\x\layer.json.
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

#else

std::string windowsPath(const fs::path& path) {
    return path.string();
}

// The manifests' folder of a place under the folder that its variable names.
fs::path manifestFolder(const fs::path& folder, LayerRegistration registration) {
    // The loader reads manifests directly from a folder of XR_API_LAYER_PATH, but appends the
    // subfolders below to the folders of the XDG variables.
    if (registration == LayerRegistration::LayerPath) {
        return folder;
    }
    return folder / "openxr" / "1" / "api_layers" / "implicit.d";
}

#endif

} // namespace

// Tests that need just one place take the first, so it must be one for which loaderReads is true.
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
    return placeOf(registration).name;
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
    // windowsPath must run before jsonText, since it produces the backslashes that need doubling.
    // The text's start matters to the test that keeps 40 characters: the cut falls inside the key
    // "api_layer", leaving invalid JSON.
    return std::string(R"({"file_format_version": "1.0.0", "api_layer": {"name": ")") +
           testLayerName + R"(", "library_path": ")" + jsonText(windowsPath(library)) +
           R"(", "api_version": "1.0", "implementation_version": "1",)" +
           R"( "description": "XYLOQ test layer", "disable_environment": ")" + testLayerDisable +
           "\"}}\n";
}

InstalledLayer::InstalledLayer(const std::string& manifest, LayerRegistration registration,
                               const std::string& valueType)
    : folder_(makeFolder()) {
    // With an empty manifest the layer must not be named, or the loader would fail
    // xrCreateInstance because the layer is not present.
    if (placeOf(registration).isExplicit && !manifest.empty()) {
        environment_.emplace_back("XR_ENABLE_API_LAYERS", testLayerName);
    }
#ifdef XYLOQ_UNDER_WINE
    if (!manifest.empty()) {
        manifestPath_ = folder_ / "layer.json";
        writeFile(manifestPath_, manifest);
        key_ = placeOf(registration).location;
        // The value's name is the manifest's path and its data 0 means enabled; /f overwrites
        // without a prompt that would block the run.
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
        placeOf(registration).isExplicit ? explicitPlaces() : implicitPlaces();
    for (const LayerRegistration place : places) {
        // Every variable first gets the empty folder, and only the chosen one is redirected below.
        // For DataDirs, XDG_DATA_DIRS ends as folder_ while XDG_CONFIG_DIRS and XDG_DATA_HOME stay
        // at folder_/empty.
        environment_.emplace_back(placeOf(place).location, empty.string());
    }
    if (!manifest.empty()) {
        fs::create_directories(manifestFolder(folder_, registration));
        manifestPath_ = manifestFolder(folder_, registration) / "layer.json";
        writeFile(manifestPath_, manifest);
        for (auto& [name, value] : environment_) {
            if (name == placeOf(registration).location) {
                // The value is the base folder, not manifestFolder's result, because the loader
                // adds the subfolders itself.
                value = folder_.string();
            }
        }
    }
#endif
}

InstalledLayer::~InstalledLayer() {
#ifdef XYLOQ_UNDER_WINE
    // key_ is empty when nothing was registered. Otherwise the delete must use the same value name
    // as the add, so manifestPath_ has to stay unchanged.
    if (!key_.empty()) {
        try {
            changeWineRegistry({"delete", key_, "/v", windowsPath(manifestPath_), "/f"});
        } catch (const std::exception& error) {
            // The runs that follow then meet this layer, and this says why.
            std::fprintf(stderr, "cannot remove a test layer's registration: %s\n", error.what());
        }
    }
#endif
    // The error_code overload reports failure without throwing, as a destructor must not let an
    // exception out.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

#ifdef XYLOQ_UNDER_WINE

KhronosLayers::KhronosLayers() {
    for (const char* layer : {"core_validation", "api_dump"}) {
        const fs::path manifest =
            fs::path(KHRONOS_LAYERS_DIR) / ("XrApiLayer_" + std::string(layer) + ".json");
        if (!fs::exists(manifest)) {
            throw std::runtime_error("no layer manifest " + manifest.string() +
                                     ": run tools/build-loader.sh windows --layers");
        }
        // The exact string is kept because the destructor needs it as the value's name.
        registered_.push_back(windowsPath(manifest));
        changeWineRegistry({"add", placeOf(LayerRegistration::MachineExplicit).location, "/v",
                            registered_.back(), "/t", "REG_DWORD", "/d", "0", "/f"});
    }
}

KhronosLayers::~KhronosLayers() {
    for (const std::string& manifest : registered_) {
        // The try sits inside the loop so that one failed removal does not keep the next from
        // being tried. Only registrations go; the manifests stay in their folder.
        try {
            changeWineRegistry({"delete", placeOf(LayerRegistration::MachineExplicit).location,
                                "/v", manifest, "/f"});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "cannot remove a layer's registration: %s\n", error.what());
        }
    }
}

#else

KhronosLayers::KhronosLayers() = default;
KhronosLayers::~KhronosLayers() = default;

#endif
