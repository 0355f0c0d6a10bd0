// An API layer installed for one test, the way a tool installs one on a user's machine: its
// manifest in a folder of its own, made known to the loader where this platform's loader looks
// for layers. Everything that differs between Linux and Windows is in here.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Where a layer is made known to the loader. An implicit layer loads unasked; an explicit one
// when XR_ENABLE_API_LAYERS names it, which the installed layer's environment then does.
enum class LayerRegistration {
    ConfigDirs,      // Linux: $XDG_CONFIG_DIRS/openxr/1/api_layers/implicit.d
    DataDirs,        // Linux: $XDG_DATA_DIRS/openxr/1/api_layers/implicit.d
    DataHome,        // Linux: $XDG_DATA_HOME/openxr/1/api_layers/implicit.d
    LayerPath,       // Linux, explicit: a folder of $XR_API_LAYER_PATH
    MachineImplicit, // Windows: the ApiLayers\Implicit key of HKLM
    UserImplicit,    // Windows: the ApiLayers\Implicit key of HKCU
    MachineExplicit, // Windows, explicit: the ApiLayers\Explicit key of HKLM
    UserExplicit,    // Windows, explicit: the ApiLayers\Explicit key of HKCU
};

// The places of this platform for implicit layers, and for explicit ones; the name of each as the
// tests show it.
std::vector<LayerRegistration> implicitPlaces();
std::vector<LayerRegistration> explicitPlaces();
std::string nameOf(LayerRegistration registration);
// Whether the loader reads the place in the tests' runs. Under Wine it never reads HKCU: Wine runs
// every program elevated, and for an elevated program the loader reads the layers of HKLM only,
// as it reads only the active runtime of HKLM and not XR_RUNTIME_JSON.
bool loaderReads(LayerRegistration registration);

inline const char* const testLayerName = "XR_APILAYER_XYLOQ_test_layer";
inline const char* const testLayerDisable = "DISABLE_XYLOQ_TEST_LAYER";

// The manifest of the project's test layer, naming the given library.
std::string testLayerManifest(const std::filesystem::path& library);
// The test layer's library as built for this platform, and one that does not exist beside it.
std::filesystem::path testLayerLibrary();
std::filesystem::path missingLayerLibrary();

// The Khronos core validation and api_dump layers, where this platform's tests find them: on
// Linux, Debian's packages install them; under Wine, they are registered for the object's life in
// HKLM's explicit key, as the SDK's installer registers them, from the folder that
// tools/build-loader.sh windows --layers fills.
class KhronosLayers {
  public:
    KhronosLayers();
    ~KhronosLayers();
    KhronosLayers(const KhronosLayers&) = delete;
    KhronosLayers& operator=(const KhronosLayers&) = delete;

  private:
    std::vector<std::string> registered_; // the manifests' Windows paths
};

class InstalledLayer {
  public:
    // Installs the manifest text at the place given; an empty text installs nothing, for the
    // same run without the layer. On Windows a value of another type than DWORD can be asked for
    // ("REG_SZ"), as a broken installer may leave.
    InstalledLayer(const std::string& manifest, LayerRegistration registration,
                   const std::string& valueType = "REG_DWORD");
    ~InstalledLayer();
    InstalledLayer(const InstalledLayer&) = delete;
    InstalledLayer& operator=(const InstalledLayer&) = delete;

    // The variables that a run of the probe needs to see this layer and no layer of the
    // machine's in the same kind of place.
    const std::vector<std::pair<std::string, std::string>>& environment() const {
        return environment_;
    }

  private:
    std::filesystem::path folder_;
    std::filesystem::path manifestPath_;
    std::string key_; // Windows: the registry key that names the manifest
    std::vector<std::pair<std::string, std::string>> environment_;
};
