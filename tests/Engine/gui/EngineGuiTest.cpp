// The engine bindings inside the real WebKitGTK engine (run under Xvfb). Pages are served from
// an in-memory site through the "plk" binding; they report back through window.external.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Platform/GtkBrowserForm.h"
#include "Platform/WebKitEngine.h"
#include "Shared/BrowserForm.h"

using namespace pagelark;
using platform::TGtkBrowserForm;
using platform::wire::TValue;

namespace {

// Functions of the test host's window.external. Names are written in mixed case on purpose:
// lookup must fold them like the real table.
enum : int32_t { kEcho = 1, kFail = 2, kFlag = 3, kNothing = 4, kDone = 5, kSlow = 6 };

// Puts the kind letter in front of the value, so a test sees both whether an argument kept its
// type and whether it kept its content. Text is joined by length, not up to a zero character, so
// "t\0ail" comes out whole inside s[...].
std::string Describe(const TValue& v) {
    switch (v.kind) {
        case TValue::Kind::Undefined: return "u";
        case TValue::Kind::Null: return "n";
        case TValue::Kind::Boolean: return v.boolean ? "b1" : "b0";
        case TValue::Kind::Number: {
            char buf[32];
            // %g drops needless zeros: 7.5 gives "d7.5" and 1.0 gives "d1". With its six
            // significant digits the text stays well within 32 bytes.
            snprintf(buf, sizeof buf, "d%g", v.number);
            return buf;
        }
        case TValue::Kind::String: return "s[" + v.text + "]";
        case TValue::Kind::Other: return "o[" + v.text + "]";
        default: return "?";
    }
}

// A web server on the loopback interface answering every request with one HTML page.
class TWebServer {
public:
    // The handler receives this as its data pointer, so the server must stay at one address while
    // the service runs. Connections are handed over by the main loop, which means a page gets its
    // answer only while the test is pumping, as WaitFor does.
    explicit TWebServer(std::string page) : FPage(std::move(page)) {
        FService = g_socket_service_new();
        // The system picks a free port, so test runs side by side do not compete for a fixed one;
        // Url() then builds the address from it.
        FPort = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(FService), nullptr, nullptr);
        g_signal_connect(FService, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer self) -> gboolean {
            auto* server = static_cast<TWebServer*>(self);
            char buf[4096];
            // The request is read but not looked at, since each path gets the same page. Reading
            // it before the close matters: closing a socket with unread input can reset the
            // connection and lose the response.
            g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(c)), buf, sizeof buf, nullptr, nullptr);
            std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(server->FPage.size()) + "\r\n\r\n" + server->FPage;
            g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(c)), response.data(), response.size(),
                                      nullptr, nullptr, nullptr);
            g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
            return TRUE;
        }), this);
        g_socket_service_start(FService);
    }
    // The service is stopped before anything is released, so no new connection reaches the handler
    // with a pointer to a server that is going away. The unref gives back the reference taken in
    // the constructor.
    ~TWebServer() {
        g_socket_service_stop(FService);
        g_socket_listener_close(G_SOCKET_LISTENER(FService));
        g_object_unref(FService);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/page.html"; }

private:
    std::string FPage;
    GSocketService* FService;
    guint16 FPort;
};

class EngineTest : public ::testing::Test {
protected:
    // Looked up at each request, so a test may replace a page after Open and the next Navigate
    // loads the new content.
    std::map<std::string, std::string> site;  // path below plk:// -> content
    std::vector<std::string> results;
    std::vector<std::string> checkedUrls;
    std::vector<std::string> dialogs;  // "kind|caption|message"
    std::vector<std::string> served;
    int closeRequests = 0;
    int forcedCloseMarks = 0;
    bool hideJsErrors = true;
    bool allowCopy = false;
    bool answerDialogs = true;
    int slowMs = 0;
    GtkWidget* window = nullptr;
    std::unique_ptr<shared::TBrowserForm> form;

    // The cast is unchecked: it relies on CreateMain having made a TGtkBrowserForm, and it needs
    // form to be set, so call it only after Open.
    TGtkBrowserForm& Gtk() { return static_cast<TGtkBrowserForm&>(*form); }

