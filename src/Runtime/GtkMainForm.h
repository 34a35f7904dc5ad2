#pragma once
// The packaged application's main window: turns the site settings into the window's look and
// behaviour, asks for the password, registers the "plk" scheme with its request resolver,
// hosts the main browser window, and asks the page before it closes. It is the host behind
// the script bridge: the application hands it to the engine binding and to every popup.
#include <functional>
#include <memory>
#include <string>

#include "Runtime/ExeHtmlSite.h"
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
class TStyleEngine;
}  // namespace pagelark::shared
namespace pagelark::platform {
class TTrayIcon;
class TDialogs;
}  // namespace pagelark::platform

namespace pagelark::runtime {

class TRequestResolver;

// Makes the main browser window inside the main window: the engine's in the application, a
// stand-in in window tests.
using TBrowserFactory =
    std::function<std::unique_ptr<shared::TBrowserForm>(_GtkContainer* container, shared::TBrowserFormHooks hooks)>;

class TMainForm final : public shared::THostOperations {
public:
    // settings: the site's settings section; styles: the style engine "AppTheme" is applied
    // through; archive: the site archive, which serves the pages and backs the host operations
    // (null in tests);
    // temporalFiles: where temporary copies are registered for deletion at exit (may be null);
    // exeFolder: the folder local paths are relative to (empty: the executable's).
    TMainForm(TSettingsReader& settings, shared::TStyleEngine& styles, shared::TSiteArchive* archive,
              shared::TTemporalFiles* temporalFiles, TBrowserFactory createBrowser, std::string exeFolder = {});
    ~TMainForm() override;

    // Reads the settings, asks for the password, registers the scheme and creates the browser
    // window. Throws EApplicationHalt when the password prompt is closed.
    void FormCreate();
    // Shows the window (centred, or maximised for the borderless style).
    void Show();

    // Asks the window to close: the close query runs once the current event has returned.
    void Close();
    // Ends without asking the page (termination signals): FormClose and the end of the loop.
    void Terminate();
    bool Closed() const { return FClosed; }

    // Escape handling shared by the window's key preview and the page's key reports; keyval
    // as GDK gives it. True when the key closed the window ("AppEscapeClose").
    bool FormKeyDown(unsigned keyval);
    void TrayIconClick();

    // appMinimize, appRestore
    void Minimize() override;
    void Restore() override;
    // Shows the window in front, also when it was minimised or hidden in the tray (a later
    // launch of a single-instance app).
    void BringToFront();

    GtkWidget* Window() const { return FWindow; }
    const std::string& AppTitle() const { return FAppTitle; }
    const std::string& IndexFile() const { return FIndexFile; }
    bool IsMinimized() const { return FIsMinimized; }
    platform::TTrayIcon* TrayIcon() const { return FTrayIcon.get(); }
    const TWindowStyle& Style() const { return FStyle; }
    // The main browser window, while it exists.
    shared::TBrowserForm* BrowserForm() const { return FBrowserForm.get(); }

    // Called when the loop should end (the window has closed); default: gtk_main_quit.
    void (*OnClosed)() = nullptr;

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
    shared::TStyleEngine& FStyles;
    TBrowserFactory FCreateBrowser;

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

    unsigned FCloseSource = 0;  // pending idle close request
    bool FInCloseQuery = false;
    bool FCloseWaitsForPage = false;  // the last close query found the page inside a call
    bool FClosed = false;
};

}  // namespace pagelark::runtime
