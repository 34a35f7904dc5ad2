// The main window with a stand-in browser: settings, creation, close query, Escape,
// tray toggle, password halt and window style on a real display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

#include "Support/GuiSupport.h"
#include "Platform/GtkTrayIcon.h"
#include "Runtime/GtkMainForm.h"
#include "Shared/InternetProtocol.h"
#include "Shared/BrowserForm.h"
#include "Shared/StylesUtils.h"

using namespace pagelark;
using shared::TCanCloseAnswer;

namespace {

// What the stand-in browser answers and what it saw.
struct BrowserScript {
    bool hasDocument = true;
    TCanCloseAnswer answer = TCanCloseAnswer::Allow;
    bool throws = false;
    int queries = 0;
    std::string navigatedTo;
    // The window title at the moment the browser is made, which shows whether the caption was set
    // before that step.
    std::string captionAtCreation;
    bool hideErrorsAtCreation = false;
    // The callbacks the form handed to the factory. Tests call them to play the page's part, such
    // as a key press or window.close().
    shared::TBrowserFormHooks hooks;
    // Follows the lifetime of the FakeBrowser object, so a test can tell whether the form has
    // released its browser.
    bool alive = false;
    // Holds the first page's load instead of reporting it at once; what waits for it.
    bool holdFirstLoad = false;
    // Filled only while holdFirstLoad is set; the test then has to call it itself to report the
    // load.
    std::function<void()> whenFirstLoaded;
};
// Global because the form owns the browser and destroys it on closing, while the tests still read
// the record afterwards.
BrowserScript gBrowser;

// Puts a plain label where the web view would be and records calls in gBrowser, or ignores them
// where no test looks.
class FakeBrowser final : public shared::TBrowserForm {
public:
    explicit FakeBrowser(_GtkContainer* container) {
        FWidget = gtk_label_new("page");
        // The container takes over the label's floating reference, so the destructor has no widget
        // to free.
        gtk_container_add(GTK_CONTAINER(container), FWidget);
        gBrowser.alive = true;
    }
    ~FakeBrowser() override { gBrowser.alive = false; }
    _GtkWidget* Widget() const override { return FWidget; }
    void Navigate(const std::string& url) override { gBrowser.navigatedTo = url; }
    bool HasDocument() const override { return gBrowser.hasDocument; }
    void RunScript(const std::string&) override {}
    void SetZoomPercent(int32_t) override {}
    int32_t ZoomPercent() const override { return 100; }
    void ShowFindDialog() override {}
    void PrintPreview() override {}
    // The time bound is ignored. Unless the load is held, ready runs inside this call, so the form
    // has to cope with a callback that arrives before the function returns.
    void WhenFirstPageLoaded(std::function<void()> ready, std::chrono::milliseconds) override {
        if (gBrowser.holdFirstLoad)
            gBrowser.whenFirstLoaded = std::move(ready);
        else
            ready();
    }
    TCanCloseAnswer QueryCanClose(std::chrono::milliseconds) override {
        // Counted before the throw, so a query that fails with an exception still shows up as one
        // query.
        ++gBrowser.queries;
        if (gBrowser.throws) throw std::runtime_error("engine refused");
        return gBrowser.answer;
    }

private:
    GtkWidget* FWidget;
};

// The form being created, as the browser factory's owner would know it.
runtime::TMainForm* gForm = nullptr;

std::unique_ptr<shared::TBrowserForm> MakeFake(_GtkContainer* container, shared::TBrowserFormHooks hooks) {
    gBrowser.hooks = std::move(hooks);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(container));
    // The container must already sit in a window with a title here, since a null title could not
    // be assigned to the string.
    gBrowser.captionAtCreation = gtk_window_get_title(GTK_WINDOW(top));
    // Reads the form through gForm because the factory is given only the container and the hooks;
    // without a form it records false.
    gBrowser.hideErrorsAtCreation = gForm && gForm->HideJavaScriptError;
    return std::make_unique<FakeBrowser>(container);
}

class MapSettings : public runtime::TSettingsReader {
public:
    using Values = std::map<std::string, std::string>;
    explicit MapSettings(Values v) : FValues(std::move(v)) {}
    std::string ReadString(std::string_view key, std::string_view def) override {
        auto it = FValues.find(std::string(key));
        return it == FValues.end() ? std::string(def) : it->second;
    }
    int32_t ReadInteger(std::string_view key, int32_t def) override {
        auto it = FValues.find(std::string(key));
        // std::stoi throws on text that is not a number, so values read as integers or flags must
        // be given as digits.
        return it == FValues.end() ? def : std::stoi(it->second);
    }
    bool ReadBool(std::string_view key, bool def) override {
        auto it = FValues.find(std::string(key));
        return it == FValues.end() ? def : std::stoi(it->second) != 0;
    }

private:
    std::map<std::string, std::string> FValues;
};

