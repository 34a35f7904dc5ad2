#pragma once
// The host operations behind window.external, written once for the main window and for test
// hosts. TMainForm is a THostOperations (filled from the site and its settings); a test hands
// one directly to the script bridge.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/GlobalMainForm.h"
#include "Shared/SiteArchive.h"
#include "Shared/Streams.h"
#include "Shared/TemporalFiles.h"

namespace pagelark::platform {
class TDialogs;
class TWaitInterrupt;
class TRegistryStore;
}  // namespace pagelark::platform

namespace pagelark::shared {

// Opening files and running programs through the desktop. Replaced in tests.
class THostShell {
public:
    virtual ~THostShell() = default;
    virtual bool Open(const std::string& path);                                // TSysUtils::ShellOpen
    virtual bool Exec(const std::string& path, const std::string& arguments);  // TSysUtils::ShellExec
};

// The in-memory sound player. Replaced in tests that do not check real playback.
class THostSound {
public:
    virtual ~THostSound() = default;
    virtual bool Play(const TMemoryStream& wav, bool loop);  // TSysUtils::PlaySoundFromStream
    virtual bool Stop();                                     // TSysUtils::StopCurrentSound
};

struct THostServices {
    TSiteArchive* Archive = nullptr;              // null: no archive open
    std::u16string AppRootDir;                    // "RootDirName"
    std::u16string ExtractExts = u"zip mp3 mp4";  // "ExtractFileExts"
    std::u16string ExecuteExts = u"exe";          // "ExecuteFileExts"
    std::string ExeFolder;                        // with trailing "/"; empty: folder of /proc/self/exe
    platform::TDialogs* Dialogs = nullptr;        // the download save dialog; null: never saves
    THostShell* Shell = nullptr;                  // null: the desktop
    THostSound* Sound = nullptr;                  // null: GStreamer
    std::string RegistryPath;                     // empty: TRegistryStore::DefaultPath()
    // Raised when the application is asked to end: a program a page waits for is ended then.
    const platform::TWaitInterrupt* WaitInterrupt = nullptr;
    // Temporary copies: creates an empty file with that extension (with its dot, may be
    // empty) exclusively in the temporary folder and returns its path; then registers it for
    // deletion at exit. Unset: the built-in exclusive creation, and no registration.
    std::function<std::string(const std::string& extension, bool executable)> CreateTempFile;
    std::function<void(const std::string& path)> RegisterTempFile;
    // Modal message with the application's title (sound errors). Unset: nothing is shown.
    std::function<void(const std::u16string& message)> ShowMessage;
    // Applies a changed zoom level to the main browser (which clamps it). Unset: ignored.
    std::function<void(int32_t level)> ApplyZoom;

    // Wires the temporary copies to the application's temporary files (null: not registered).
    void UseTemporalFiles(TTemporalFiles* files) {
        CreateTempFile = [](const std::string& ext, bool exe) { return CreateTemporaryFile(ext, exe); };
        RegisterTempFile = [files](const std::string& p) {
            if (files) files->Add(p);
        };
    }
};

class THostOperations : public TGlobalMainForm {
public:
    explicit THostOperations(THostServices services);
    ~THostOperations() override;

    bool IsRuntime() override { return true; }
    std::u16string ReadFile(const std::u16string& filePath) override;
    bool DoFileExists(const std::u16string& filePath) override;
    bool CreateDir(const std::u16string& dirPath) override;
    bool RemoveFile(const std::u16string& filePath) override;
    bool DirExists(const std::u16string& dirPath) override;
    void WriteFile(const std::u16string& filePath, const std::u16string& contents) override;
    bool OpenFile(const std::u16string& filePath) override;
    bool OpenFileWith(const std::u16string& execPath, const std::u16string& filePath) override;
    bool PlayWavSound(const std::u16string& wavPath, bool loop) override;
    bool HandleDownloableFiles(const std::u16string& url) override;
    bool WriteRegistry(const std::u16string& Key, const std::u16string& ValueName,
                       const std::u16string& Value) override;
    std::u16string ReadRegistry(const std::u16string& Key, const std::u16string& ValueName) override;
    bool RemoveRegistry(const std::u16string& Key, const std::u16string& ValueName) override;
    std::u16string GetPCName() override;
    std::u16string GetPCUserName() override;
    std::u16string GetUserDocsDir() override;
    int32_t GetZoomLevel() override { return FZoomLevel; }
    void SetZoomLevel(int32_t level) override;
    bool ExecAndWait(const std::u16string& filePath, uint16_t showW) override;
    std::u16string GetCmdOutput(const std::u16string& filePath, const std::u16string& workDir, uint16_t showW) override;
    void StopWav() override;
    void ShellExec(const std::u16string& filePath, const std::u16string& parameters) override;
    platform::TDialogs* Dialogs() override { return FServices.Dialogs; }

    // Stops any sound and drops the sound buffer (the main window does this when it closes).
    void StopSound();

    // Path rules shared by the operations (UTF-8 results).
    // Local path resolution: the path as given when a file (or, with acceptFolder, a folder)
    // exists there, else the executable folder followed by the path without side slashes.
    std::string ResolveLocalPath(const std::u16string& path, bool acceptFolder = false) const;
    // Archive fallback: index of RootDirName + "/" + the path without side slashes, or -1.
    int FindInArchive(const std::u16string& path) const;
    std::string ArchiveName(const std::u16string& path) const;
    const std::string& ExeFolder() const { return FExeFolder; }
    THostServices& Services() { return FServices; }

    // The whole entry at index (empty when no archive is open).
    std::string ExtractToBytes(int index);
    // A registered temporary file with that extension (dot included) holding the entry.
    std::string MakeTemporaryCopy(int index, const std::string& extension, bool executable);
    THostShell& Shell();
    // The save dialog's remembered choice for downloads.
    std::string& DownloadFileName() { return FDownloadFileName; }
    // The registry store, opened on first use; null when it cannot be opened.
    platform::TRegistryStore* Registry();

private:
    THostSound& Sound();

    THostServices FServices;
    std::string FExeFolder;
    int32_t FZoomLevel = 100;
    TMemoryStream FLastSound;
    std::unique_ptr<platform::TRegistryStore> FRegistry;
    bool FRegistryUnusable = false;  // opening failed once: every registry call fails at once
    std::string FDownloadFileName;   // the save dialog's remembered choice
    THostShell FDefaultShell;
    THostSound FDefaultSound;
};

}  // namespace pagelark::shared
