#pragma once
// Per-executable browser feature values: written under the executable's file name when the
// process starts and removed again when it ends, so they exist only while it runs.
#include <cstdint>
#include <string>
#include <string_view>

namespace pagelark::shared {

class TIEBrowserFix {
public:
    TIEBrowserFix() = delete;

    static constexpr std::string_view kEmulationKey =
        "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
    static constexpr std::string_view kGpuRenderingKey =
        "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_GPU_RENDERING";
    static constexpr uint32_t kEmulationValue = 11001;
    static constexpr uint32_t kGpuRenderingValue = 1;

    // The running executable's values in the per-user registry store.
    static void Initialize();
    static void Uninitialize();

    // The same for a given value name and store file (tests, several stores).
    static void Initialize(const std::string& exeFileName, const std::string& storePath);
    static void Uninitialize(const std::string& exeFileName, const std::string& storePath);

    // File name part of the running executable's path ("demo" for /opt/apps/demo).
    static std::string ExeFileName();
};

}  // namespace pagelark::shared