int gClosedCount = 0;

class MainForm : public ::testing::Test {
protected:
    shared::TStyleEngine styles;  // applies nothing: the window keeps the desktop look
    // Also called directly by tests that loop over cases, to give each case a fresh record.
    void SetUp() override {
        gBrowser = {};
        gForm = nullptr;
        gClosedCount = 0;
    }
    std::unique_ptr<runtime::TMainForm> Create(MapSettings& settings) {
        auto form = std::make_unique<runtime::TMainForm>(settings, styles, nullptr, nullptr, MakeFake);
        // Must be set before FormCreate, because the browser factory runs during that call and
        // reads gForm.
        gForm = form.get();
        form->OnClosed = [] { ++gClosedCount; };
        form->FormCreate();
        return form;
    }
};

TEST_F(MainForm, CreationAppliesTheSettingsAndWiresTheBrowser) {
    MapSettings settings(MapSettings::Values{{"AppTitle", "Demo"}});
    auto form = Create(settings);
    EXPECT_EQ(gBrowser.navigatedTo, "plk://");  // no IndexPage
    EXPECT_EQ(gBrowser.captionAtCreation, "Demo");
    // No setting asks for this: script errors are hidden by default, and the flag is already set
    // when the browser is made.
    EXPECT_TRUE(gBrowser.hideErrorsAtCreation);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(form->Window())), "Demo");
    EXPECT_TRUE(form->IsRuntime());
    EXPECT_EQ(form->TrayIcon(), nullptr);
    // Creation registers an owner for the scheme and closing removes it, which the last check of
    // this test confirms.
    EXPECT_NE(shared::FindSchemeOwner("plk"), nullptr);

    form->Close();
    // Closing may need the main loop to finish, so events are pumped before the results are read.
    ASSERT_TRUE(guitest::PumpUntil([&] { return form->Closed(); }));
    EXPECT_EQ(gClosedCount, 1);
    EXPECT_FALSE(gBrowser.alive);
    EXPECT_EQ(shared::FindSchemeOwner("plk"), nullptr);
}

TEST_F(MainForm, CloseQueryLetsTheWindowCloseOnlyWhenThePageAgreesOrCannotAnswer) {
    const struct {
        bool hasDocument;
        TCanCloseAnswer answer;
        bool throws;
        bool closes;
        int queries;
    } cases[] = {
        {true, TCanCloseAnswer::Allow, false, true, 1},  {true, TCanCloseAnswer::Veto, false, false, 1},
        {true, TCanCloseAnswer::Failed, false, true, 1}, {true, TCanCloseAnswer::Veto, true, true, 1},
        {false, TCanCloseAnswer::Veto, false, true, 0},  // nothing loaded yet
    };
    for (const auto& c : cases) {
        // Without this reset the query count would add up over the rows, and the second row would
        // see 2 instead of 1.
        SetUp();
        MapSettings settings(MapSettings::Values{{"IndexPage", "site/index.html"}});
        auto form = Create(settings);
        EXPECT_EQ(gBrowser.navigatedTo, "plk://site/index.html");
        // Set after Create so that each row changes only what the close query meets, not how the
        // form is built.
        gBrowser.hasDocument = c.hasDocument;
        gBrowser.answer = c.answer;
        gBrowser.throws = c.throws;
        form->Close();
        form->Close();  // a second request while the first is pending adds nothing
        // Waits for idle rather than for Closed(), since the vetoed row has to stay open and would
        // otherwise run into the time limit.
        ASSERT_TRUE(guitest::PumpUntilIdle());
        EXPECT_EQ(form->Closed(), c.closes);
        EXPECT_EQ(gBrowser.queries, c.queries);
    }
}

