#include "Runtime/GtkApp.h"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "Platform/GtkAppIcon.h"
#include "Platform/GtkBrowserForm.h"
#include "Platform/GtkDisplayLoss.h"
#include "Platform/WebKitEngine.h"
#include "Platform/WebKitEngineHost.h"
#include "Runtime/GtkLiveReload.h"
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
        FSettings, FStyles, &FSiteUnits.Site().Archive(), &FSiteUnits.TemporalFiles(),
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
    if (FFolderRun && !FFolderRun->Tool.empty())
        FLiveReload = std::make_unique<TGtkLiveReload>(
            FFolderRun->Folder, FFolderRun->SettingsFile(), [this] { ReloadPages(); }, [this] { OnSettingsChanged(); });
    FInMainLoop = true;
    gtk_main();
    FInMainLoop = false;
    FLiveReload.reset();
    // A launch from now on starts an instance of its own rather than waiting for this one
    // to answer while it shuts down.
    FSingleInstance.reset();
    return ExitCode(0);
}

std::vector<std::string> TApplication::RestartCommand(const std::vector<std::string>& args) const {
    if (!FRestart || FTerminatedBy || !FFolderRun) return {};  // a signal ends the run for good
    return FFolderRun->ToolCommand(args);
}

// Every open page, the popups' too, from the files as they are now.
void TApplication::ReloadPages() {
    if (FRestart || FTerminatedBy || !FMainForm || FMainForm->Closed()) return;
    auto* main = dynamic_cast<platform::TGtkBrowserForm*>(FMainForm->BrowserForm());
    if (!main) return;
    webkit_web_view_reload_bypass_cache(main->View());
    for (size_t i = 0; i < main->PopupCount(); ++i)
        if (platform::TGtkBrowserForm* popup = main->Popup(i); popup && !popup->HasBeenClosed())
            webkit_web_view_reload_bypass_cache(popup->View());
}

// The settings are checked by the tool, with the very checks it made at the start; good ones
// end the application as a termination signal would (without asking the page) and start it
// again on them, bad ones leave it running as it is.
void TApplication::OnSettingsChanged() {
    if (FRestart || FTerminatedBy || !FFolderRun) return;
    std::vector<std::string> check{FFolderRun->Tool, "run", "--check", FFolderRun->Folder};
    if (!FFolderRun->Config.empty()) check.insert(check.end(), {"--config", FFolderRun->Config});
    std::vector<char*> argv;
    for (std::string& a : check) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* errText = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                                  &errText, &status, &error);
    const platform::GCharPtr errOwner(errText);
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
        // The tool's first line that is no warning names the problem; one line says what became of it.
        std::string why = ran ? "" : (error ? error->message : "cannot run the tool");
        if (error) g_error_free(error);
        std::istringstream lines(errText ? errText : "");
        for (std::string line; why.empty() && std::getline(lines, line);) {
            if (line.rfind("pagelark: ", 0) == 0) line.erase(0, 10);
            if (!line.empty() && line.rfind("warning: ", 0) != 0) why = line;
        }
        if (why.empty()) why = "the check failed";
        std::fprintf(stderr, "pagelark: the changed settings were not taken (%s); running on with the earlier ones\n",
                     why.c_str());
        return;
    }
    FRestart = true;
    std::fprintf(stderr, "pagelark: the settings changed; starting again with them\n");
    if (!FTerminationSource)
        FTerminationSource = g_timeout_add(20, reinterpret_cast<GSourceFunc>(&FinishTermination), this);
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
    if (!FTerminationSource)  // a restart may be on its way out already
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
