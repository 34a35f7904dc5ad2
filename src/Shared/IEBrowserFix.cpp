#include "Shared/IEBrowserFix.h"
#include "Shared/SysUtils.h"

#include <glib.h>

#include <memory>
#include <optional>

#include "Platform/RegistryStore.h"

namespace pagelark::shared {

namespace {

using platform::TRegistryStore;
using platform::TRegValue;

struct Feature {
    std::string_view Key;
    uint32_t Value;
};
constexpr Feature kFeatures[] = {
    {TIEBrowserFix::kEmulationKey, TIEBrowserFix::kEmulationValue},
    {TIEBrowserFix::kGpuRenderingKey, TIEBrowserFix::kGpuRenderingValue},
};

// A store that cannot be opened is the same as keys that cannot be opened: skipped
// silently, the engine then runs with its defaults.
std::unique_ptr<TRegistryStore> OpenStore(const std::string& path) {
    try {
        return std::make_unique<TRegistryStore>(path);
    } catch (...) { return nullptr; }
}

}  // namespace

std::string TIEBrowserFix::ExeFileName() { return ExecutableFileName(); }

void TIEBrowserFix::Initialize() { Initialize(ExeFileName(), TRegistryStore::DefaultPath()); }
void TIEBrowserFix::Uninitialize() { Uninitialize(ExeFileName(), TRegistryStore::DefaultPath()); }

void TIEBrowserFix::Initialize(const std::string& exeFileName, const std::string& storePath) {
    if (exeFileName.empty()) return;
    auto store = OpenStore(storePath);
    if (!store) return;
    for (const Feature& feature : kFeatures) {
        // A value that cannot be written is skipped like a key that cannot be opened: a
        // cosmetic engine preference must not keep the application from starting.
        try {
            if (store->ReadValue(feature.Key, exeFileName)) continue;  // existing data stays in force
            // Writing creates the key and its parents; every write is a durable transaction,
            // so there is no separate one for the key.
            store->WriteValue(feature.Key, exeFileName, TRegValue::DWord(feature.Value));
        } catch (...) {}
    }
}

void TIEBrowserFix::Uninitialize(const std::string& exeFileName, const std::string& storePath) {
    if (exeFileName.empty()) return;
    auto store = OpenStore(storePath);
    if (!store) return;
    for (const Feature& feature : kFeatures) {
        try {
            store->DeleteValue(feature.Key, exeFileName);  // a missing key or value is no error
        } catch (...) {}
    }
}

}  // namespace pagelark::shared