    void Start(const std::string& page) {
        Open();
        form->Navigate("plk://" + page);
    }

    // Installs the host and the dialog function first and creates the form afterwards, so the
    // callbacks are in place before a page can load. The callbacks capture the fixture itself and
    // read its fields when they are called; changing slowMs or site later therefore still takes
    // effect.
    void Open() {
        platform::TEngineHost host;
        host.Serve = [this](const std::string& url) -> std::optional<std::string> {
            served.push_back(url);
            std::string path = url.substr(url.find("//") + 2);
            path = path.substr(0, path.find_first_of("?#"));
            auto it = site.find(path);
            // A page sees this as a failed load and not as a 404: the range test expects its fetch
            // to be rejected.
            if (it == site.end()) return std::nullopt;
            return it->second;
        };
        host.Functions = {{"echo", kEcho}, {"fail", kFail}, {"flag", kFlag}, {"nothing", kNothing},
                          {"Done", kDone}, {"slowCall", kSlow}};
        host.Call = [this](shared::TBrowserForm*, const platform::wire::TCall& call) -> TValue {
            switch (call.funcId) {
                case kEcho: {
                    std::string all;
                    // A semicolon follows each argument, the last one too, so a call without
                    // arguments yields an empty string and not a stray separator.
                    for (auto& a : call.args) all += Describe(a) + ";";
                    return TValue::String(all);
                }
                case kFail: return TValue::Error("Unable to create directory");
                case kFlag: return TValue::Number(1);
                // Each report adds one entry, which is what WaitFor counts. A call without
                // arguments still counts, as an empty string.
                case kDone: results.push_back(call.args.empty() ? "" : call.args[0].text); return TValue::Undefined();
                case kSlow: {
                    // Runs the main loop from inside the call, as a modal dialog would, so timers
                    // such as the close question's timeout can fire while the page is still
                    // waiting. The clock counts microseconds: 1500 ms becomes 1,500,000.
                    gint64 until = g_get_monotonic_time() + slowMs * 1000;
                    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
                    return TValue::String("slow done");
                }
                default: return TValue::Undefined();
            }
        };
        host.HandleDownloadableFiles = [this](const std::string& url) {
            checkedUrls.push_back(url);
            // The length test keeps size() - 4 from wrapping round on short addresses; a bare
            // ".zip" does not count as a file.
            return url.size() > 4 && url.compare(url.size() - 4, 4, ".zip") == 0;
        };
        host.HideJavaScriptError = [this] { return hideJsErrors; };
        host.AllowUserCopyText = [this] { return allowCopy; };
        host.MarkForcedClose = [this] { ++forcedCloseMarks; };
        platform::SetEngineHost(std::move(host));
        platform::SetScriptDialogFunction([this](const platform::TScriptDialogRequest& r) {
            // Indexed by the numeric value of r.kind, so the order here must follow that
            // enumeration.
            static const char* kinds[] = {"alert", "confirm", "prompt", "beforeunload", "error"};
            dialogs.push_back(std::string(kinds[int(r.kind)]) + "|" + r.caption + "|" + r.message);
            return platform::TScriptDialogAnswer{answerDialogs, "typed"};
        });

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Engine Test");
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
        shared::TBrowserFormHooks hooks;
        hooks.CloseMainWindow = [this] { ++closeRequests; };
        form = shared::TBrowserForm::CreateMain(GTK_CONTAINER(window), hooks);
        gtk_widget_show_all(window);
    }

    // The form goes before the window that contains it. The dialog function is cleared because it
    // points to this fixture, which is destroyed after the test.
    void TearDown() override {
        form.reset();
        if (window) gtk_widget_destroy(window);
        platform::SetScriptDialogFunction({});
    }

