/*
 * Gives bridge tests a complete host made of a real temporary folder tree, a real encrypted zip,
 * and fakes that record what they are asked to do. A test fills the archive entries or the dialog
 * answers, runs a bridge function by name through Call, then checks the returned value and the
 * recorded calls. The service table points straight at the fakes inside the fixture, so they have
 * to outlive the host. The current folder belongs to the whole process, so SetUp changes it and
 * TearDown puts it back.
 */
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

#include "Archive/AbZipKit.h"
#include "Archive/ZipWriter.h"
#include "BuildConfig.h"
#include "Platform/Dialogs.h"
#include "Platform/Shell.h"
#include "Shared/BrowserJs.h"
#include "Shared/HostOperations.h"
#include "Shared/SysUtils.h"
#include "Shared/Utf.h"
#include "Support/TestSupport.h"

namespace pagelark::test {

using shared::TJsValue;

}  // namespace pagelark::test

namespace pagelark::shared {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TJsValue for failed comparisons to print readable values.
inline void PrintTo(const TJsValue& v, std::ostream* os) {
    // Indexed by the numeric value of the kind, so the order must match the TKind enumeration.
    static const char* kinds[] = {"undefined", "null", "boolean", "number", "text", "other", "error"};
    *os << kinds[static_cast<int>(v.Kind())];
    if (v.Kind() == TJsValue::TKind::Number || v.Kind() == TJsValue::TKind::Boolean) *os << " " << v.NumberValue();
    if (!v.TextValue().empty()) *os << " \"" << utf::Utf16ToUtf8(v.TextValue()) << "\"";
}
}  // namespace pagelark::shared

