// Program entry of a packaged application: unit start-up in its fixed order, the main window
// and the main loop, then unit shut-down in reverse order, on every way out (normal close,
// password prompt closed, SIGINT/SIGTERM).
#include <gtk/gtk.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "Platform/GtkDisplayLoss.h"
#include "Platform/GtkAppIcon.h"
#include "Platform/GtkMessages.h"
#include "Platform/Processes.h"
#include "Platform/WebKitEngine.h"
#include "Runtime/ExeHtmlSite.h"
#include "Runtime/GtkMainForm.h"
#include "Runtime/ResStrings.h"
#include "Shared/AsyncPlugProto.h"
#include "Shared/GtkStylesUtils.h"
#include "Shared/HostOperations.h"
#include "Shared/IEBrowserFix.h"
#include "Shared/Messages.h"
#include "Shared/TemporalFiles.h"

namespace {

using namespace pagelark;

// The site's settings section as the main window reads it.
class TSiteSettings final : public runtime::TSettingsReader {
public:
    explicit TSiteSettings(const runtime::TExeHtmlSite& site) : FSite(site) {}
    std::string ReadString(std::string_view key, std::string_view def) override { return FSite.ReadString(key, def); }
    int32_t ReadInteger(std::string_view key, int32_t def) override { return FSite.ReadInteger(key, def); }
    bool ReadBool(std::string_view key, bool def) override { return FSite.ReadBool(key, def); }

private:
    const runtime::TExeHtmlSite& FSite;
};

// Unit start-up step 3 and its shut-down: the scheme registry is emptied after the main window.
struct TSchemeRegistryUnit {
    ~TSchemeRegistryUnit() { shared::ShutdownSchemeRegistry(); }
};

// Unit start-up step 4 and its shut-down.
struct TFeatureValuesUnit {
    TFeatureValuesUnit() { shared::TIEBrowserFix::Initialize(); }
    ~TFeatureValuesUnit() { shared::TIEBrowserFix::Uninitialize(); }
};

int gTerminatedBy = 0;       // signal that asked for the end, or 0
bool gInMainLoop = false;
runtime::TMainForm* gMainForm = nullptr;

void ShowErrorBox(std::string_view text) {
    platform::ShowMessageBox(std::string(text), platform::TMessageKind::Error,
                             gMainForm ? GTK_WINDOW(gMainForm->Window()) : nullptr);
}

// Dialogs run loops of their own; answering them lets the code that opened them return.
void CancelOpenDialogs() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free(windows);
}

// Ends the application once no dialog loop or page call is on the stack any more, so the
// windows are freed only when nothing above uses them.
gboolean FinishTermination(gpointer) {
    CancelOpenDialogs();
    if (!gInMainLoop || g_main_depth() > 1) return G_SOURCE_CONTINUE;
    if (gMainForm) gMainForm->Terminate();
    return G_SOURCE_REMOVE;
}

gboolean OnTerminationSignal(gpointer data) {
    if (gTerminatedBy == 0) {
        gTerminatedBy = GPOINTER_TO_INT(data);
        g_timeout_add(20, FinishTermination, nullptr);
    }
    return G_SOURCE_CONTINUE;
}

int Run(const char* program, bool haveDisplay) {
    runtime::TSiteUnits siteUnits;  // 1, 2: temporary files, site
    TSchemeRegistryUnit schemeRegistry;  // 3
    TFeatureValuesUnit featureValues;  // 4
    if (!haveDisplay) {
        std::fprintf(stderr, "%s: %s\n", program, runtime::kNoDisplayText);
        return 1;
    }
    // The display can go away without a signal (the X session ends): what a normal end removes
    // is removed then too, without touching any window, and the process ends with 1.
    platform::TDisplayLossHandler displayLoss([] {
        shared::TIEBrowserFix::Uninitialize();
        platform::TWebKitEngine::RemovePrivateFiles();
        shared::GlobalTemporalFiles.reset();
    });
    TSiteSettings settings(*runtime::GlobalExeHtmlSite);
    platform::SetDefaultWindowIcon(
        shared::LoadAppIcon(*runtime::GlobalExeHtmlSite->FIniFile, *runtime::GlobalExeHtmlSite->FZipFile));
    shared::TZipKitSiteArchive archive(*runtime::GlobalExeHtmlSite->FZipFile);
    // Ends a program a page waits for (appExecAndWait, appGetCmdOutput) on SIGINT/SIGTERM/SIGHUP,
    // so the termination below is not held up by it.
    platform::TWaitInterrupt waitInterrupt;
    waitInterrupt.WatchTerminationSignals();
    // 5: the main window owns the taskbar button and shows its caption.
    runtime::TMainForm form(settings, &archive, runtime::GlobalExeHtmlSite->FZipFile.get());
    form.Services().WaitInterrupt = &waitInterrupt;
    gMainForm = &form;
    struct ClearForm {
        ~ClearForm() { gMainForm = nullptr; }
    } clearForm;
    form.FormCreate();  // may end here through the password prompt
    if (gTerminatedBy) return 128 + gTerminatedBy;
    form.Show();
    gInMainLoop = true;
    gtk_main();
    gInMainLoop = false;
    return gTerminatedBy ? 128 + gTerminatedBy : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // GTK comes up first so the start-up messages (missing archive) can be message boxes;
    // without a display they go to standard error.
    const bool haveDisplay = gtk_init_check(&argc, &argv);
    if (haveDisplay) {
        platform::InstallGtkMessageBoxes();
        shared::InstallGtkStyleEngine();
        shared::ShowErrorMessage = ShowErrorBox;
    }
    g_unix_signal_add(SIGINT, OnTerminationSignal, GINT_TO_POINTER(SIGINT));
    g_unix_signal_add(SIGTERM, OnTerminationSignal, GINT_TO_POINTER(SIGTERM));
    g_unix_signal_add(SIGHUP, OnTerminationSignal, GINT_TO_POINTER(SIGHUP));

    // Before the site units start, so no temporary file exists while the message is shown.
    if (!runtime::RunningExeHasPackedSite()) {
        platform::ShowStartupError(runtime::kNoPackedSiteText);
        return 1;
    }

    const char* program = argc > 0 ? argv[0] : "pagelark-runtime";
    int exitCode = 0;
    try {
        exitCode = Run(program, haveDisplay);
    } catch (const runtime::EApplicationHalt& halt) {
        exitCode = gTerminatedBy ? 128 + gTerminatedBy : halt.ExitCode;
    } catch (const std::exception& error) {
        exitCode = runtime::ReportStartupFailure(program, error);
        if (haveDisplay) platform::ShowMessageBox(error.what(), platform::TMessageKind::Error);
    }
    shared::ShowErrorMessage = shared::WriteMessageToStderr;
    return exitCode;
}