    // Runs the main loop until `count` results have been reported (or the time is up).
    bool WaitFor(size_t count, int seconds = 15) {
        // The cast comes before the multiplication so that long waits do not overflow an int. The
        // loop polls without blocking; a blocking iteration could sleep past the deadline when no
        // event arrives.
        gint64 until = g_get_monotonic_time() + gint64(seconds) * 1000000;
        while (results.size() < count && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
        return results.size() >= count;
    }
    void Pump(int ms) {
        gint64 until = g_get_monotonic_time() + ms * 1000;
        while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    }
    template <typename F>
    bool PumpUntil(F done, int seconds = 10) {
        gint64 until = g_get_monotonic_time() + gint64(seconds) * 1000000;
        while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
        return done();
    }

    // A page that runs `body` (a function body) and reports its JSON result, or the error text.
    static std::string ScriptPage(const std::string& body) {
        // done is called after the try block, so the page reports once whether the body returns or
        // throws. JSON.stringify leaves out members that are undefined, and the expected texts
        // must leave them out too.
        return "<!doctype html><html><meta charset=utf-8><body><p id=t>Some page text</p><script>\n"
               "let out;\ntry { out = JSON.stringify((function(){\n" + body +
               "\n})()); } catch (e) { out = 'threw ' + e.name + ': ' + e.message; }\n"
               "window.external.done(out);\n</script></body></html>";
    }
};

TEST_F(EngineTest, ExternalCallsCarryArgumentsResultsAndErrors) {
    site["site/index.html"] = ScriptPage(R"JS(
        const x = window.external;
        let caught = '';
        try { x.fail('a'); } catch (e) { caught = (e instanceof Error) + ' ' + e.message; }
        let notFn = '';
        try { x.appNoSuchThing(); } catch (e) { notFn = e.name; }
        return {
          args: x.ECHO('t\u0000ail', 7.5, true, null, undefined, {}, 'é'),
          folded: typeof x.EcHo, dotless: typeof x['\u0130cho'], spaced: typeof x['echo '],
          unknown: typeof x.appNoSuchThing, inOp: ('eCHO' in x) + ',' + ('nope' in x),
          flag: x.flag(), nothing: x.nothing(), caught, notFn, after: x.echo(),
        };)JS");
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    // "nothing" is absent because its value is undefined. The name with a trailing space is not
    // found, so lookup folds case but does not trim, and "after" shows that calls still work after
    // two failed ones.
    EXPECT_EQ(results[0],
              R"({"args":"s[t\u0000ail];d7.5;b1;n;u;o[[object Object]];s[é];","folded":"function",)"
              R"("dotless":"undefined","spaced":"undefined","unknown":"undefined","inOp":"true,false","flag":1,)"
              R"("caught":"true Unable to create directory","notFn":"TypeError","after":""})");
}

TEST_F(EngineTest, OnlyPlkDocumentsGetExternal) {
    // A data: frame and a page from a web server (the loopback media server serves plain http)
    // report what they see through postMessage.
    site["site/index.html"] = R"(<!doctype html><script>
        const seen = [];
        addEventListener('message', (e) => {
          seen.push(e.data);
          if (seen.length === 3) window.external.done(seen.sort().join(','));
        });
        const frame = (src) => { const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); };
        addEventListener('load', () => {
          frame('data:text/html,<script>parent.postMessage("data:" + typeof window.external, "*")<\/script>');
          frame('inner.html');
          frame(window.remoteUrl);
        });
        </script><body></body>)";
    // Reads a member of external, so without the object the script would throw, no message would
    // be sent and the test would time out. The other two frames take only typeof window.external,
    // which cannot throw.
    site["site/inner.html"] = R"(<script>parent.postMessage("plk:" + typeof window.external.echo, "*")</script>)";
    TWebServer remote(R"(<script>parent.postMessage("http:" + typeof window.external, "*")</script>)");
    Open();
    // The port is known only once the server exists. The address goes in front of the page, so
    // remoteUrl is set before the load handler uses it.
    site["site/index.html"].insert(0, "<script>window.remoteUrl = '" + remote.Url() + "';</script>");
    form->Navigate("plk://site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "data:undefined,http:undefined,plk:function");
}

