// How long a main window waits to be shown after its first page has loaded: the time from
// navigation to the engine's end of load (the baseline) and to the browser window's report of
// the first page loaded (which reads the page's background colour first), in the same run on
// the same fresh browser windows. Prints the medians and their difference.
// Run under Xvfb: xvfb-run -a build/bench/bench_FirstShow
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/GtkBrowserForm.h"
#include "Platform/WebKitEngine.h"
#include "Shared/BrowserForm.h"
#include "Support/ServedBytes.h"

using namespace pagelark;

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    platform::TEngineHost host;
    host.Serve = [](const shared::THttpRequest& request) -> std::optional<shared::THttpResponse> {
        return test::ServeBytes(request, std::string("<body style='background:#202830;color:#eee'><h1>Dark page</h1>") +
                                             std::string(20000, 'x') + "</body>");
    };
    platform::TWebKitEngine engine(host);
    constexpr int kRuns = 21;
    std::vector<double> loaded, reported;
    for (int run = 0; run < kRuns; ++run) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);  // never shown, as at start
        auto form = shared::TBrowserForm::CreateMain(engine, GTK_CONTAINER(window), {});
        auto* view = static_cast<platform::TGtkBrowserForm&>(*form).View();
        struct TTimes {
            gint64 start = 0, loaded = 0, reported = 0;
        } t;
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                             auto* times = static_cast<TTimes*>(data);
                             if (e == WEBKIT_LOAD_FINISHED && !times->loaded) times->loaded = g_get_monotonic_time();
                         }),
                         &t);
        form->WhenFirstPageLoaded([&] { t.reported = g_get_monotonic_time(); }, std::chrono::seconds(30));
        t.start = g_get_monotonic_time();
        form->Navigate("plk://bench/index.html");
        const gint64 until = t.start + 60 * G_USEC_PER_SEC;
        while ((!t.loaded || !t.reported) && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
        if (!t.loaded || !t.reported) {
            std::printf("run %d: no load\n", run);
            return 1;
        }
        if (run > 0) {  // the first run starts the web process
            loaded.push_back((t.loaded - t.start) / 1000.0);
            reported.push_back((t.reported - t.start) / 1000.0);
        }
        g_signal_handlers_disconnect_by_data(view, &t);
        form.reset();
        gtk_widget_destroy(window);
    }
    const double base = Median(loaded), shown = Median(reported);
    std::printf(
        "navigation to end of load %.1f ms, to first page reported (background read) %.1f ms: +%.1f ms, "
        "ratio %.2f (median of %zu)\n",
        base, shown, shown - base, shown / base, loaded.size());
    return 0;
}
