// The password prompt, themes and previews on a real display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Support/GuiSupport.h"
#include "Runtime/GtkRestrictedForm.h"
#include "Shared/Exceptions.h"
#include "Shared/PasswordHash.h"
#include "Shared/GtkStylesUtils.h"
#include "Shared/StylesUtils.h"

using namespace pagelark;
using guitest::Sh;

namespace {

// What the prompt has seen, for the thread that plays the user: the text of its field once
// the prompt has judged it, and whether it has answered. The field's handler of this watch
// runs after the prompt's own, so a text that closes the prompt is recorded only after the
// answer.
class PromptWatch {
public:
    // GLib calls handlers in the order they were connected, so the watch must be built after the
    // prompt has connected its own.
    explicit PromptWatch(runtime::TRestrictedForm& prompt) : FEntry(prompt.InputEdit()), FDialog(prompt.Window()) {
        g_signal_connect(FEntry, "changed", G_CALLBACK(&PromptWatch::OnChanged), this);
        g_signal_connect(FDialog, "response", G_CALLBACK(&PromptWatch::OnResponse), this);
    }
    // The widgets must still exist here. Both users declare the prompt before the watch, so the
    // watch goes first.
    ~PromptWatch() {
        g_signal_handlers_disconnect_by_data(FEntry, this);
        g_signal_handlers_disconnect_by_data(FDialog, this);
    }
    // The signal connections hold this object's address, so a copy would receive nothing.
    PromptWatch(const PromptWatch&) = delete;
    PromptWatch& operator=(const PromptWatch&) = delete;

    // Whether the prompt is still open once its field holds exactly text; false when the text
    // does not arrive within the bound.
    bool OpenWith(const std::string& text) {
        // Runs on the player's thread while OnChanged writes on the GTK thread, hence the lock
        // around each comparison.
        const bool arrived = pagelark::test::WaitFor([&] {
            std::lock_guard lock(FMutex);
            return FText == text;
        });
        // The order matters: text first, then answer. Had the prompt accepted " SE CRET", it would
        // have answered before that text was stored, so FAnswered would already be true here and
        // the result false.
        return arrived && !FAnswered;
    }

private:
    static void OnChanged(GtkEditable* editable, gpointer self) {
        auto* watch = static_cast<PromptWatch*>(self);
        std::lock_guard lock(watch->FMutex);
        // Called for every change, so while "Se cret" is typed FText passes through "S", "Se" and
        // so on; OpenWith waits until the whole text is there.
        watch->FText = gtk_entry_get_text(GTK_ENTRY(editable));
    }
    static void OnResponse(GtkDialog*, int, gpointer self) { static_cast<PromptWatch*>(self)->FAnswered = true; }

    GtkWidget* FEntry;
    GtkWidget* FDialog;
    std::mutex FMutex;
    std::string FText;
    // Atomic because OpenWith reads it outside the mutex, on another thread than the one that sets
    // it.
    std::atomic<bool> FAnswered{false};
};

// Runs the prompt modally while a second thread plays the user.
int RunPrompt(const std::string& caption, const std::string& password, const std::function<void(PromptWatch&)>& user) {
    runtime::TRestrictedForm prompt;
    prompt.FInput = password;
    prompt.SetCaption(caption);
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(prompt.InputEdit())));  // masked
    PromptWatch watch(prompt);
    // Started before ShowModal, which blocks this thread until the prompt has answered. The player
    // finds the window by its caption, so the caption has to be set by then.
    std::thread player([&] { user(watch); });
    const int result = prompt.ShowModal();
    // The player uses watch and user by reference, so it has to end before they go out of scope.
    player.join();
    return result;
}