TEST_F(MainForm, EscapeAsksToCloseOnlyWhenEnabled) {
    for (const bool enabled : {false, true}) {
        SetUp();
        MapSettings settings(MapSettings::Values{{"AppEscapeClose", enabled ? "1" : "0"}});
        auto form = Create(settings);
        // The veto keeps the form open after Escape, so the same form can go on to the
        // window.close() step below.
        gBrowser.answer = TCanCloseAnswer::Veto;
        // The hook returns true when the form has taken the key. With the setting off, Escape is
        // left to the page, as the letter a is in both cases.
        EXPECT_EQ(gBrowser.hooks.KeyDown(GDK_KEY_Escape, 0), enabled);
        EXPECT_FALSE(gBrowser.hooks.KeyDown(GDK_KEY_a, 0));
        EXPECT_FALSE(form->FormKeyDown(13));
        ASSERT_TRUE(guitest::PumpUntilIdle());
        EXPECT_EQ(gBrowser.queries, enabled ? 1 : 0);
        EXPECT_FALSE(form->Closed());  // vetoed
        gBrowser.answer = TCanCloseAnswer::Allow;
        gBrowser.hooks.CloseMainWindow();  // the page's window.close()
        ASSERT_TRUE(guitest::PumpUntilIdle());
        EXPECT_TRUE(form->Closed());
        EXPECT_TRUE(form->DesignTimeForceClose);
    }
}

TEST_F(MainForm, TrayIconClickHidesAndShowsTheWindow) {
    MapSettings settings(MapSettings::Values{{"UseTrayIcon", "1"}, {"AppTitle", "Tray Demo"}});
    auto form = Create(settings);
    ASSERT_NE(form->TrayIcon(), nullptr);
    EXPECT_TRUE(form->TrayIcon()->Visible());
    form->Show();
    // The click is sent only after the window is on the screen, so that the toggle starts from the
    // shown state and its first step is to hide.
    guitest::PumpUntil([&] { return gtk_widget_get_mapped(form->Window()); });
    form->TrayIcon()->Click();
    EXPECT_TRUE(form->IsMinimized());
    // GTK changes this flag itself when a window is hidden or shown, so it can be read without
    // waiting for the window manager.
    EXPECT_FALSE(gtk_widget_get_visible(form->Window()));
    form->TrayIcon()->Click();
    EXPECT_FALSE(form->IsMinimized());
    EXPECT_TRUE(gtk_widget_get_visible(form->Window()));
}

TEST_F(MainForm, ClosedPasswordPromptHaltsBeforeAnythingIsServed) {
    MapSettings settings(MapSettings::Values{{"AppPassword", "secret"}, {"AppTitle", "Halt Demo"}});
    // Built here and not with Create, where the exception would destroy the form on its way out.
    // The checks after the catch therefore run while the form still exists.
    auto form = std::make_unique<runtime::TMainForm>(settings, styles, nullptr, nullptr, MakeFake);
    // Closes the prompt once it is there.
    guint closer = g_timeout_add(
        20,
        +[](gpointer source) -> gboolean {
            bool found = false;
            // FormCreate blocks in the prompt's own loop, so the prompt has to be closed from a
            // timer that this loop runs.
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                    // The response a dialog gets when its window is closed from outside, as
                    // opposed to a button or the right password.
                    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
                    found = true;
                }
            // Frees only the list; the windows in it belong to GTK.
            g_list_free(windows);
            // The prompt may not be up yet, so the timer tries again after another 20 ms.
            if (!found) return G_SOURCE_CONTINUE;
            *static_cast<guint*>(source) = 0;
            return G_SOURCE_REMOVE;
        },
        &closer);
    try {
        form->FormCreate();
        ADD_FAILURE() << "no halt";
    } catch (const runtime::EApplicationHalt& halt) { EXPECT_EQ(halt.ExitCode, 0); }
    // The timer sets closer to 0 when it removes itself, as removing an id that is gone makes GLib
    // complain. If it is still pending it has to go, because it holds the address of this local
    // variable.
    if (closer) g_source_remove(closer);
    // The prompt comes before the scheme is registered, so a halt leaves no owner behind.
    EXPECT_EQ(shared::FindSchemeOwner("plk"), nullptr);
    EXPECT_FALSE(gBrowser.alive);
    EXPECT_TRUE(gBrowser.navigatedTo.empty());  // the site was never shown
}

