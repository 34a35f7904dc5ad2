// The file chooser dialogs, answered by a stand-in user from a timer on the main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/GtkDialogs.h"
#include "Platform/Shell.h"
#include "Support/TestSupport.h"

namespace pagelark::test {
namespace {

using platform::TFileDialogOptions;
using platform::TGtkDialogs;

// Returns the visible file chooser among the application's windows, or null when none is on screen
// yet. If several were visible, the last one in the list would win.
GtkFileChooser* OpenChooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
    // GTK hands over only the list, not references to the windows in it, so the list alone is
    // freed.
    g_list_free(windows);
    return found;
}

// Plays the user of the next file chooser from the main loop: once the chooser is shown, runs
// act on it, waits until ready(chooser) holds (the chooser loads folders in the background,
// so a choice made in act shows only later), then answers with response. Looks every 20 ms,
// for 10 s at most, and stops looking when it goes.
class TChooserUser {
public:
    // Arms the timer at once with a raw pointer to this object, so the object has to be built
    // before the dialog call that blocks and must stay at one address until the timer is gone.
    TChooserUser(std::function<void(GtkFileChooser*)> act, int response,
                 std::function<bool(GtkFileChooser*)> ready = {})
        : FAct(std::move(act)),
          FReady(std::move(ready)),
          FResponse(response),
          FSource(g_timeout_add(kTickMs, &TChooserUser::Tick, this)) {}
    // A source still pending would call Tick on a dead object. Zero means that the source has
    // already ended and there is nothing to remove.
    ~TChooserUser() {
        if (FSource) g_source_remove(FSource);
    }
    TChooserUser(const TChooserUser&) = delete;
    TChooserUser& operator=(const TChooserUser&) = delete;

private:
    static constexpr guint kTickMs = 20;
    // 10000 / 20 gives 500 looks, counted separately for the wait before act and the wait after
    // it.
    static constexpr int kMaxTicks = 10000 / kTickMs;

    static gboolean Tick(gpointer self) {
        auto* user = static_cast<TChooserUser*>(self);
        GtkFileChooser* chooser = OpenChooser();
        // FAct doubles as the phase marker. While it is set only a missing chooser means waiting;
        // once it has been cleared, FReady is asked, and without an FReady the next tick answers.
        const bool waiting = !chooser || (!user->FAct && user->FReady && !user->FReady(chooser));
        if (waiting && ++user->FTicks < kMaxTicks) return G_SOURCE_CONTINUE;
        // This source ends with the return below on each path, so its id is forgotten first;
        // otherwise the destructor would remove a source that no longer exists.
        user->FSource = 0;
        if (!chooser) {
            ADD_FAILURE() << "no file chooser was shown";
            return G_SOURCE_REMOVE;
        }
        if (user->FAct) {
            user->FAct(chooser);
            // Clearing act moves to the second phase, which gets a new timer and a fresh tick
            // count while the current source ends.
            user->FAct = nullptr;
            user->FTicks = 0;
            user->FSource = g_timeout_add(kTickMs, &TChooserUser::Tick, self);
            return G_SOURCE_REMOVE;
        }
        // After a timeout the dialog is still answered, so the blocked dialog call can return and
        // the test fails instead of hanging.
        if (waiting) ADD_FAILURE() << "the file chooser did not show the choice";
        // Clicking the dialog's own button takes the path of a real click; the bare response is
        // the fallback when no button carries it.
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), user->FResponse);
        if (button)
            gtk_button_clicked(GTK_BUTTON(button));
        else
            gtk_dialog_response(GTK_DIALOG(chooser), user->FResponse);
        return G_SOURCE_REMOVE;
    }

    std::function<void(GtkFileChooser*)> FAct;
    std::function<bool(GtkFileChooser*)> FReady;
    int FResponse;
    int FTicks = 0;
    guint FSource;
};

// The chooser's folder or selected file, as a path ("" for none).
std::string ChooserPath(gchar* path) {
    // Takes ownership of path, since the chooser's getters return newly allocated strings. Null is
    // accepted and becomes "".
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

// Gives the names in the order the chooser lists its filters. The filters stay with the chooser,
// so only the list is freed.
std::vector<std::string> FilterNames(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* l = filters; l; l = l->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
    g_slist_free(filters);
    return names;
}

class GtkDialogs : public ::testing::Test {
protected:
    pagelark::test::TTempDir Tmp{"plk-dialogs"};
    // Must stay below Tmp, because members are initialised in declaration order and this one reads
    // Tmp.Path.
    std::string Dir = Tmp.Path;
    TGtkDialogs Dialogs;
};

TEST_F(GtkDialogs, SaveOffersTheFileTypesAndAddsTheDefaultExtension) {
    std::vector<std::string> shown;
    // The user is set up before SaveFile, which returns only after the dialog is answered.
    // Accepting waits until the folder change has taken effect, or the file could land in another
    // folder.
    const TChooserUser user(
        [&](GtkFileChooser* c) {
            shown = FilterNames(c);
            gtk_file_chooser_set_current_folder(c, Dir.c_str());
            gtk_file_chooser_set_current_name(c, "notes");
        },
        GTK_RESPONSE_ACCEPT,
        [&](GtkFileChooser* c) { return ChooserPath(gtk_file_chooser_get_current_folder(c)) == Dir; });
    TFileDialogOptions o;
    o.FileTypes = {{"Text", "*.txt"}, {"All files", "*.*"}};
    o.DefaultExt = "txt";
    // The typed name "notes" has no extension, so DefaultExt "txt" makes it "notes.txt".
    EXPECT_EQ(Dialogs.SaveFile(o), Dir + "/notes.txt");
    EXPECT_EQ(shown, (std::vector<std::string>{"Text", "All files"}));
}

TEST_F(GtkDialogs, SaveStartsFromTheRememberedChoice) {
    std::string name;
    // Only reads the proposed name and changes nothing, so the accepted path comes from o.FileName
    // alone.
    const TChooserUser user([&](GtkFileChooser* c) { name = gtk_file_chooser_get_current_name(c); },
                            GTK_RESPONSE_ACCEPT);
    TFileDialogOptions o;
    o.FileName = Dir + "/earlier.zip";
    EXPECT_EQ(Dialogs.SaveFile(o), Dir + "/earlier.zip");
    EXPECT_EQ(name, "earlier.zip");
}

TEST_F(GtkDialogs, CancelGivesNothing) {
    const TChooserUser user([](GtkFileChooser*) {}, GTK_RESPONSE_CANCEL);
    EXPECT_EQ(Dialogs.OpenFile({}), std::nullopt);
}

TEST_F(GtkDialogs, FolderDialogGivesTheChosenFolder) {
    const std::string sub = Dir + "/picked";
    // The folder has to exist before the chooser can select it.
    mkdir(sub.c_str(), 0755);
    const TChooserUser user(
        [&](GtkFileChooser* c) {
            EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
            gtk_file_chooser_set_filename(c, sub.c_str());
        },
        GTK_RESPONSE_ACCEPT, [&](GtkFileChooser* c) { return ChooserPath(gtk_file_chooser_get_filename(c)) == sub; });
    const auto chosen = Dialogs.SelectFolder({});
    // Stops the test here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, sub);
}

}  // namespace
}  // namespace pagelark::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Unlike gtk_init, this reports a missing display instead of ending the process, which leaves
    // room for the hint below.
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "no display; run these tests through tests/E2E/run-under-x.sh\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
