#include "Runtime/GtkMainForm.h"

#include <gtk/gtk.h>

#include <climits>

#include "Platform/Dialogs.h"
#include "Platform/GtkDialogs.h"
#include "Platform/GtkMessages.h"
#include "Platform/GtkTrayIcon.h"
#include "Runtime/Constants.h"
#include "Runtime/GtkRestrictedForm.h"
#include "Runtime/RequestResolver.h"
#include "Shared/InternetProtocol.h"
#include "Shared/BrowserForm.h"
#include "Shared/StylesUtils.h"
#include "Shared/UrlPaths.h"
#include "Shared/Utf.h"

namespace pagelark::runtime {

namespace {

// How long the main window waits for the first page before it shows anyway.
constexpr std::chrono::milliseconds kFirstPaintBound{1500};

shared::THostServices MakeServices(shared::TSiteArchive* archive, shared::TTemporalFiles* temporalFiles,
                                   std::string exeFolder) {
    shared::THostServices services;
    services.Archive = archive;
    services.ExeFolder = std::move(exeFolder);
    services.UseTemporalFiles(temporalFiles);
    return services;
}

}  // namespace

TMainForm::TMainForm(TSettingsReader& settings, shared::TStyleEngine& styles, shared::TSiteArchive* archive,
                     shared::TTemporalFiles* temporalFiles, TBrowserFactory createBrowser, std::string exeFolder)
    : THostOperations(MakeServices(archive, temporalFiles, std::move(exeFolder))),
      FSettings(settings),
      FStyles(styles),
      FCreateBrowser(std::move(createBrowser)) {
    // The form resource: caption placeholder, client 651 x 409, minimum 300 x 200, centred.
    FWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(FWindow);
    gtk_window_set_title(GTK_WINDOW(FWindow), kDesignCaption);
    gtk_window_set_default_size(GTK_WINDOW(FWindow), kDesignClientWidth, kDesignClientHeight);
    gtk_window_set_position(GTK_WINDOW(FWindow), GTK_WIN_POS_CENTER);
    g_signal_connect(FWindow, "delete-event", G_CALLBACK(&TMainForm::OnDeleteEvent), this);
    g_signal_connect(FWindow, "key-press-event", G_CALLBACK(&TMainForm::OnKeyPress), this);
    // One set of file dialogs, modal for this window: the page's open/save/folder functions and
    // the save dialog of linked files both use it.
    FileSaveDialog = std::make_unique<platform::TGtkDialogs>(GTK_WINDOW(FWindow));
    Services().Dialogs = FileSaveDialog.get();
}

TMainForm::~TMainForm() {
    if (FCloseSource) g_source_remove(FCloseSource);
    if (!FClosed) {
        // Creation stopped part-way (password prompt closed) or the loop ended otherwise.
        StopSound();
        FBrowserForm.reset();
        FPlkProtocol.reset();
        FResolver.reset();
    }
    FTrayIcon.reset();
    Services().Dialogs = nullptr;
    FileSaveDialog.reset();
    if (FWindow) {
        g_signal_handlers_disconnect_by_data(FWindow, this);
        gtk_widget_destroy(FWindow);
        g_object_unref(FWindow);
    }
}

void TMainForm::FormCreate() {
    // The sound buffer belongs to the host operations and starts empty; GTK has one form of
    // each dialog, so there is no dialog style to switch.
    FIsMinimized = false;
    Services().ApplyZoom = [this](int32_t level) {
        if (FBrowserForm) FBrowserForm->SetZoomPercent(level);
    };
    Services().ShowMessage = [this](const std::u16string& message) {
        platform::ShowMessageBox(utf::Utf16ToUtf8(message), platform::TMessageKind::Error, GTK_WINDOW(FWindow));
    };
    // The look comes first, so the password prompt already wears it.
    FAppTheme = FSettings.ReadString("AppTheme", shared::kSystemStyleName);
    shared::TStylesUtils::TrySetStyle(FStyles, FAppTheme, true);
    FAppTitle = FSettings.ReadString("AppTitle", "");
    platform::SetMessageCaption(FAppTitle);
    AskPassword();
    RegisterProtocol();
    if (FSettings.ReadBool("UseTrayIcon", false)) {
        FTrayIcon = std::make_unique<platform::TTrayIcon>([this] { TrayIconClick(); });
        FTrayIcon->SetVisible(true);
    }
    FAppRootDir = FSettings.ReadString("RootDirName", "");
    Services().AppRootDir = utf::Utf8ToUtf16(FAppRootDir);
    if (Services().Archive) {
        FResolver = std::make_unique<TRequestResolver>(*Services().Archive, FAppRootDir);
        FResolver->SetErrorFunction([this](std::string_view text) {
            platform::ShowMessageBox(std::string(text), platform::TMessageKind::Error, GTK_WINDOW(FWindow));
        });
    }
    FEscapeClose = FSettings.ReadBool("AppEscapeClose", false);
    // "IndexPage" names an archive entry as written ("My Notes/index.html"); the engine takes only
    // a URL, so what a URL cannot carry literally is escaped (escapes already written stay).
    FIndexFile = std::string(kSchemePrefix) + shared::EscapeAddress(FSettings.ReadString("IndexPage", ""));
    // Which linked files are saved and which are run (HandleDownloableFiles).
    Services().ExtractExts = utf::Utf8ToUtf16(FSettings.ReadString("ExtractFileExts", "zip mp3 mp4"));
    Services().ExecuteExts = utf::Utf8ToUtf16(FSettings.ReadString("ExecuteFileExts", "exe"));
    const int32_t width = FSettings.ReadInteger("AppWindowWidth", 800);
    const int32_t height = FSettings.ReadInteger("AppWindowHeight", 600);
    // Read by the engine binding when the browser window is created below.
    HideJavaScriptError = FSettings.ReadBool("HideJsErrors", true);
    AllowUserCopyText = FSettings.ReadBool("AllowCopyText", false);
    FStyle = ReadWindowStyle(FSettings);
    ApplyWindowStyle(width, height);
    gtk_window_set_title(GTK_WINDOW(FWindow), FAppTitle.c_str());
    if (FTrayIcon) FTrayIcon->SetHint(FAppTitle);
    CreateBrowserForm();
}

void TMainForm::AskPassword() {
    // A plain password (settings written by hand) wins; packed settings carry only its hash.
    const std::string password = FSettings.ReadString("AppPassword", "");
    const std::string hash = password.empty() ? FSettings.ReadString("AppPasswordHash", "") : std::string();
    if (password.empty() && hash.empty()) return;
    TRestrictedForm prompt;
    prompt.FInput = password;
    prompt.FInputHash = hash;
    prompt.SetCaption(FAppTitle);
    if (prompt.ShowModal() != TRestrictedForm::kModalResultOK) throw EApplicationHalt{0};
}

void TMainForm::RegisterProtocol() {
    FPlkProtocol = std::make_unique<shared::TInternetProtocol>();
    FPlkProtocol->SetProtocol(kSchemeName);
    FPlkProtocol->OnRequestStream = [this](shared::TInternetProtocol* sender, const std::u16string& request,
                                           shared::TSchemeContent& content) {
        if (FResolver) FResolver->ResolveRequest(sender, request, content);
    };
    FPlkProtocol->SetActive(true);
}

void TMainForm::ApplyWindowStyle(int32_t width, int32_t height) {
    GtkWindow* window = GTK_WINDOW(FWindow);
    if (FStyle.Maximized) {
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_default_size(window, width, height);
        gtk_window_maximize(window);
        return;
    }
    const TBorderTraits traits = BorderTraits(FStyle.BorderStyle);
    gtk_window_set_decorated(window, traits.Decorated);
    gtk_window_set_type_hint(window, traits.TypeHint == TWindowTypeHint::Dialog    ? GDK_WINDOW_TYPE_HINT_DIALOG
                                     : traits.TypeHint == TWindowTypeHint::Utility ? GDK_WINDOW_TYPE_HINT_UTILITY
                                                                                   : GDK_WINDOW_TYPE_HINT_NORMAL);
    int32_t w = width, h = height;
    ClampToLimits(FStyle, w, h);
    GdkGeometry hints{};
    hints.min_width = FStyle.MinWidth;
    hints.min_height = FStyle.MinHeight;
    hints.max_width = FStyle.MaxWidth > 0 ? FStyle.MaxWidth : SHRT_MAX;
    hints.max_height = FStyle.MaxHeight > 0 ? FStyle.MaxHeight : SHRT_MAX;
    int mask = GDK_HINT_MIN_SIZE;
    if (FStyle.MaxWidth > 0 || FStyle.MaxHeight > 0) mask |= GDK_HINT_MAX_SIZE;
    if (traits.Resizable) {
        gtk_window_set_default_size(window, w, h);
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    } else {
        // A window that cannot be resized takes its size from its content's request.
        gtk_window_set_resizable(window, FALSE);
        gtk_widget_set_size_request(FWindow, w, h);
    }
    if (FStyle.StayOnTop) gtk_window_set_keep_above(window, TRUE);
}

void TMainForm::CreateBrowserForm() {
    shared::TBrowserFormHooks hooks;
    hooks.CloseMainWindow = [this] {
        DesignTimeForceClose = true;
        Close();
    };
    hooks.KeyDown = [this](unsigned keyval, unsigned) { return FormKeyDown(keyval); };
    FBrowserForm = FCreateBrowser(GTK_CONTAINER(FWindow), std::move(hooks));
    gtk_widget_show(FBrowserForm->Widget());
    FBrowserForm->Navigate(FIndexFile);
}

void TMainForm::Show() {
    // Shown once the first page has loaded: a window mapped before then shows an empty area
    // until the engine's first frame. A slow page still gets its window after a moment.
    auto present = [this] {
        gtk_widget_show(FWindow);
        gtk_window_present(GTK_WINDOW(FWindow));
    };
    if (!FBrowserForm) {
        present();
        return;
    }
    FBrowserForm->WhenFirstPageLoaded(present, kFirstPaintBound);
}

bool TMainForm::FormKeyDown(unsigned keyval) {
    if (!FEscapeClose || keyval != GDK_KEY_Escape) return false;
    Close();
    return true;
}

void TMainForm::Close() {
    if (FClosed || FCloseSource) return;
    // Deferred: the request may come from inside one of the main browser's own events, and
    // closing frees that browser.
    FCloseSource = g_idle_add(&TMainForm::OnIdleClose, this);
}

gboolean TMainForm::OnIdleClose(gpointer self) {
    auto* form = static_cast<TMainForm*>(self);
    form->FCloseSource = 0;
    if (!form->FClosed && form->FormCloseQuery()) {
        form->FormClose();
    } else if (form->FCloseWaitsForPage) {
        // Kept until the page's call has returned, then the page is asked once.
        form->FCloseWaitsForPage = false;
        form->FCloseSource = g_timeout_add(50, &TMainForm::OnIdleClose, form);
    }
    return G_SOURCE_REMOVE;
}

bool TMainForm::FormCloseQuery() {
    if (FInCloseQuery) return false;  // the page is being asked already
    if (!FBrowserForm || !FBrowserForm->HasDocument()) return true;
    FInCloseQuery = true;
    bool allow = true;
    try {
        const auto answer = FBrowserForm->QueryCanClose();
        FCloseWaitsForPage = answer == shared::TCanCloseAnswer::Busy;
        allow = answer != shared::TCanCloseAnswer::Veto && !FCloseWaitsForPage;
    } catch (...) {
        allow = true;  // a failed call lets the window close
    }
    FInCloseQuery = false;
    return allow;
}

void TMainForm::FormClose() {
    FClosed = true;
    // The sound stops first; then the browser goes before the scheme and resolver it reads from.
    StopSound();
    FBrowserForm.reset();
    FPlkProtocol.reset();
    FResolver.reset();
    FTrayIcon.reset();
    gtk_widget_hide(FWindow);
    if (OnClosed) {
        OnClosed();
    } else {
        gtk_main_quit();
    }
}

void TMainForm::Terminate() {
    if (FClosed) return;
    if (FCloseSource) {
        g_source_remove(FCloseSource);
        FCloseSource = 0;
    }
    FormClose();
}

void TMainForm::TrayIconClick() {
    if (!FIsMinimized) {
        FIsMinimized = true;
        gtk_widget_hide(FWindow);
    } else {
        FIsMinimized = false;
        gtk_widget_show(FWindow);
        gtk_window_present(GTK_WINDOW(FWindow));
    }
}

void TMainForm::Minimize() { gtk_window_iconify(GTK_WINDOW(FWindow)); }

void TMainForm::Restore() {
    gtk_window_deiconify(GTK_WINDOW(FWindow));
    gtk_window_present(GTK_WINDOW(FWindow));
}

void TMainForm::BringToFront() {
    FIsMinimized = false;  // the tray's next click hides it again
    gtk_widget_show(FWindow);
    Restore();
}

gboolean TMainForm::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<TMainForm*>(self)->Close();
    return TRUE;  // the close query decides; the window is never destroyed from here
}

gboolean TMainForm::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    // Key preview: the window sees the key first; the page still gets it.
    static_cast<TMainForm*>(self)->FormKeyDown(event->keyval);
    return FALSE;
}

}  // namespace pagelark::runtime
