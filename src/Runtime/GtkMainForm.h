#pragma once
// The packaged application's main window: turns the site settings into the window's look and
// behaviour, asks for the password, registers the "plk" scheme with its request resolver,
// hosts the main browser window, and asks the page before it closes. It is the host behind
// the script bridge (GlobalMainForm).
#include <memory>
#include <string>

#include "Runtime/WindowStyle.h"
#include "Shared/GlobalMainForm.h"
#include "Shared/HostOperations.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventKey GdkEventKey;
typedef union _GdkEvent GdkEvent;
typedef void* gpointer;
typedef int gboolean;

struct _GtkContainer;

namespace pagelark::shared {
class TBrowserForm;
struct TBrowserFormHooks;
class TInternetProtocol;
}  // namespace pagelark::shared
namespace pagelark::platform {
class TTrayIcon;
class TDialogs;
}  // namespace pagelark::platform

namespace pagelark::runtime {

class TRequestResolver;

// Thrown out of FormCreate when the process is to end there (password prompt closed). The
// program entry catches it and lets unit shut-down run before exiting with ExitCode.
struct EApplicationHalt {
    int ExitCode = 0;
};

class TMainForm final : public shared::THostOperations, public shared::TApplicationControl {
public:
    static constexpr unsigned kVK_ESCAPE = 27;

    // settings: the site's settings section; archive: the site archive (may be null in tests).
    TMainForm(TSettingsReader& settings, shared::TSiteArchive* archive, archive::TAbZipKit* zipFile);
    ~TMainForm() override;

    // Creation steps 1..21. Throws EApplicationHalt when the password prompt is closed.
    void FormCreate();
    // Shows the window (centred, or maximised for the borderless style).
    void Show();

    // Asks the window to close: the close query runs once the current event has returned.
    void Close();
    // Ends without asking the page (termination signals): FormClose and the end of the loop.
    void Terminate();
    bool Closed() const { return FClosed; }

    // Escape handling shared by the window's key preview and the page's key reports.
    bool FormKeyDown(unsigned virtualKey);
    void TrayIconClick();

    // TApplicationControl
    void Minimize() override;
    void Restore() override;

    GtkWidget* Window() const { return FWindow; }
    const std::string& AppTitle() const { return FAppTitle; }
    const std::string& IndexFile() const { return FIndexFile; }
    bool IsMinimized() const { return FIsMinimized; }
    platform::TTrayIcon* TrayIcon() const { return FTrayIcon.get(); }
    const TWindowStyle& Style() const { return FStyle; }

    // Called when the loop should end (the window has closed); default: gtk_main_quit.
    void (*OnClosed)() = nullptr;
    // Makes the main browser window; the engine's by default, a stand-in in window tests.
    static std::unique_ptr<shared::TBrowserForm> (*CreateBrowser)(_GtkContainer* container,
                                                                   shared::TBrowserFormHooks hooks);

private:
    void AskPassword();
    void RegisterProtocol();
    void CreateBrowserForm();
    void ApplyWindowStyle(int32_t width, int32_t height);
    // true: the window may close.
    bool FormCloseQuery();
    void FormClose();

    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnIdleClose(gpointer self);

    TSettingsReader& FSettings;
    archive::TAbZipKit* FZipFile;

    GtkWidget* FWindow = nullptr;
    std::unique_ptr<platform::TDialogs> FileSaveDialog;
    std::unique_ptr<platform::TTrayIcon> FTrayIcon;
    std::string FAppTitle;
    std::string FAppTheme;
    std::string FIndexFile;
    std::string FAppRootDir;
    bool FIsMinimized = false;
    bool FEscapeClose = false;
    TWindowStyle FStyle;
    std::unique_ptr<shared::TBrowserForm> FBrowserForm;
    std::unique_ptr<shared::TInternetProtocol> FPlkProtocol;
    std::unique_ptr<TRequestResolver> FResolver;

    unsigned FCloseSource = 0;   // pending idle close request
    bool FInCloseQuery = false;
    bool FCloseWaitsForPage = false;  // the last close query found the page inside a call
    bool FClosed = false;
};

}  // namespace pagelark::runtime