TEST(PasswordPrompt, ClosesWithOkOnlyWhenTheWholeTextMatchesExactly) {
    // Written on the player's thread and checked after it was joined. An ASSERT in the lambda
    // leaves only the lambda, in which case the flags keep their false and the checks below fail.
    std::atomic<bool> openAfterWrongCase{false}, openAfterExtra{false};
    const int result = RunPrompt("Locked Demo", " Se cret", [&](PromptWatch& watch) {
        ASSERT_TRUE(guitest::TypeInto("Locked Demo", " SE CRET"));
        openAfterWrongCase = watch.OpenWith(" SE CRET");
        // Selects the whole text and deletes it, so the next attempt starts from an empty field.
        Sh("xdotool key --clearmodifiers ctrl+a BackSpace");
        ASSERT_TRUE(guitest::TypeInto("Locked Demo", "Se cret"));  // leading space missing
        openAfterExtra = watch.OpenWith("Se cret");
        // Puts the missing space in front, turning "Se cret" into " Se cret". Nobody presses OK:
        // the prompt closes by itself as soon as the text matches.
        Sh("xdotool key --clearmodifiers Home space");
    });
    EXPECT_EQ(result, runtime::TRestrictedForm::kModalResultOK);
    EXPECT_TRUE(openAfterWrongCase);
    EXPECT_TRUE(openAfterExtra);
}

TEST(PasswordPrompt, PackedSettingsAreCheckedAgainstTheStoredHash) {
    runtime::TRestrictedForm prompt;
    // Only the hash is set and FInput is left alone, which is why this test does not go through
    // RunPrompt. The span takes 16 of the literal's 17 characters and so leaves out its closing
    // zero.
    prompt.FInputHash = shared::MakePasswordHash("Se cret", std::as_bytes(std::span("0123456789abcdef", 16)), 1000);
    prompt.SetCaption("Locked Hash");
    PromptWatch watch(prompt);
    std::atomic<bool> openAfterWrongCase{false};
    std::thread player([&] {
        ASSERT_TRUE(guitest::TypeInto("Locked Hash", "se cret"));
        openAfterWrongCase = watch.OpenWith("se cret");
        Sh("xdotool key --clearmodifiers ctrl+a BackSpace");
        ASSERT_TRUE(guitest::TypeInto("Locked Hash", "Se cret"));
    });
    EXPECT_EQ(prompt.ShowModal(), runtime::TRestrictedForm::kModalResultOK);
    player.join();
    EXPECT_TRUE(openAfterWrongCase);
}

TEST(PasswordPrompt, ClosingItAnyOtherWayIsCancel) {
    const int result = RunPrompt("Locked Close", "pw", [&](PromptWatch&) {
        // "p" is only the start of "pw", so the prompt is still open when the window is closed
        // from the keyboard.
        ASSERT_TRUE(guitest::TypeInto("Locked Close", "p"));
        Sh("xdotool key --clearmodifiers alt+F4");
    });
    EXPECT_EQ(result, runtime::TRestrictedForm::kModalResultCancel);
}

TEST(PasswordPrompt, PictureIsDrawnAt32x32) {
    cairo_surface_t* picture = runtime::CreateKeyPadlockPicture();
    // Asserted and not just expected, because the loop below reads 32 rows of 32 pixels and would
    // run past a smaller picture.
    ASSERT_EQ(cairo_image_surface_get_width(picture), 32);
    ASSERT_EQ(cairo_image_surface_get_height(picture), 32);
    const unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    int opaque = 0;
    // Four bytes a pixel, with alpha in the last one on a little-endian machine. Each comparison
    // adds 0 or 1, so opaque counts the nearly solid pixels out of 1024.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) opaque += data[y * stride + x * 4 + 3] > 200;
    EXPECT_GT(opaque, 150);   // a real picture, not an empty square
    EXPECT_LT(opaque, 1000);  // with a transparent background
    cairo_surface_destroy(picture);
}

// Packs red, green and blue into one number and drops alpha, so bytes 0x10, 0x20, 0x30 give
// 0x102030, the form in which the styles hold their colours. Rows are found by rowstride because
// they may be padded.
uint32_t PixelAt(GdkPixbuf* pixbuf, int x, int y) {
    const guchar* p =
        gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

class Themes : public ::testing::Test {
protected:
    // Takes its style off the screen when the test ends.
    shared::TGtkStyleEngine styles;

    // A window with the usual controls, drawn, as a picture.
    GdkPixbuf* Snapshot() {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "theme probe");
        gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Label"), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), gtk_entry_new(), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("Button"), FALSE, FALSE, 0);
        // Read back once the window has drawn itself: the drawing and the read go to the X
        // server over the same connection, in that order.
        bool drawn = false;
        // Connected after the default handler, so the flag is set once the window and its children
        // have been drawn.
        g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                                   *static_cast<bool*>(flag) = true;
                                   return FALSE;
                               }),
                               &drawn);
        gtk_widget_show_all(window);
        EXPECT_TRUE(guitest::PumpUntil([&] { return gtk_widget_get_mapped(window) && drawn; }));
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        // The pixbuf is a copy that outlives the window destroyed below; the caller has to unref
        // it.
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                     gdk_window_get_height(gdkWindow));
        gtk_widget_destroy(window);
        return shot;
    }
};

