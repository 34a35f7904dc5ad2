// Round trip of window.external calls inside the real engine: a page times batches of calls
// to a function that answers a short text, and, in the same run, batches of calls to a plain
// synchronous XMLHttpRequest for a small "plk:" resource (the baseline: the engine's own
// synchronous round trip to the UI process). Prints the medians per call.
// Run under Xvfb: xvfb-run -a build/tests/Engine/gui/bench_ExternalRoundTrip
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "Platform/WebKitEngine.h"
#include "Platform/WebKitEngineHost.h"
#include "Shared/BrowserForm.h"
#include "Shared/Utf.h"
#include "Support/ServedBytes.h"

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
      // Bulk text: 20 million characters (with non-ASCII ones) to SayHello and back, median of 5,
      // against the page's own UTF-8 encoding of the same text (one conversion, no bridge).
      const big = 'abcdefghijklmnopqrstuvwxyz0123456789\u00e9\u4e2d'.repeat(20e6 / 38);
      const hello = []; const copy = []; const encoder = new TextEncoder(); let benchSink = 0;
      for (let r = 0; r < 5; r++) {
        let s = performance.now();
        const back = window.external.SayHello(big);
        hello.push(performance.now() - s);
        if (back.length !== big.length + 7) throw new Error('SayHello lost text: ' + back.length);
        s = performance.now();
        benchSink = encoder.encode(big).length;
        copy.push(performance.now() - s);
      }
      const mb = 2 * big.length / 1e6;  // UTF-16 bytes each way
      const ms = median(hello);
      window.external.done(`window.external ${(bridged * 1000).toFixed(1)} us/call, sync XHR ${(base * 1000).toFixed(1)} us/call, ratio ${(bridged / base).toFixed(2)}; ` +
        `SayHello 20M chars ${ms.toFixed(0)} ms (${(mb / (ms / 1000)).toFixed(0)} MB/s of UTF-16 argument), TextEncoder.encode of it in the page ${median(copy).toFixed(0)} ms`);
    </script>)";
    platform::TEngineHost host;
    host.Serve = [&](const shared::THttpRequest& request) {
        return test::ServeBytes(request,
                                request.Url.find("small.txt") != std::string::npos ? "C:/docs/notes.txt" : page);
    };
    host.Functions = {{"appdocsdir", 23}, {"done", 1}, {"sayhello", 9999}};
    host.Call = [&](shared::TBrowserForm* b, const platform::wire::TCall& c) {
        if (c.funcId == 9999) return platform::CallBridge(nullptr, b, c);  // SayHello needs no host
        if (c.funcId == 1) result = utf::Utf16ToUtf8(c.args.at(0).ToText());
        return shared::TJsValue::Text(u"C:/docs/" + (c.args.empty() ? std::u16string() : c.args[0].ToText()));
    };
    platform::TWebKitEngine engine(host);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto form = shared::TBrowserForm::CreateMain(engine, GTK_CONTAINER(window), {});
    gtk_widget_show_all(window);
    form->Navigate("plk://bench/index.html");
    gint64 until = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (result.empty() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    std::printf("%s\n", result.empty() ? "no result" : result.c_str());
    form.reset();
    gtk_widget_destroy(window);
    return result.empty() ? 1 : 0;
}
