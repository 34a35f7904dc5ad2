/*
 * Exercises TRegistryStore, a tree of keys and typed values kept in one SQLite file, through its
 * public calls. Tests open the store on a path in their own temporary folder, write, and read
 * back, often in another letter case to show that lookups ignore it. The later tests leave the
 * single store behind: one forks several writers onto the same file, another damages the file and
 * checks that opening or using it fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>

#include "PlatformFixture.h"
#include "Platform/RegistryStore.h"

namespace pagelark::test {
namespace {

using platform::TRegistryStore;
using platform::TRegValue;

class RegistryStore : public ::testing::Test {
protected:
    TTempDir Tmp;
    // The fixture does not make the "sub" folder, so the store has to. Tmp must stay declared
    // first because this initializer reads it.
    std::string File = Tmp.Path + "/sub/registry.sqlite3";
};

TEST_F(RegistryStore, KeysAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
    TRegistryStore store(File);
    // The outer backslashes are dropped: the key is found below as SOFTWARE\DEMO.
    ASSERT_TRUE(store.WriteValue("\\Software\\Demo\\", "Name", TRegValue::String("x")));
    EXPECT_TRUE(store.KeyExists("software"));
    EXPECT_TRUE(store.KeyExists("SOFTWARE\\DEMO"));
    EXPECT_EQ(store.ReadValue("software\\demo", "NAME"), TRegValue::String("x"));
    ASSERT_TRUE(store.WriteValue("Software\\\u00C9t\u00E9", "n", TRegValue::String("y")));
    EXPECT_TRUE(store.KeyExists("software\\\u00E9T\u00C9"));  // beyond ASCII too
    EXPECT_EQ(store.SubKeyNames("software"), (std::vector<std::string>{"Demo", "\u00C9t\u00E9"}));
    // Writing under another spelling replaces the value and takes over the new spelling, so one
    // name remains, "NAME" and not "Name".
    ASSERT_TRUE(store.WriteValue("Software\\Demo", "NAME", TRegValue::String("z")));
    EXPECT_EQ(store.ValueNames("Software\\Demo"), (std::vector<std::string>{"NAME"}));

    // An empty part between two backslashes and a byte that cannot occur in UTF-8 are both
    // refused, for reading as well as writing.
    for (const char* bad : {"a\\\\b", "\xFF"}) {
        EXPECT_FALSE(store.CreateKey(bad));
        EXPECT_FALSE(store.WriteValue(bad, "n", TRegValue::String("v")));
        EXPECT_FALSE(store.KeyExists(bad));
    }
    struct stat st;
    ASSERT_EQ(stat(File.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryStore, ValuesKeepTheirType) {
    TRegistryStore store(File);
    // The binary value starts with a zero byte, so its length of 3 is given explicitly. 0xDEADBEEF
    // does not fit a signed 32-bit number and shows that the unsigned value survives. The %HOME%
    // text must come back unexpanded.
    const std::vector<TRegValue> values = {TRegValue::String("text"), TRegValue::ExpandString("%HOME%"),
                                           TRegValue::DWord(0xDEADBEEF), TRegValue::Binary(std::string("\0\1\2", 3)),
                                           TRegValue::String("")};
    for (size_t i = 0; i < values.size(); ++i) store.WriteValue("Types", "v" + std::to_string(i), values[i]);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(store.ReadValue("types", "V" + std::to_string(i)), values[i]);
    EXPECT_EQ(store.ReadValue("Types", "v2")->AsDWord(), 0xDEADBEEFu);
    EXPECT_EQ(store.ReadValue("Types", "missing"), std::nullopt);
    EXPECT_TRUE(store.DeleteValue("Types", "V0"));
    EXPECT_FALSE(store.DeleteValue("Types", "v0"));
    EXPECT_EQ(store.ReadValue("Types", "v0"), std::nullopt);
}

TEST_F(RegistryStore, DeletingAKeyTakesItsTreeAndNothingElse) {
    TRegistryStore store(File);
    store.WriteValue("A\\Demo", "n", TRegValue::String("1"));
    store.WriteValue("A\\Demo\\Sub\\Deep", "n", TRegValue::String("2"));
    // Demo2 begins with the deleted key's name and Dem is the start of it; neither lies below
    // Demo, so a plain text prefix match would delete too much.
    store.WriteValue("A\\Demo2", "n", TRegValue::String("3"));
    store.WriteValue("A\\Dem", "n", TRegValue::String("4"));
    EXPECT_TRUE(store.DeleteKey("a\\DEMO"));
    EXPECT_FALSE(store.KeyExists("A\\Demo"));
    EXPECT_FALSE(store.KeyExists("A\\Demo\\Sub\\Deep"));
    EXPECT_EQ(store.ReadValue("A\\Demo\\Sub\\Deep", "n"), std::nullopt);
    EXPECT_EQ(store.ReadValue("A\\Demo2", "n"), TRegValue::String("3"));
    EXPECT_EQ(store.ReadValue("A\\Dem", "n"), TRegValue::String("4"));
    EXPECT_FALSE(store.DeleteKey("A\\Demo"));
    EXPECT_FALSE(store.DeleteKey(""));  // the root itself stays
    // Deleting the child leaves its parent, which exists although no value was ever written to it
    // directly.
    EXPECT_TRUE(store.KeyExists("A"));
}

TEST_F(RegistryStore, ThePathComesFromTheEnvironment) {
    setenv("PAGELARK_REGISTRY", File.c_str(), 1);
    EXPECT_EQ(TRegistryStore::DefaultPath(), File);
    unsetenv("PAGELARK_REGISTRY");
    EXPECT_NE(TRegistryStore::DefaultPath().find("/pagelark/registry.sqlite3"), std::string::npos);
}

TEST_F(RegistryStore, SeveralProcessesWritingAtOnceLoseNoValue) {
    // The store is created and closed before the first fork, because an open SQLite connection
    // must not be carried into a child process.
    constexpr int kProcesses = 6, kWrites = 40;
    { TRegistryStore create(File); }
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child's test expectations would not reach the parent, so failures are counted and
            // passed on through the exit status.
            int failures = 0;
            try {
                TRegistryStore store(File);
                for (int i = 0; i < kWrites; ++i) {
                    const std::string n = std::to_string(p) + "-" + std::to_string(i);
                    if (!store.WriteValue("Shared\\Key", n, TRegValue::String(n))) ++failures;
                    if (!store.WriteValue("Own\\P" + std::to_string(p), "last", TRegValue::DWord(i))) ++failures;
                }
            } catch (...) { ++failures; }
            // _exit skips the destructors and exit handlers inherited from the parent, so a child
            // neither cleans up the shared fixture nor runs on into other tests.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistryStore store(File);
    // Six processes with 40 distinct names each must leave 240 values; a lost write would lower
    // the count.
    EXPECT_EQ(store.ValueNames("Shared\\Key").size(), static_cast<size_t>(kProcesses * kWrites));
    for (int p = 0; p < kProcesses; ++p) {
        // Each process writes 0 to 39 in order to its own key, so 39 must be what remains.
        EXPECT_EQ(store.ReadValue("own\\p" + std::to_string(p), "LAST")->AsDWord(), static_cast<uint32_t>(kWrites - 1));
        for (int i = 0; i < kWrites; ++i) {
            const std::string n = std::to_string(p) + "-" + std::to_string(i);
            EXPECT_EQ(store.ReadValue("Shared\\Key", n), TRegValue::String(n));
        }
    }
}

// A broken store is reported with the reason; nothing about it is worth waiting for.
TEST_F(RegistryStore, ABrokenStoreIsReportedWithItsReason) {
    mkdir((Tmp.Path + "/sub").c_str(), 0700);
    std::string whole;
    {
        TRegistryStore good(File);
        for (int i = 0; i < 200; ++i)
            good.WriteValue("Software\\Big", std::to_string(i), TRegValue::String(std::string(100, 'v')));
    }
    // One file holding everything (no WAL beside it), so cutting it loses tables.
    { TRegistryStore checkpoint(File); }
    whole = ReadBytes(File);
    // The truncated case keeps only 4196 bytes, so the whole file has to be clearly longer for the
    // cut to lose data.
    ASSERT_GT(whole.size(), 8192u);
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        const char* Reason;
    };
    const std::vector<TCase> cases = {
        {"garbage", [&] { WriteBytes(File, std::string(4096, 'x')); }, "not a database"},
        {"folder", [&] { mkdir(File.c_str(), 0700); }, "unable to open"},
        {"truncated", [&] { WriteBytes(File, whole.substr(0, 4096 + 100)); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from an empty folder; otherwise the directory made in place of the file
        // would block the next case's write.
        platform::RemoveTree(Tmp.Path + "/sub");
        mkdir((Tmp.Path + "/sub").c_str(), 0700);
        c.Make();
        // Two outcomes pass: the constructor throws, naming the file and the expected reason, or
        // the store opens but the write or the read after it fails.
        try {
            TRegistryStore store(File);
            // Opened after all: it must still fail the calls rather than answer from nothing.
            EXPECT_FALSE(store.WriteValue("Software\\Big", "new", TRegValue::String("x")) &&
                         store.ReadValue("Software\\Big", "new"));
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(File), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace pagelark::test
