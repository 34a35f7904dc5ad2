/*
 * Runs the browser registry setup against a throwaway store file and reads back what it left
 * there. Initialize fills in two values named after the executable when they are absent, and
 * Uninitialize deletes them while leaving their keys. Each test gets its own temporary folder, so
 * nothing carries over between tests.
 */
#include "Shared/IEBrowserFix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Platform/RegistryStore.h"
#include "Support/TestSupport.h"

using pagelark::platform::TRegistryStore;
using pagelark::platform::TRegValue;
using pagelark::shared::TIEBrowserFix;

namespace {

class IEBrowserFixTest : public ::testing::Test {
protected:
    // A new store is opened for each read, so the checks see what reached the file and not the
    // state of a handle held open. A missing value comes back as nullopt.
    std::optional<TRegValue> Value(std::string_view key, std::string_view name) {
        return TRegistryStore(FStore).ReadValue(key, name);
    }
    pagelark::test::TTempDir FDir{"pagelark-iefix"};
    // Must stay declared after FDir, because members are initialised in declaration order and this
    // path is built from it.
    std::string FStore = FDir / "registry.sqlite3";
};

TEST_F(IEBrowserFixTest, FreshProfileGetsBothValuesWhileRunningAndKeepsTheKeysAfterwards) {
    TIEBrowserFix::Initialize("Demo", FStore);
    EXPECT_EQ(Value(TIEBrowserFix::kEmulationKey, "Demo"), TRegValue::DWord(11001));
    EXPECT_EQ(Value(TIEBrowserFix::kGpuRenderingKey, "Demo"), TRegValue::DWord(1));

    TIEBrowserFix::Uninitialize("Demo", FStore);
    EXPECT_EQ(Value(TIEBrowserFix::kEmulationKey, "Demo"), std::nullopt);
    EXPECT_EQ(Value(TIEBrowserFix::kGpuRenderingKey, "Demo"), std::nullopt);
    TRegistryStore store(FStore);
    EXPECT_TRUE(store.KeyExists(TIEBrowserFix::kEmulationKey));
    EXPECT_TRUE(store.KeyExists(TIEBrowserFix::kGpuRenderingKey));
}

TEST_F(IEBrowserFixTest, ExistingDataStaysAtStartAndIsRemovedAtExit) {
    {
        // The inner scope closes this store before Initialize opens the same file.
        TRegistryStore store(FStore);
        store.WriteValue(TIEBrowserFix::kEmulationKey, "Demo", TRegValue::DWord(10000));
        // A string where a DWord is normally written still counts as present, so Initialize leaves
        // it alone.
        store.WriteValue(TIEBrowserFix::kGpuRenderingKey, "Demo", TRegValue::String("odd"));
    }
    TIEBrowserFix::Initialize("Demo", FStore);
    EXPECT_EQ(Value(TIEBrowserFix::kEmulationKey, "Demo"), TRegValue::DWord(10000));
    EXPECT_EQ(Value(TIEBrowserFix::kGpuRenderingKey, "Demo"), TRegValue::String("odd"));
    // Removal goes by name only: values that were there before the start are deleted too, not
    // restored.
    TIEBrowserFix::Uninitialize("Demo", FStore);
    EXPECT_EQ(Value(TIEBrowserFix::kEmulationKey, "Demo"), std::nullopt);
    EXPECT_EQ(Value(TIEBrowserFix::kGpuRenderingKey, "Demo"), std::nullopt);
}

TEST_F(IEBrowserFixTest, EachExecutableNameHasItsOwnValues) {
    TIEBrowserFix::Initialize("Demo", FStore);
    TIEBrowserFix::Initialize("Demo Copy", FStore);
    TIEBrowserFix::Uninitialize("Demo", FStore);
    EXPECT_EQ(Value(TIEBrowserFix::kEmulationKey, "Demo"), std::nullopt);
    EXPECT_EQ(Value(TIEBrowserFix::kEmulationKey, "Demo Copy"), TRegValue::DWord(11001));
    TIEBrowserFix::Uninitialize("Demo Copy", FStore);  // and a missing value is no error
    TIEBrowserFix::Uninitialize("Demo Copy", FStore);
}

TEST_F(IEBrowserFixTest, AStoreThatCannotBeOpenedIsSkippedSilently) {
    const std::string blocked = (FDir / "file" / "registry.sqlite3").string();
    // The parent of the store path is a regular file, so the store can be neither created nor
    // opened. The temporary stream closes at the end of this statement.
    std::ofstream(FDir / "file") << "not a folder";
    EXPECT_NO_THROW(TIEBrowserFix::Initialize("Demo", blocked));
    EXPECT_NO_THROW(TIEBrowserFix::Uninitialize("Demo", blocked));
}

// The expected text is the name of the test binary, so renaming that build target means changing
// it here.
TEST(IEBrowserFixName, IsTheRunningExecutablesFileName) { EXPECT_EQ(TIEBrowserFix::ExeFileName(), "test_Shared"); }

}  // namespace
