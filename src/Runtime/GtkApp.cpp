#include "Runtime/GtkApp.h"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <csignal>
#include <filesystem>

#include "Platform/GtkAppIcon.h"
#include "Platform/GtkDisplayLoss.h"
#include "Platform/WebKitEngine.h"
#include "Platform/WebKitEngineHost.h"
#include "Shared/AppIcon.h"
#include "Shared/AppIdentity.h"
#include "Shared/InternetProtocol.h"
#include "Shared/BrowserForm.h"
#include "Shared/IEBrowserFix.h"

namespace pagelark::runtime {

namespace {

// Dialogs run loops of their own; answering them lets the code that opened them return.
void CancelOpenDialogs() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free(windows);
}

}  // namespace

TApplication::TSchemeRegistry::~TSchemeRegistry() { shared::ShutdownSchemeRegistry(); }

TApplication::TFeatureValues::TFeatureValues() { shared::TIEBrowserFix::Initialize(); }
TApplication::TFeatureValues::~TFeatureValues() { shared::TIEBrowserFix::Uninitialize(); }

// The signal sources go first, so a signal during start-up is seen once the loop runs.
TApplication::TApplication()
    : FSignalSources{g_unix_signal_add(SIGINT, reinterpret_cast<GSourceFunc>(&OnSigInt), this),
                     g_unix_signal_add(SIGTERM, reinterpret_cast<GSourceFunc>(&OnSigTerm), this),
                     g_unix_signal_add(SIGHUP, reinterpret_cast<GSourceFunc>(&OnSigHup), this)} {
    FWaitInterrupt.WatchTerminationSignals();
}

TApplication::~TApplication() {
    // The members go in reverse order after this body; nothing may call back into this object
    // from the loop any more.
    if (FTerminationSource) g_source_remove(FTerminationSource);
    for (unsigned id : FSignalSources)
        if (id) g_source_remove(id);
    FMainForm.reset();
    FEngine.reset();
}

std::unique_ptr<shared::TBrowserForm> TApplication::CreateBrowser(_GtkContainer* container,
                                                                  shared::TBrowserFormHooks hooks) {
    // The engine binding answers the pages with the main window as their host, whichever
    // window the page is in.
    if (!FEngine) {
        platform::TEngineHost host = platform::RuntimeEngineHost(*FMainForm, &FSiteUnits.TemporalFiles());
        host.AppId = shared::ResolveAppId(*FSiteUnits.Site().FIniFile);
        // A site run from its folder is being worked on: the developer tools are always there.
        if (FSiteUnits.Site().FromFolder()) host.DeveloperTools = true;
        FEngine = std::make_unique<platform::TWebKitEngine>(std::move(host));
    }
    return shared::TBrowserForm::CreateMain(*FEngine, container, std::move(hooks));
}

int TApplication::Run(int argc, char** argv) {
    // A later launch of a single-instance app goes before it asks for a password or shows a
    // window.
    if (FSettings.ReadBool(shared::kAppSingleInstanceKey, false)) {
        FSingleInstance = std::make_unique<platform::TSingleInstance>(
            shared::ResolveAppId(*FSiteUnits.Site().FIniFile),
            [this](const std::vector<std::string>& args) { OnSecondInstance(args); });
        if (!FSingleInstance->Claim(argc, argv)) return 0;
    }
    // The display can go away without a signal (the X session ends): what a normal end removes
    // is removed then too, without touching any window, and the process ends with 1.
    platform::TDisplayLossHandler displayLoss([this] {
        shared::TIEBrowserFix::Uninitialize();
        if (FEngine) FEngine->RemovePrivateFiles();
        FSiteUnits.TemporalFiles().DeleteAll();
    });
    // Every window, the password prompt's included, shows the app's own icon.
    platform::SetDefaultWindowIcon(shared::LoadAppIcon(*FSiteUnits.Site().FIniFile, FSiteUnits.Site().Archive()));
    // The main window owns the taskbar button and shows its caption.
    FMainForm = std::make_unique<TMainForm>(
        FSettings, &FSiteUnits.Site().Archive(), &FSiteUnits.TemporalFiles(),
        [this](_GtkContainer* container, shared::TBrowserFormHooks hooks) {
            return CreateBrowser(container, std::move(hooks));
        },
        // Page writes of a site run from its folder land where `run` was started, never in the folder.
        FSiteUnits.Site().FromFolder() ? std::filesystem::current_path().string() : std::string());
    FMainForm->Services().WaitInterrupt = &FWaitInterrupt;
    try {
        FMainForm->FormCreate();
    } catch (const EApplicationHalt& halt) {
        return ExitCode(halt.ExitCode);  // the password prompt was closed
    }
    if (FTerminatedBy) return ExitCode(0);
    FMainForm->Show();
    FInMainLoop = true;
    gtk_main();
    FInMainLoop = false;
    // A launch from now on starts an instance of its own rather than waiting for this one
    // to answer while it shuts down.
    FSingleInstance.reset();
    return ExitCode(0);
}

void TApplication::OnSecondInstance(const std::vector<std::string>& args) {
    // Before the main loop the password prompt is still open: no window to raise, no page.
    if (!FInMainLoop || !FMainForm || FMainForm->Closed()) return;
    FMainForm->BringToFront();
    if (shared::TBrowserForm* browser = FMainForm->BrowserForm())
        browser->RunScript(platform::SecondInstanceScript(args));
}

int TApplication::OnSigInt(void* self) {
    static_cast<TApplication*>(self)->OnTerminationSignal(SIGINT);
    return G_SOURCE_CONTINUE;
}
int TApplication::OnSigTerm(void* self) {
    static_cast<TApplication*>(self)->OnTerminationSignal(SIGTERM);
    return G_SOURCE_CONTINUE;
}
int TApplication::OnSigHup(void* self) {
    static_cast<TApplication*>(self)->OnTerminationSignal(SIGHUP);
    return G_SOURCE_CONTINUE;
}

void TApplication::OnTerminationSignal(int signal) {
    if (FTerminatedBy != 0) return;
    FTerminatedBy = signal;
    FTerminationSource = g_timeout_add(20, reinterpret_cast<GSourceFunc>(&FinishTermination), this);
}

// Ends the application once no dialog loop or page call is on the stack any more, so the
// windows are freed only when nothing above uses them.
int TApplication::FinishTermination(void* self) {
    auto* app = static_cast<TApplication*>(self);
    CancelOpenDialogs();
    if (!app->FInMainLoop || g_main_depth() > 1) return G_SOURCE_CONTINUE;
    app->FTerminationSource = 0;
    if (app->FMainForm) app->FMainForm->Terminate();
    return G_SOURCE_REMOVE;
}

}  // namespace pagelark::runtime
