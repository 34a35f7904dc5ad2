#pragma once
// The host window as the script bridge sees it. The main window implements these
// operations (most of them by delegating to THostOperations); every bridge handler calls
// them on GlobalMainForm, never on the window whose page made the call.
#include <cstdint>
#include <string>

namespace pagelark::shared {

class TGlobalMainForm {
public:
    virtual ~TGlobalMainForm() = default;

    // Set by a browser window when the top-level page closes itself, just before the host
    // window is asked to close.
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
    virtual bool ExecAndWait(const std::u16string& filePath, uint16_t showW) = 0;
    virtual std::u16string GetCmdOutput(const std::u16string& filePath, const std::u16string& workDir,
                                        uint16_t showW) = 0;
};

// The main window, set when it is created and cleared when it is destroyed. Handlers that
// find it unset do nothing and give no result.
extern TGlobalMainForm* GlobalMainForm;

// Minimising and restoring the whole application (appMinimize, appRestore); the GTK
// application sets it, tests may leave it unset.
class TApplicationControl {
public:
    virtual ~TApplicationControl() = default;
    virtual void Minimize() = 0;
    virtual void Restore() = 0;
};
extern TApplicationControl* GlobalApplication;

}  // namespace pagelark::shared
