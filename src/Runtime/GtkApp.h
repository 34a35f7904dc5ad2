#pragma once
// The packaged application: every part of the running program and who owns it. The members
// are built in the order they are declared and released in reverse, once, however the
// program ends (the window closed, the password prompt closed, a termination signal, an
// exception out of start-up).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/GtkMessages.h"
#include "Platform/Processes.h"
#include "Platform/SingleInstance.h"
#include "Runtime/ExeHtmlSite.h"
#include "Runtime/FolderSite.h"
#include "Runtime/GtkMainForm.h"
#include "Shared/GtkStylesUtils.h"
#include "Shared/HostOperations.h"

namespace pagelark::platform {
class TWebKitEngine;
}

namespace pagelark::runtime {

class TGtkLiveReload;

// The site's settings section as the main window reads it.
class TSiteSettings final : public TSettingsReader {
public:
    explicit TSiteSettings(const TExeHtmlSite& site) : FSite(site) {}
    std::string ReadString(std::string_view key, std::string_view def) override { return FSite.ReadString(key, def); }
    int32_t ReadInteger(std::string_view key, int32_t def) override { return FSite.ReadInteger(key, def); }
    bool ReadBool(std::string_view key, bool def) override { return FSite.ReadBool(key, def); }

private:
    const TExeHtmlSite& FSite;
};

class TApplication {
public:
    // Builds the temporary files, the site (from the running executable), the scheme registry
    // and the feature values, and starts listening for termination signals. Throws when the
    // site cannot be opened.
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Builds the main window (which asks for the password, registers the scheme and creates
    // the browser window through the engine binding), shows it and runs the main loop until it
    // closes. Returns the exit code: 0, the password prompt's, or 128 + the signal that ended
    // the program. argc, argv: the command line as GTK left it; with "AppSingleInstance=1" and
    // an instance of the app already running, it goes to that instance and Run returns 0
    // without building a window.
    int Run(int argc, char** argv);

    // After Run: the command line to start again with (a site run from its folder whose settings
    // changed, and checked good), with the application's command line `args`; else empty. The
    // caller replaces the process with it once this object is gone.
    std::vector<std::string> RestartCommand(const std::vector<std::string>& args) const;

private:
    // Empties the scheme registry when the application goes: the one owner that shuts it down.
    struct TSchemeRegistry {
        ~TSchemeRegistry();
    };
    // The per-executable engine feature values, set for the life of the application.
    struct TFeatureValues {
        TFeatureValues();
        ~TFeatureValues();
    };

    std::unique_ptr<shared::TBrowserForm> CreateBrowser(_GtkContainer* container, shared::TBrowserFormHooks hooks);
    void OnTerminationSignal(int signal);
    void OnSecondInstance(const std::vector<std::string>& args);
    static int OnSigInt(void* self);
    static int OnSigTerm(void* self);
    static int OnSigHup(void* self);
    static int FinishTermination(void* self);
    void ReloadPages();
    void OnSettingsChanged();
    int ExitCode(int normal) const { return FTerminatedBy ? 128 + FTerminatedBy : normal; }

    // Termination signals are answered from the main loop with this object as their context.
    unsigned FSignalSources[3] = {};
    unsigned FTerminationSource = 0;
    int FTerminatedBy = 0;  // the signal that asked for the end, or 0
    bool FInMainLoop = false;

    // A site run from its folder: read before the site units take the request away.
    std::optional<TFolderRun> FFolderRun = FolderRunRequested();
    bool FRestart = false;  // the changed settings are good: end, then start again on them
    // Temporary files, then the site; a running executable with nothing appended shows its
    // message as the start-up error box.
    TSiteUnits FSiteUnits{platform::ShowStartupError};
    TSchemeRegistry FSchemeRegistry;
    TFeatureValues FFeatureValues;
    TSiteSettings FSettings{FSiteUnits.Site()};
    // The look of every window ("AppTheme"); a style that matches nothing is reported in an
    // error box.
    shared::TGtkStyleEngine FStyles{
        [](const std::string& text) { platform::ShowMessageBox(text, platform::TMessageKind::Error); }};
    // Ends a program a page waits for (appExecAndWait, appGetCmdOutput) on a termination
    // signal, so the end of the application is not held up by it.
    platform::TWaitInterrupt FWaitInterrupt;
    // The app's name on the session bus while the main loop runs ("AppSingleInstance=1").
    std::unique_ptr<platform::TSingleInstance> FSingleInstance;
    // The engine binding with the bridge and media servers, built when the main window asks
    // for its browser window (after the password prompt) and handed to it; released after the
    // main window, once no view uses it.
    std::unique_ptr<platform::TWebKitEngine> FEngine;
    // The host operations (with their dialogs, shell, sound and registry services) and the
    // main window; its browser window owns the popups.
    std::unique_ptr<TMainForm> FMainForm;
    // A site run from its folder: the watch on the folder, while the main loop runs.
    std::unique_ptr<TGtkLiveReload> FLiveReload;
};

}  // namespace pagelark::runtime