TEST_F(EngineTest, RangeRequestsOnThePlkSchemeAnswerPartialContent) {
    std::string big;
    // The content repeats every 26 bytes, so the byte at offset 26 is 'a' again and the inclusive
    // range 26-51 is exactly one alphabet. A range starting at 200000 lies past the 100000 bytes
    // and must give 416.
    for (int i = 0; i < 100000; ++i) big.push_back(char('a' + i % 26));
    site["site/big.bin"] = big;
    site["site/index.html"] = R"(<script>
      (async () => {
        const part = await fetch('big.bin', { headers: { Range: 'bytes=26-51' } });
        const bad = await fetch('big.bin', { headers: { Range: 'bytes=200000-' } });
        const whole = await fetch('big.bin');
        const missing = await fetch('nothing.bin').then((r) => 'status ' + r.status, (e) => 'failed');
        window.external.done([part.status, part.headers.get('Content-Range'), await part.text(),
          bad.status, whole.status, (await whole.text()).length, missing].join('|'));
      })();
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "206|bytes 26-51/100000|abcdefghijklmnopqrstuvwxyz|416|200|100000|failed");
}

// The first case returns true only if it is passed the number 0, so it checks the argument as
// well. A function that returns nothing is a veto, while a missing or throwing function is a
// failure, which callers can tell apart from a refusal.
TEST_F(EngineTest, AskingTheCloseQuestion) {
    struct Case {
        const char* script;
        shared::TCanCloseAnswer expected;
    } cases[] = {
        {"function appCanClose(n) { return n === 0; }", shared::TCanCloseAnswer::Allow},
        {"function appCanClose() { return -1; }", shared::TCanCloseAnswer::Allow},
        {"function appCanClose() { return false; }", shared::TCanCloseAnswer::Veto},
        {"function appCanClose() { return 1; }", shared::TCanCloseAnswer::Veto},
        {"function appCanClose() { }", shared::TCanCloseAnswer::Veto},
        {"", shared::TCanCloseAnswer::Failed},
        {"function appCanClose() { throw new Error('x'); }", shared::TCanCloseAnswer::Failed},
    };
    site["site/index.html"] = "<script>window.external.done('ready')</script>";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    for (const auto& c : cases) {
        // Cleared before navigating, or WaitFor would be satisfied by the previous page's report.
        // The new page reports after defining its function, so the question cannot arrive too
        // early.
        results.clear();
        site["site/index.html"] = std::string("<script>") + c.script + "\nwindow.external.done('ready')</script>";
        form->Navigate("plk://site/index.html");
        ASSERT_TRUE(WaitFor(1));
        EXPECT_EQ(form->QueryCanClose(std::chrono::seconds(5)), c.expected) << c.script;
    }
}

TEST_F(EngineTest, CloseQuestionWaitsForABridgeCallBeyondTheTimeout) {
    // appCanClose makes a call that takes far longer than the timeout (as a dialog would).
    slowMs = 1500;
    site["site/index.html"] =
        "<script>function appCanClose() { return window.external.slowCall() === 'slow done'; }\n"
        "window.external.done('ready')</script>";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    // The call lasts 1500 ms against a limit of 300 ms, yet the answer counts: time spent inside a
    // bridge call must not end the wait.
    EXPECT_EQ(form->QueryCanClose(std::chrono::milliseconds(300)), shared::TCanCloseAnswer::Allow);
    // A page that simply never answers still gives up after the timeout.
    site["site/index.html"] = "<script>function appCanClose() { while (true) {} }\nwindow.external.done('ready')</script>";
    results.clear();
    form->Navigate("plk://site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(form->QueryCanClose(std::chrono::milliseconds(300)), shared::TCanCloseAnswer::Failed);
}

// 5000 percent is shown as factor 10.0, and both 5 and -3 as 0.10, while 150 passes through as
// 1.5. ZoomPercent must return the number asked for, so it cannot be computed back from the view.
TEST_F(EngineTest, ZoomIsClampedForDisplayButRemembersTheRequest) {
    site["site/index.html"] = "<p>zoom</p>";
    Start("site/index.html");
    struct Case { int32_t asked; double shown; } cases[] = {{5000, 10.0}, {5, 0.10}, {150, 1.5}, {-3, 0.10}};
    for (auto c : cases) {
        form->SetZoomPercent(c.asked);
        EXPECT_EQ(form->ZoomPercent(), c.asked);
        EXPECT_NEAR(webkit_web_view_get_zoom_level(Gtk().View()), c.shown, 1e-9);
    }
}

}  // namespace

// GTK goes first and removes the options it knows from argv, leaving the rest to the test library.
// gtk_init ends the program when no display can be opened.
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
