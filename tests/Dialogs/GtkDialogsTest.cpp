// The file chooser dialogs, answered by a stand-in user from a timeout on the main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Platform/GtkDialogs.h"
#include "Platform/Shell.h"
#include "Support/TestSupport.h"

namespace pagelark::test {
namespace {

using platform::TFileDialogOptions;
using platform::TGtkDialogs;

GtkFileChooser* OpenChooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    // With several visible choosers the last in the list wins; with none the result stays null.
    for (GList* l = windows; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
    // Frees the list alone; the windows in it still belong to GTK.
    g_list_free(windows);
    return found;
}

// Runs `act` on the dialog once it is shown, then answers it with `response`.
void AnswerWith(std::function<void(GtkFileChooser*)> act, int response) {
    struct TAnswer {
        std::function<void(GtkFileChooser*)> Act;
        int Response;
        int Tries = 0;
    };
    // The timeout fires after this function has returned, so its state lives on the heap. Both
    // paths that remove the timeout delete it.
    auto* answer = new TAnswer{std::move(act), response};
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
            auto* a = static_cast<TAnswer*>(data);
            GtkFileChooser* chooser = OpenChooser();
            // Gives up at the 200th tick without a dialog, about 40 seconds at 200 ms each.
            if (!chooser && ++a->Tries < 200) return G_SOURCE_CONTINUE;
            if (!chooser) {
                delete a;
                return G_SOURCE_REMOVE;
            }
            if (a->Act) {
                a->Act(chooser);
                // Clearing Act sends the next tick, 200 ms later, on to the answer below.
                a->Act = nullptr;
                return G_SOURCE_CONTINUE;  // let the chooser settle before answering
            }
            // The button is clicked as a user would do it; the response is sent directly when the
            // dialog has no button for it.
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), a->Response);
            if (button)
                gtk_button_clicked(GTK_BUTTON(button));
            else
                gtk_dialog_response(GTK_DIALOG(chooser), a->Response);
            delete a;
            return G_SOURCE_REMOVE;
        },
        answer);
}

std::vector<std::string> FilterNames(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    // The names are copied into strings. The list is freed afterwards, but its filters stay with
    // the chooser.
    for (GSList* l = filters; l; l = l->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
    g_slist_free(filters);
    return names;
}

class GtkDialogs : public ::testing::Test {
protected:
    pagelark::test::TTempDir Tmp{"plk-dialogs"};
    // Initialized from Tmp, which therefore has to be declared first.
    std::string Dir = Tmp.Path;
    TGtkDialogs Dialogs;
};

TEST_F(GtkDialogs, SaveOffersTheFileTypesAndAddsTheDefaultExtension) {
    std::vector<std::string> shown;
    // The answer is scheduled before SaveFile, which does not return until the dialog is answered.
    // The captured locals outlive the dialog for the same reason.
    AnswerWith(
        [&](GtkFileChooser* c) {
            shown = FilterNames(c);
            gtk_file_chooser_set_current_folder(c, Dir.c_str());
            gtk_file_chooser_set_current_name(c, "notes");
        },
        GTK_RESPONSE_ACCEPT);
    TFileDialogOptions o;
    o.FileTypes = {{"Text", "*.txt"}, {"All files", "*.*"}};
    o.DefaultExt = "txt";
    // The name typed was "notes" without an extension, so ".txt" can come just from DefaultExt.
    EXPECT_EQ(Dialogs.SaveFile(o), Dir + "/notes.txt");
    EXPECT_EQ(shown, (std::vector<std::string>{"Text", "All files"}));
}

TEST_F(GtkDialogs, SaveStartsFromTheRememberedChoice) {
    std::string name;
    AnswerWith([&](GtkFileChooser* c) { name = gtk_file_chooser_get_current_name(c); }, GTK_RESPONSE_ACCEPT);
    TFileDialogOptions o;
    // The path is split: the chooser shows "earlier.zip" as the name, and the accepted result has
    // the folder in front again. The file itself is never created.
    o.FileName = Dir + "/earlier.zip";
    EXPECT_EQ(Dialogs.SaveFile(o), Dir + "/earlier.zip");
    EXPECT_EQ(name, "earlier.zip");
}

TEST_F(GtkDialogs, CancelGivesNothing) {
    // An empty action still counts as one, so the cancel comes a tick after the dialog is found.
    AnswerWith([](GtkFileChooser*) {}, GTK_RESPONSE_CANCEL);
    EXPECT_EQ(Dialogs.OpenFile({}), std::nullopt);
}

TEST_F(GtkDialogs, FolderDialogGivesTheChosenFolder) {
    const std::string sub = Dir + "/picked";
    // The folder has to exist before the dialog can select it.
    mkdir(sub.c_str(), 0755);
    AnswerWith(
        [&](GtkFileChooser* c) {
            EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
            gtk_file_chooser_set_filename(c, sub.c_str());
        },
        GTK_RESPONSE_ACCEPT);
    const auto chosen = Dialogs.SelectFolder({});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, sub);
}

}  // namespace
}  // namespace pagelark::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Unlike gtk_init, this returns false without a display instead of ending the process, so the
    // hint can be printed. The exit code 1 keeps such a run from counting as passed.
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "no display; run these tests through tests/E2E/run-under-x.sh\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
