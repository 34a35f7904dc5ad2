// Round trip of window.external calls inside the real engine: a page times batches of calls
// to a function that answers a short text, and, in the same run, batches of calls to a plain
// synchronous XMLHttpRequest for a small "plk:" resource (the baseline: the engine's own
// synchronous round trip to the UI process). Prints the medians per call.
// Run under Xvfb: xvfb-run -a build/tests/Engine/gui/bench_ExternalRoundTrip
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "Platform/WebKitEngine.h"
#include "Shared/BrowserForm.h"

using namespace pagelark;

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string result;
    const std::string page = R"(<script>
      const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
      const time = (f) => { const t = []; for (let b = 0; b < 11; b++) { const s = performance.now();
        for (let i = 0; i < 200; i++) f('notes.txt'); t.push((performance.now() - s) / 200); } return median(t); };
      const xhr = (p) => { const r = new XMLHttpRequest(); r.open('GET', 'small.txt?' + p, false); r.send(); return r.responseText; };
      const bridged = time((p) => window.external.appDocsDir(p));
      const base = time(xhr);
      window.external.done(`window.external ${(bridged * 1000).toFixed(1)} us/call, sync XHR ${(base * 1000).toFixed(1)} us/call, ratio ${(bridged / base).toFixed(2)}`);
    </script>)";
    platform::TEngineHost host;
    host.Serve = [&](const std::string& url) -> std::optional<std::string> {
        return url.find("small.txt") != std::string::npos ? "C:/docs/notes.txt" : page;
    };
    host.Functions = {{"appDocsDir", 23}, {"done", 1}};
    host.Call = [&](shared::TBrowserForm*, const platform::wire::TCall& c) {
        if (c.funcId == 1) result = c.args.at(0).text;
        return platform::wire::TValue::String("C:/docs/" + (c.args.empty() ? std::string() : c.args[0].text));
    };
    platform::SetEngineHost(host);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto form = shared::TBrowserForm::CreateMain(GTK_CONTAINER(window), {});
    gtk_widget_show_all(window);
    form->Navigate("plk://bench/index.html");
    gint64 until = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (result.empty() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    std::printf("%s\n", result.empty() ? "no result" : result.c_str());
    form.reset();
    gtk_widget_destroy(window);
    return result.empty() ? 1 : 0;
}
