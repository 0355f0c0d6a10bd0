// An implicit API layer installed for one test, the way a tool installs one on a user's machine:
// its manifest in a folder of its own, made known to the loader where the platform's loader looks
// for implicit layers. Everything that differs between Linux and Windows is in here.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Where a layer is made known to the loader.
enum class LayerRegistration {
    ConfigDirs,      // Linux: $XDG_CONFIG_DIRS/openxr/1/api_layers/implicit.d
    DataDirs,        // Linux: $XDG_DATA_DIRS/openxr/1/api_layers/implicit.d
    DataHome,        // Linux: $XDG_DATA_HOME/openxr/1/api_layers/implicit.d
    MachineRegistry, // Windows: HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit
    UserRegistry,    // Windows: HKCU\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit
};

// The places of this platform, and the name of each, as the tests show it.
std::vector<LayerRegistration> platformRegistrations();
std::string nameOf(LayerRegistration registration);

inline const char* const testLayerName = "XR_APILAYER_XYLOQ_test_layer";
inline const char* const testLayerDisable = "DISABLE_XYLOQ_TEST_LAYER";

// The manifest of the project's test layer, naming the given library.
std::string testLayerManifest(const std::filesystem::path& library);
// The test layer's library as built for this platform, and one that does not exist beside it.
std::filesystem::path testLayerLibrary();
std::filesystem::path missingLayerLibrary();

class ImplicitLayer {
  public:
    // Installs the manifest text as an implicit layer at the place given. On Windows a value of
    // another type than DWORD can be asked for ("REG_SZ"), as a broken installer may leave.
    ImplicitLayer(const std::string& manifest, LayerRegistration registration,
                  const std::string& valueType = "REG_DWORD");
    ~ImplicitLayer();
    ImplicitLayer(const ImplicitLayer&) = delete;
    ImplicitLayer& operator=(const ImplicitLayer&) = delete;

    // The variables that a run of the probe needs to see this layer and no other implicit layer
    // of the machine's; the same for a run without a layer, from an object with no manifest.
    const std::vector<std::pair<std::string, std::string>>& environment() const {
        return environment_;
    }

  private:
    std::filesystem::path folder_;
    std::filesystem::path manifestPath_;
    LayerRegistration registration_;
    std::vector<std::pair<std::string, std::string>> environment_;
};