namespace pagelark::test {

inline TJsValue T(std::u16string s) { return TJsValue::Text(std::move(s)); }
inline TJsValue N(double d) { return TJsValue::Number(d); }

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
inline bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The site archive: the entries are packed with the archive writer (encrypted with the build's
// password) whenever they change, and read back through the real archive reader.
class TMapArchive : public shared::TSiteArchive {
public:
    // Packed in name order, so adding or removing an entry can shift the others; look an index up
    // again after a change.
    std::map<std::string, std::string> Entries;
    bool Open = true;  // false: extraction fails as with no archive open
    // Used for reading only. Setting another value gives a reader whose password does not match
    // the packed entries.
    std::string Password = build::kArchivePassword;
    uint64_t MaxExtractSize = 0;  // the reader's bound of whole extraction (0: none)
    std::string ZipPath;

    int FindFile(std::string_view name) const override { return Sync().FindFile(name); }
    uint64_t EntrySize(int index) const override { return shared::TZipSiteArchive(Sync()).EntrySize(index); }
    void ExtractToStream(int index, shared::TStream& to) override {
        archive::TAbZipKit& kit = Sync();
        if (!Open) {
            // A reader that was never given a file, so the failure is the real one and not an
            // imitation.
            archive::TAbZipKit closed;
            closed.ExtractItemToStream(index, to);
        }
        kit.ExtractItemToStream(index, to);
    }
    std::unique_ptr<shared::TEntryReader> OpenEntry(int index) override {
        if (!Open) return shared::TSiteArchive::OpenEntry(index);
        // The adapter is a temporary; the kit behind it stays owned by FKit until the next
        // repacking.
        return shared::TZipSiteArchive(Sync()).OpenEntry(index);
    }
    std::string ExtractRefusal(int index) const override {
        return shared::TZipSiteArchive(Sync()).ExtractRefusal(index);
    }

private:
    // Repacks on the first use and whenever the entries or the password differ from the last
    // packing, so tests may edit the public fields at any time. Lookups are const, which is why
    // the cached state is mutable. ZipPath must be set before the first call.
    archive::TAbZipKit& Sync() const {
        if (!FKit || FPacked != Entries || FPassword != Password) {
            std::vector<archive::TZipSource> sources;
            for (const auto& [name, bytes] : Entries) sources.push_back({name, {}, bytes});
            archive::TZipWriteOptions options;
            // Always the build's password, whatever Password says; the reader below gets Password,
            // which is how a mismatch can be produced.
            options.Password = build::kArchivePassword;
            options.Threads = 1;
            archive::WriteZip(ZipPath, sources, options);
            FKit = std::make_unique<archive::TAbZipKit>();
            FKit->Password = Password;
            FKit->SetFileName(ZipPath);
            FPacked = Entries;
            FPassword = Password;
        }
        // Set on every call because a changed limit does not trigger repacking.
        FKit->MaxExtractSize = MaxExtractSize;
        return *FKit;
    }
    mutable std::unique_ptr<archive::TAbZipKit> FKit;
    mutable std::map<std::string, std::string> FPacked;
    mutable std::string FPassword;
};

class TRecordingShell : public shared::THostShell {
public:
    struct TCall {
        std::string Verb, Path, Args, Contents;
    };
    std::vector<TCall> Calls;
    bool Open(const std::string& path) override {
        // The contents are captured during the call, since the file may be changed or removed
        // before the test looks at it.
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
    // The request is recorded even if no answer is left. An exhausted queue and a queued nullopt
    // both return no choice, so a test that expects no dialog needs no setup.
    std::optional<std::string> Next(const char* kind, const platform::TFileDialogOptions& o) {
        Shown.emplace_back(kind, o);
        if (Answers.empty()) return std::nullopt;
        auto a = Answers.front();
        Answers.pop_front();
        return a;
    }
    std::optional<std::string> DoOpenFile(const platform::TFileDialogOptions& o) override { return Next("open", o); }
    std::optional<std::string> DoSaveFile(const platform::TFileDialogOptions& o) override { return Next("save", o); }
    std::optional<std::string> DoSelectFolder(const platform::TFileDialogOptions& o) override {
        return Next("folder", o);
    }
};

class TRecordingSound : public shared::THostSound {
public:
    std::vector<std::pair<std::string, bool>> Played;
    int Stops = 0;
    bool Play(const shared::TMemoryStream& wav, bool loop) override {
        // Keeps the bytes and not the stream, which belongs to the caller.
        Played.emplace_back(wav.Bytes(), loop);
        return true;
    }
    bool Stop() override {
        ++Stops;
        return true;
    }
};

// A host with a real temporary folder: Cwd is the current folder during a test, App the
// executable's folder, the site archive holds entries below "site/".
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cwd = Tmp.Path + "/cwd/";
        App = Tmp.Path + "/app/";
        // GLib reads TMPDIR once per process, so copies go to the process's temporary folder
        // and are removed after each test.
        TempFolder = shared::TSysUtils::GetTemporalDir();
        mkdir(Cwd.c_str(), 0755);
        mkdir(App.c_str(), 0755);
        char buf[4096];
        // Has to be read before the chdir below, or TearDown would have nothing to go back to.
        OldCwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(Cwd.c_str()), 0);
        Archive.ZipPath = Tmp.Path + "/site.zip";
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
    }
    // Replaces the host with one built from the present Services, so a test can alter a service
    // and then call this again.
    void MakeHost() { Host = std::make_unique<shared::THostOperations>(Services); }
    void TearDown() override {
        if (chdir(OldCwd.c_str()) != 0) ADD_FAILURE() << "cannot restore the current folder";
        // Errors are ignored, as a test may already have deleted the file.
        for (const auto& p : Registered) unlink(p.c_str());
    }

    // Goes through the same steps as a script call: name to id, then id to execution. An unknown
    // name gives -1 and fails the test without stopping it. The TBrowserJs object is new each
    // time, so anything kept between calls lives in the host.
    TJsValue Call(std::u16string_view name, std::vector<TJsValue> args = {}) {
        const int32_t id = shared::TBrowserJs::FunctionIDByName(name);
        EXPECT_NE(id, -1) << utf::Utf16ToUtf8(name);
        return shared::TBrowserJs(Host.get()).ExecuteFunction(nullptr, id, args);
    }

    // Members are destroyed in reverse order, so this first one outlasts the archive whose zip
    // lies in it.
    TTempDir Tmp;
    std::string Cwd, App, TempFolder, OldCwd;
    TMapArchive Archive;
    TFakeDialogs Dialogs;
    TRecordingShell Shell;
    TRecordingSound Sound;
    shared::THostServices Services;
    // Declared after the fakes and Services, so it is destroyed before the objects that the
    // service pointers refer to.
    std::unique_ptr<shared::THostOperations> Host;
    std::vector<std::string> Registered;
    std::vector<std::u16string> Messages;
    std::vector<int32_t> Zooms;
};

}  // namespace pagelark::test