TEST_F(MainForm, WindowStyleReachesTheDesktopWindow) {
    {
        // Both keys are given on purpose: the maximised style wins and the order setting must have
        // no effect, which the ABOVE check below shows.
        MapSettings settings(MapSettings::Values{{"AppWindowStyle", "1"}, {"AppWindowOrder", "1"}});
        auto form = Create(settings);
        form->Show();
        GtkWindow* window = GTK_WINDOW(form->Window());
        // The window manager grants the state some time after the request, so it is awaited and
        // not read once.
        EXPECT_TRUE(guitest::PumpUntil([&] { return gtk_window_is_maximized(window); }));
        EXPECT_FALSE(gtk_window_get_decorated(window));
        const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(form->Window()));
        EXPECT_FALSE(state & GDK_WINDOW_STATE_ABOVE);
    }
    {
        // Border style 3 gives a dialog hint and a fixed size, so this also shows that the width
        // and height settings work on a window the user cannot resize.
        MapSettings settings(MapSettings::Values{
            {"AppBorderStyle", "3"}, {"AppWindowOrder", "1"}, {"AppWindowWidth", "500"}, {"AppWindowHeight", "300"}});
        auto form = Create(settings);
        form->Show();
        GtkWindow* window = GTK_WINDOW(form->Window());
        EXPECT_TRUE(guitest::PumpUntil(
            [&] { return gdk_window_get_state(gtk_widget_get_window(form->Window())) & GDK_WINDOW_STATE_ABOVE; }));
        EXPECT_FALSE(gtk_window_get_resizable(window));
        EXPECT_EQ(gtk_window_get_type_hint(window), GDK_WINDOW_TYPE_HINT_DIALOG);
        int w = 0, h = 0;
        EXPECT_TRUE(guitest::PumpUntil([&] {
            gtk_window_get_size(window, &w, &h);
            return w == 500 && h == 300;
        }));
        // Repeats the wait's condition so that a timeout prints the size the window really had; w
        // and h keep the last values read.
        EXPECT_EQ(w, 500);
        EXPECT_EQ(h, 300);
    }
}

// The window appears once the page has loaded (no empty area first), with every window setting
// in force although it was applied before the window was mapped.
TEST_F(MainForm, TheWindowAppearsOnceThePageHasLoadedWithItsSettings) {
    struct TCase {
        const char* name;
        MapSettings::Values values;
    };
    const TCase cases[] = {
        {"sized", {{"AppWindowWidth", "520"}, {"AppWindowHeight", "310"}}},
        {"maximized", {{"AppWindowStyle", "1"}}},
        {"stay on top", {{"AppWindowOrder", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gBrowser = {};
        // Has to be set before Create and Show, because a load that is not held is reported at
        // once and the window would not be seen waiting.
        gBrowser.holdFirstLoad = true;
        MapSettings settings(c.values);
        auto form = Create(settings);
        form->Show();
        ASSERT_TRUE(gBrowser.whenFirstLoaded);
        ASSERT_TRUE(guitest::PumpUntilIdle());  // whatever showing it queued has run
        // Checked after the pump: right after Show() an unmapped window would prove nothing, since
        // the mapping might simply still be queued.
        EXPECT_FALSE(gtk_widget_get_mapped(form->Window()));
        // Empties the slot before the call, so the callback runs from a temporary and would not be
        // destroyed under itself if the slot were filled again.
        std::exchange(gBrowser.whenFirstLoaded, {})();
        ASSERT_TRUE(guitest::PumpUntil([&] { return gtk_widget_get_mapped(form->Window()); }));
        GtkWindow* window = GTK_WINDOW(form->Window());
        // Usable only once the window is mapped, as the GdkWindow it reads has to exist.
        auto state = [&] { return gdk_window_get_state(gtk_widget_get_window(form->Window())); };
        if (c.values.count("AppWindowStyle")) {
            EXPECT_TRUE(guitest::PumpUntil([&] { return gtk_window_is_maximized(window); }));
        } else if (c.values.count("AppWindowOrder")) {
            EXPECT_TRUE(guitest::PumpUntil([&] { return (state() & GDK_WINDOW_STATE_ABOVE) != 0; }));
        } else {
            // Centred on the screen at its size.
            int x = 0, y = 0, w = 0, h = 0;
            GdkRectangle screen{};
            gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
            // Compares the window's centre with the screen's, taking monitor 0 to start at the
            // origin. On a 1280 x 1024 screen, x + 260 must lie within 40 of 640, so x may run
            // from 341 to 419, and y + 155 within 60 of 512, so y may run from 298 to 416. The
            // slack leaves room for the frame and panels.
            EXPECT_TRUE(guitest::PumpUntil([&] {
                gtk_window_get_size(window, &w, &h);
                gdk_window_get_root_origin(gtk_widget_get_window(form->Window()), &x, &y);
                return w == 520 && h == 310 && std::abs(x + w / 2 - screen.width / 2) < 40 &&
                       std::abs(y + h / 2 - screen.height / 2) < 60;
            })) << x
                << "," << y << " " << w << "x" << h;
            EXPECT_FALSE(gtk_window_is_maximized(window));
            EXPECT_FALSE(state() & GDK_WINDOW_STATE_ABOVE);
        }
    }
}

}  // namespace
