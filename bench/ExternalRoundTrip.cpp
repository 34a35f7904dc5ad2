// Round trip of window.external calls inside the real engine: a page times batches of calls
// to a function that answers a short text, and, in the same run, batches of calls to a plain
// synchronous XMLHttpRequest for a small "plk:" resource (the baseline: the engine's own
// synchronous round trip to the UI process). Prints the medians per call. Then bulk text
// through SayHello against the page's own TextEncoder on the same text.
// Run under Xvfb: xvfb-run -a build/bench/bench_ExternalRoundTrip
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "Platform/WebKitEngine.h"
#include "Platform/WebKitEngineHost.h"
#include "Shared/BrowserForm.h"
#include "Shared/Utf.h"
#include "Support/ServedBytes.h"

using namespace pagelark;

// Runs a self-timing page in a real browser window and prints the report it sends back. Navigation
// makes the engine ask Serve for the page; its script then calls window.external, those calls
// arrive in Call while the main loop is turning, and the final one, done, stores the report in
// result. A non-empty result is therefore both the output and the signal that ends the loop. The
// exit code is 1 when no report arrives before the deadline.
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string result;
    // Each small-call figure is the median of 11 batch means of 200 calls, in milliseconds,
    // multiplied by 1000 for printing. The bulk check expects a reply 7 characters longer than the
    // input, with the last input character at index length + 5, so 6 characters precede the text
    // and 1 follows it. median sorts its array in place, so the bracketed samples print in
    // ascending order, not in the order they were taken.
    const std::string page = R"(<script>
      const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
      const time = (f) => { const t = []; for (let b = 0; b < 11; b++) { const s = performance.now();
        for (let i = 0; i < 200; i++) f('notes.txt'); t.push((performance.now() - s) / 200); } return median(t); };
      const xhr = (p) => { const r = new XMLHttpRequest(); r.open('GET', 'small.txt?' + p, false); r.send(); return r.responseText; };
      const bridged = time((p) => window.external.appDocsDir(p));
      const base = time(xhr);
      // Bulk text: 20 million characters to SayHello and back, median of 7 calls, once with
      // characters beyond Latin-1 (the engine keeps the text as UTF-16) and once in ASCII (kept
      // as bytes); against the page's own UTF-8 encoding of the same text (one conversion, no
      // bridge) measured in between.
      const encoder = new TextEncoder(); let benchSink = 0;
      const bulk = (unit) => {
        const big = unit.repeat(20e6 / unit.length);
        big.charCodeAt(0);  // a repeated string is a rope until first read: flatten it first
        const hello = [], copy = [];
        for (let r = 0; r < 7; r++) {
          let s = performance.now();
          const back = window.external.SayHello(big);
          hello.push(performance.now() - s);
          if (back.length !== big.length + 7 || back.charCodeAt(big.length + 5) !== big.charCodeAt(big.length - 1))
            throw new Error('SayHello lost text: ' + back.length);
          s = performance.now();
          benchSink += encoder.encode(big).length;
          copy.push(performance.now() - s);
        }
        const ms = median(hello), encodeMs = median(copy);
        const chars = big.length / 1e6, utf8 = encoder.encode(big).length / 1e6;
        return `${chars.toFixed(0)}M chars round trip ${ms.toFixed(0)} ms: ${(chars / (ms / 1000)).toFixed(0)} M chars/s, ` +
          `${(utf8 / (ms / 1000)).toFixed(0)} MB/s of UTF-8, ${(2 * chars / (ms / 1000)).toFixed(0)} MB/s of UTF-16; ` +
          `TextEncoder.encode of it ${encodeMs.toFixed(0)} ms (round trip / encode ${(ms / encodeMs).toFixed(1)}) ` +
          `[${hello.map((x) => x.toFixed(0)).join(' ')}]`;
      };
      let mixed, ascii;
      try {
        mixed = bulk('abcdefghijklmnopqrstuvwxyz0123456789\u00e9\u4e2d');
        ascii = bulk('abcdefghijklmnopqrstuvwxyz0123456789');
      } catch (e) { mixed = ascii = 'failed: ' + e.message; }
      window.external.done(`window.external ${(bridged * 1000).toFixed(1)} us/call, sync XHR ${(base * 1000).toFixed(1)} us/call, ratio ${(bridged / base).toFixed(2)}\n` +
        `SayHello, non-Latin-1 text: ${mixed}\nSayHello, ASCII text: ${ascii}`);
    </script>)";
    platform::TEngineHost host;
    // The match is on a substring because the page appends a query, as in "small.txt?notes.txt";
    // any other address gets the page itself. The small reply equals what the bridged call returns
    // for 'notes.txt', so both round trips carry the same text.
    host.Serve = [&](const shared::THttpRequest& request) {
        return test::ServeBytes(request,
                                request.Url.find("small.txt") != std::string::npos ? "C:/docs/notes.txt" : page);
    };
    // The numbers are what Call receives as funcId, so they must agree with the comparisons there.
    host.Functions = {{"appdocsdir", 23}, {"done", 1}, {"sayhello", 9999}};
    host.Call = [&](shared::TBrowserForm* b, const platform::wire::TCall& c) {
        if (c.funcId == 9999) return platform::CallBridge(nullptr, b, c);  // SayHello needs no host
        // Setting result ends the wait in the main loop. The call still falls through to the reply
        // below, which the page ignores.
        if (c.funcId == 1) result = utf::Utf16ToUtf8(c.args.at(0).ToText());
        // 'notes.txt' gives "C:/docs/notes.txt"; a call without arguments gives just "C:/docs/".
        return shared::TJsValue::Text(u"C:/docs/" + (c.args.empty() ? std::u16string() : c.args[0].ToText()));
    };
    platform::TWebKitEngine engine(host);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto form = shared::TBrowserForm::CreateMain(engine, GTK_CONTAINER(window), {});
    // Comes after CreateMain because show_all reaches only the children the window already has.
    gtk_widget_show_all(window);
    form->Navigate("plk://bench/index.html");
    // Monotonic time is in microseconds, so this allows 120,000,000 of them and is unaffected by
    // changes to the system clock.
    gint64 until = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (result.empty() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    // A failed bulk run still counts as a result: the page catches the error and reports its
    // message in place of the figures.
    std::printf("%s\n", result.empty() ? "no result" : result.c_str());
    // The form goes before the window whose container it was created in; the engine, a local,
    // outlives both.
    form.reset();
    gtk_widget_destroy(window);
    return result.empty() ? 1 : 0;
}