TEST_F(Themes, EveryStyleSheetParsesWithoutErrors) {
    for (const auto& style : shared::TStylesUtils::Styles()) {
        GtkCssProvider* provider = gtk_css_provider_new();
        int errors = 0;
        // The signal comes for each problem found, so errors counts them all; that is why the load
        // below passes no place for a GError.
        g_signal_connect(
            provider, "parsing-error",
            G_CALLBACK(+[](GtkCssProvider*, GtkCssSection*, GError*, gpointer n) { ++*static_cast<int*>(n); }),
            &errors);
        const std::string css = shared::TStylesUtils::StyleSheet(style);
        gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()), nullptr);
        EXPECT_EQ(errors, 0) << style.Name;
        g_object_unref(provider);
    }
}

TEST_F(Themes, AStyleRepaintsWindowsAndWindowsBringsTheDesktopLookBack) {
    GdkPixbuf* desktop = Snapshot();
    // Given in lower case on purpose: the style is found without regard to case, and the active
    // theme is reported in its own spelling.
    shared::TStylesUtils::TrySetStyle(styles, "carbon", true);
    EXPECT_EQ(shared::TStylesUtils::GetActiveTheme(styles), "Carbon");
    GdkPixbuf* carbon = Snapshot();
    shared::TStylesUtils::TrySetStyle(styles, "Windows", true);
    GdkPixbuf* back = Snapshot();

    // A point three pixels in from the bottom right corner. The controls are packed from the top,
    // so plain window background shows there.
    const int x = gdk_pixbuf_get_width(carbon) - 3, y = gdk_pixbuf_get_height(carbon) - 3;
    EXPECT_EQ(PixelAt(carbon, x, y), shared::TStylesUtils::FindStyle("Carbon")->Background);
    // Guards the other two checks: if the desktop theme had the same colour here, they would pass
    // without any style being applied or removed.
    EXPECT_NE(PixelAt(desktop, x, y), PixelAt(carbon, x, y));
    EXPECT_EQ(PixelAt(desktop, x, y), PixelAt(back, x, y));
    g_object_unref(desktop);
    g_object_unref(carbon);
    g_object_unref(back);
}

TEST_F(Themes, PreviewDrawsTheStyleOverTheWholeImage) {
    GtkWidget* image = gtk_image_new();
    // No container takes this image, so the test takes over the floating reference itself and
    // releases it at the end.
    g_object_ref_sink(image);
    // The image is never shown and so gets no size on the screen; the preview has to take its 320
    // x 200 from this request.
    gtk_widget_set_size_request(image, 320, 200);
    shared::DrawThemePreview("Metro Blue", GTK_IMAGE(image));
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_SURFACE);
    cairo_surface_t* surface = nullptr;
    // g_object_get returns a reference of its own, which is why the surface is destroyed below
    // although the image still holds it.
    g_object_get(image, "surface", &surface, nullptr);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 320);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 200);
    const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
    // The stride is in bytes and data counts 32-bit pixels, hence the division by 4.
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    // Pixel x 2, y 4 lies in the header strip, and x 20, y 150 on the next line in the body below
    // it. The mask drops the alpha byte.
    EXPECT_EQ(data[4 * stride + 2] & 0xffffff, shared::TStylesUtils::FindStyle("Metro Blue")->Header);
    EXPECT_EQ(data[150 * stride + 20] & 0xffffff, shared::TStylesUtils::FindStyle("Metro Blue")->Background);
    cairo_surface_destroy(surface);

    try {
        // "Windows" stands for the desktop's own look, so there is nothing to draw and the call
        // has to throw.
        shared::DrawThemePreview("Windows", GTK_IMAGE(image));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) { EXPECT_STREQ(e.what(), "Not available \"Windows\" preview."); }
    g_object_unref(image);
}

}  // namespace
