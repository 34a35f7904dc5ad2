#pragma once
// The host window as the script bridge sees it. The main window implements these
// operations (most of them by delegating to THostOperations). The application hands the main
// window to the bridge, so every bridge handler calls them on the main window, never on the
// (popup) window whose page made the call.
#include <cstdint>
#include <string>

namespace pagelark::platform {
class TDialogs;
}

namespace pagelark::shared {

class TGlobalMainForm {
public:
    virtual ~TGlobalMainForm() = default;

    // Set by a browser window when the top-level page closes itself (window.close()), just
    // before the host window is asked to close. There is no design-time mode on Linux: the
    // flag only records that the page, not the user, started the close.
    bool DesignTimeForceClose = false;
    // From "HideJsErrors": script errors are suppressed.
    bool HideJavaScriptError = false;
    // From "AllowCopyText": the user may select and copy page text.
    bool AllowUserCopyText = false;

    // Operations in slot order. Strings are UTF-16 as pages see them; paths are turned into
    // UTF-8 at the file-system edge.
    virtual bool IsRuntime() = 0;
    virtual std::u16string ReadFile(const std::u16string& filePath) = 0;
    virtual bool DoFileExists(const std::u16string& filePath) = 0;
    virtual bool CreateDir(const std::u16string& dirPath) = 0;
    virtual bool RemoveFile(const std::u16string& filePath) = 0;
    virtual bool DirExists(const std::u16string& dirPath) = 0;
    virtual void WriteFile(const std::u16string& filePath, const std::u16string& contents) = 0;
    virtual bool OpenFile(const std::u16string& filePath) = 0;
    virtual bool OpenFileWith(const std::u16string& execPath, const std::u16string& filePath) = 0;
    virtual bool PlayWavSound(const std::u16string& wavPath, bool loop) = 0;
    // The before-navigation check (name spelled as the original host spells it): true when url
    // names a file of the site that was saved or run, so the navigation is cancelled.
    virtual bool HandleDownloableFiles(const std::u16string& url) = 0;
    virtual bool WriteRegistry(const std::u16string& Key, const std::u16string& ValueName,
                               const std::u16string& Value) = 0;
    virtual std::u16string ReadRegistry(const std::u16string& Key, const std::u16string& ValueName) = 0;
    virtual bool RemoveRegistry(const std::u16string& Key, const std::u16string& ValueName) = 0;
    virtual std::u16string GetPCName() = 0;
    virtual std::u16string GetPCUserName() = 0;
    virtual std::u16string GetUserDocsDir() = 0;
    virtual int32_t GetZoomLevel() = 0;
    virtual void SetZoomLevel(int32_t level) = 0;
    // showW is the window-show flag the page passes (0: hidden). A program started here opens
    // whatever windows it opens itself, so the flag changes nothing on Linux.
    virtual bool ExecAndWait(const std::u16string& filePath, uint16_t showW) = 0;
    virtual std::u16string GetCmdOutput(const std::u16string& filePath, const std::u16string& workDir,
                                        uint16_t showW) = 0;

    // Operations without a slot of their own. The defaults do nothing, for hosts (tests) that
    // have no sound, desktop, window or dialogs.
    virtual void StopWav() {}
    virtual void ShellExec(const std::u16string& filePath, const std::u16string& parameters) {
        (void)filePath;
        (void)parameters;
    }
    virtual void Minimize() {}
    virtual void Restore() {}
    // The file dialogs modal for the main window; null: the dialog functions give no result.
    virtual platform::TDialogs* Dialogs() { return nullptr; }
};

}  // namespace pagelark::shared
