#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dialogs.h"
#include "Platform/Shell.h"
#include "Shared/BrowserJs.h"
#include "Shared/HostOperations.h"
#include "Shared/Utf.h"

namespace pagelark::test {

using shared::TJsValue;

inline TJsValue T(std::u16string s) { return TJsValue::Text(std::move(s)); }
inline TJsValue N(double d) { return TJsValue::Number(d); }

// A file that cannot be opened gives an empty string, so a missing file and an empty one look the
// same to the caller.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    { std::ofstream(path, std::ios::binary) << bytes; }
    // The stream is closed by now. chmod sets the mode exactly, whatever the umask, and also on a
    // file that existed before.
    chmod(path.c_str(), mode);
}
// lstat does not follow links, so a dangling symbolic link counts as existing.
inline bool Exists(const std::string& p) { struct stat st; return lstat(p.c_str(), &st) == 0; }

class TTempDir {
public:
    TTempDir() {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/plk-bridge-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why tmpl is a writable string.
        Path = mkdtemp(tmpl.data());
    }
    ~TTempDir() { platform::RemoveTree(Path); }
    // The destructor removes the folder, so a copy would delete it while the other object still
    // uses it.
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::string Path;
};

// An in-memory site archive: names compared with ASCII letters folded.
class TMapArchive : public shared::TSiteArchive {
public:
    std::map<std::string, std::string> Entries;
    bool Open = true;
    // The index is a position in the map's sorted order, not in order of insertion: after adding
    // "b" and then "a", "a" is 0. Adding an entry can shift the indexes found earlier.
    int FindFile(std::string_view name) const override {
        int i = 0;
        for (const auto& [n, bytes] : Entries) {
            if (Fold(n) == Fold(std::string(name))) return i;
            ++i;
        }
        return -1;
    }
    void ExtractToStream(int index, shared::TStream& to) override {
        // Clearing Open makes extraction fail while FindFile still finds names.
        if (!Open) throw std::runtime_error("Archive does not exist - Filename is blank");
        auto it = Entries.begin();
        std::advance(it, index);
        to.Write(it->second);
    }

private:
    static std::string Fold(std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    }
};

class TRecordingShell : public shared::THostShell {
public:
    struct TCall { std::string Verb, Path, Args, Contents; };
    std::vector<TCall> Calls;
    bool Open(const std::string& path) override {
        // The contents are read during the call, so a test can check them even if the file is gone
        // afterwards.
        Calls.push_back({"open", path, {}, ReadBytes(path)});
        return true;
    }
    bool Exec(const std::string& path, const std::string& args) override {
        Calls.push_back({"exec", path, args, ReadBytes(path)});
        return true;
    }
};

class TFakeDialogs : public platform::TDialogs {
public:
    std::deque<std::optional<std::string>> Answers;  // what the "user" picks, in order
    std::vector<std::pair<std::string, platform::TFileDialogOptions>> Shown;

protected:
    std::optional<std::string> Next(const char* kind, const platform::TFileDialogOptions& o) {
        Shown.emplace_back(kind, o);
        // An empty queue acts like a user who cancels, the same as a queued nullopt. The request
        // has been recorded by then either way.
        if (Answers.empty()) return std::nullopt;
        auto a = Answers.front();
        Answers.pop_front();
        return a;
    }
    std::optional<std::string> DoOpenFile(const platform::TFileDialogOptions& o) override { return Next("open", o); }
    std::optional<std::string> DoSaveFile(const platform::TFileDialogOptions& o) override { return Next("save", o); }
    std::optional<std::string> DoSelectFolder(const platform::TFileDialogOptions& o) override { return Next("folder", o); }
};

class TRecordingSound : public shared::THostSound {
public:
    std::vector<std::pair<std::string, bool>> Played;
    int Stops = 0;
    bool Play(const shared::TMemoryStream& wav, bool loop) override {
        Played.emplace_back(wav.Bytes(), loop);
        return true;
    }
    bool Stop() override { ++Stops; return true; }
};

// A host with a real temporary folder: Cwd is the current folder during a test, App the
// executable's folder, the site archive holds entries below "site/".
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cwd = Tmp.Path + "/cwd/";
        App = Tmp.Path + "/app/";
        TempFolder = Tmp.Path + "/tmp/";
        mkdir(Cwd.c_str(), 0755);
        mkdir(App.c_str(), 0755);
        mkdir(TempFolder.c_str(), 0755);
        char buf[4096];
        OldCwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(Cwd.c_str()), 0);
        // The value is copied because setenv may invalidate the pointer from getenv. An empty
        // optional records that the variable was unset, so TearDown can unset it again.
        OldTmp = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        // Tmp was created earlier, under the original TMPDIR; temporary files that follow the
        // variable from here on land inside it.
        setenv("TMPDIR", TempFolder.c_str(), 1);
        Services.Archive = &Archive;
        Services.AppRootDir = u"site";
        Services.ExeFolder = App;
        Services.Dialogs = &Dialogs;
        Services.Shell = &Shell;
        Services.Sound = &Sound;
        Services.RegistryPath = Tmp.Path + "/registry.sqlite3";
        Services.RegisterTempFile = [this](const std::string& p) { Registered.push_back(p); };
        Services.ShowMessage = [this](const std::u16string& m) { Messages.push_back(m); };
        Services.ApplyZoom = [this](int32_t z) { Zooms.push_back(z); };
        MakeHost();
        platform::GlobalDialogs = &Dialogs;
    }
    void MakeHost() {
        Host = std::make_unique<shared::THostOperations>(Services);
        // Assigning Host destroys the previous host, so the global pointer has to be set anew each
        // time.
        shared::GlobalMainForm = Host.get();
    }
    void TearDown() override {
        shared::GlobalMainForm = nullptr;
        platform::GlobalDialogs = nullptr;
        // Tmp deletes its tree when the fixture is destroyed, after TearDown, so the process must
        // have left that tree by then.
        if (chdir(OldCwd.c_str()) != 0) ADD_FAILURE() << "cannot restore the current folder";
        if (OldTmp) setenv("TMPDIR", OldTmp->c_str(), 1);
        else unsetenv("TMPDIR");
    }

    TJsValue Call(std::u16string_view name, std::vector<TJsValue> args = {}) {
        const int32_t id = shared::TBrowserJs::FunctionIDByName(name);
        // Fatal assertions need a function returning void, so an unknown name is reported here and
        // execution goes on with -1.
        EXPECT_NE(id, -1) << utf::Utf16ToUtf8(name);
        return shared::TBrowserJs().ExecuteFunction(nullptr, id, args);
    }

    TTempDir Tmp;
    std::string Cwd, App, TempFolder, OldCwd;
    std::optional<std::string> OldTmp;
    TMapArchive Archive;
    TFakeDialogs Dialogs;
    TRecordingShell Shell;
    TRecordingSound Sound;
    shared::THostServices Services;
    std::unique_ptr<shared::THostOperations> Host;
    std::vector<std::string> Registered;
    std::vector<std::u16string> Messages;
    std::vector<int32_t> Zooms;
};

}  // namespace pagelark::test
