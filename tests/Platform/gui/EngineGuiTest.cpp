// The engine bindings inside the real WebKitGTK engine (run under Xvfb). Pages are served from
// an in-memory site through the "plk" binding; they report back through window.external.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "Platform/GtkBrowserForm.h"
#include "Platform/GtkPrintPreview.h"
#include "Platform/GtkUtils.h"
#include "Platform/WebKitEngine.h"
#include "Shared/BrowserForm.h"
#include "Shared/BrowserJs.h"
#include "Shared/GtkStylesUtils.h"
#include "Shared/StylesUtils.h"
#include "Shared/UrlPaths.h"
#include "Shared/Utf.h"
#include "Support/ServedBytes.h"

using namespace pagelark;
using platform::TGtkBrowserForm;
using shared::TJsValue;

namespace {

// Functions of the test host's window.external. Names are written in mixed case on purpose:
// lookup must fold them like the real table.
enum : int32_t {
    kEcho = 1,
    kFail = 2,
    kFlag = 3,
    kNothing = 4,
    kDone = 5,
    kSlow = 6,
    kWriteFile = 7,
    kPreview = 8,
    kMirror = 9
};

std::string Describe(const TJsValue& v) {
    const std::string text = utf::Utf16ToUtf8(v.TextValue());
    switch (v.Kind()) {
        case TJsValue::TKind::Undefined: return "u";
        case TJsValue::TKind::Null: return "n";
        case TJsValue::TKind::Boolean: return v.NumberValue() != 0 ? "b1" : "b0";
        case TJsValue::TKind::Number: {
            char buf[32];
            snprintf(buf, sizeof buf, "d%g", v.NumberValue());
            return buf;
        }
        case TJsValue::TKind::Text: return "s[" + text + "]";
        case TJsValue::TKind::Other: return "o[" + text + "]";
        default: return "?";
    }
}

// The host's name table for these names, keyed by the product's name rule.
std::vector<std::pair<std::string, int32_t>> NameTable(std::initializer_list<std::pair<const char*, int32_t>> names) {
    std::vector<std::pair<std::string, int32_t>> table;
    for (const auto& [name, id] : names)
        table.emplace_back(utf::Utf16ToUtf8(shared::TBrowserJs::FunctionKey(utf::Utf8ToUtf16(name))), id);
    return table;
}

// A web server on the loopback interface answering every request with one HTML page.
class TWebServer {
public:
    explicit TWebServer(std::string page) : FPage(std::move(page)) {
        FService = g_socket_service_new();
        FPort = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(FService), nullptr, nullptr);
        g_signal_connect(FService, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer self) -> gboolean {
                             auto* server = static_cast<TWebServer*>(self);
                             char buf[4096];
                             g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(c)), buf, sizeof buf, nullptr,
                                                 nullptr);
                             std::string response =
                                 "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(server->FPage.size()) + "\r\n\r\n" + server->FPage;
                             g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(c)), response.data(),
                                                       response.size(), nullptr, nullptr, nullptr);
                             g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
                             return TRUE;
                         }),
                         this);
        g_socket_service_start(FService);
    }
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
    std::map<std::string, std::string> site;  // path below plk:// -> content
    std::vector<std::string> results;
    std::vector<std::string> checkedUrls;
    std::vector<std::string> linkedEntries;  // archive names of the links saved or run
    std::vector<std::string> dialogs;        // "kind|caption|message"
    std::vector<std::string> served;
    std::vector<std::string> temporaries;  // registered through the host
    std::vector<std::string> ranges;       // Range headers received
    int closeRequests = 0;
    int forcedCloseMarks = 0;
    bool hideJsErrors = true;
    bool allowCopy = false;
    bool answerDialogs = true;
    int slowMs = 0;
    bool queryInsideSlowCall = false;
    std::optional<shared::TCanCloseAnswer> insideAnswer;
    GtkWidget* window = nullptr;
    std::unique_ptr<platform::TWebKitEngine> engine;  // outlives the form
    std::unique_ptr<shared::TBrowserForm> form;

    TGtkBrowserForm& Gtk() { return static_cast<TGtkBrowserForm&>(*form); }

    void Start(const std::string& page) {
        Open();
        form->Navigate("plk://" + page);
    }

    void Open() {
        platform::TEngineHost host;
        host.Serve = [this](const shared::THttpRequest& request) {
            const std::string& url = request.Url;
            served.push_back(url);
            if (const std::string* range = shared::FindHeader(request.Headers, "Range")) ranges.push_back(*range);
            std::string path = url.substr(url.find("//") + 2);
            path = path.substr(0, path.find_first_of("?#"));
            auto it = site.find(path);
            return test::ServeBytes(request, it == site.end() ? std::nullopt : std::optional(it->second));
        };
        host.Functions = NameTable({{"echo", kEcho},
                                    {"fail", kFail},
                                    {"flag", kFlag},
                                    {"nothing", kNothing},
                                    {"Done", kDone},
                                    {"slowCall", kSlow},
                                    {"writeFile", kWriteFile},
                                    {"webPreview", kPreview},
                                    {"mirror", kMirror}});
        host.Call = [this](shared::TBrowserForm* browser, const platform::wire::TCall& call) -> TJsValue {
            switch (call.funcId) {
                case kEcho: {
                    std::string all;
                    for (auto& a : call.args) all += Describe(a) + ";";
                    return TJsValue::Text(utf::Utf8ToUtf16(all));
                }
                case kMirror: {  // the texts as they arrived, between a U+FEFF and a lone surrogate
                    std::u16string all = u"\uFEFF";
                    for (size_t i = 0; i < call.args.size(); ++i)
                        all += (i ? u"|" : u"") + (call.args[i].IsText() ? call.args[i].TextValue() : u"-");
                    return TJsValue::Text(all + u'\xDC00');
                }
                case kFail: return TJsValue::Error(u"Unable to create directory");
                case kFlag: return TJsValue::Number(1);
                case kDone:
                    results.push_back(call.args.empty() ? "" : utf::Utf16ToUtf8(call.args[0].TextValue()));
                    return TJsValue::Undefined();
                case kWriteFile: {  // as appWriteFile: the path as it arrived, the text replaces the file
                    const std::string path = utf::Utf16ToUtf8(call.args.at(0).ToText());
                    const std::string text = utf::Utf16ToUtf8(call.args.at(1).ToText());
                    return TJsValue::Number(
                        g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr));
                }
                case kSlow: {
                    if (queryInsideSlowCall) insideAnswer = form->QueryCanClose(std::chrono::seconds(5));
                    gint64 until = g_get_monotonic_time() + slowMs * 1000;
                    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
                    return TJsValue::Text(u"slow done");
                }
                case kPreview:
                    if (browser) browser->PrintPreview();
                    return TJsValue::Undefined();
                default: return TJsValue::Undefined();
            }
        };
        host.SaveOrRunLinkedFile = [this](const std::string& url) {
            checkedUrls.push_back(url);
            // ".zip" and ".exe" entries are saved or run, named as the product names them.
            const std::string entry = utf::Utf16ToUtf8(shared::LinkedEntryPath(utf::Utf8ToUtf16(url)));
            const bool linked = entry.ends_with(".zip") || entry.ends_with(".exe");
            if (linked) linkedEntries.push_back(entry);
            return linked;
        };
        host.HideJavaScriptError = [this] { return hideJsErrors; };
        host.AllowUserCopyText = [this] { return allowCopy; };
        host.MarkForcedClose = [this] { ++forcedCloseMarks; };
        host.RegisterTemporary = [this](const std::string& path) { temporaries.push_back(path); };
        engine = std::make_unique<platform::TWebKitEngine>(std::move(host));
        engine->SetScriptDialogFunction([this](const platform::TScriptDialogRequest& r) {
            static const char* kinds[] = {"alert", "confirm", "prompt", "beforeunload", "error"};
            dialogs.push_back(std::string(kinds[int(r.kind)]) + "|" + r.caption + "|" + r.message);
            return platform::TScriptDialogAnswer{answerDialogs, "typed"};
        });

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Engine Test");
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
        shared::TBrowserFormHooks hooks;
        hooks.CloseMainWindow = [this] { ++closeRequests; };
        form = shared::TBrowserForm::CreateMain(*engine, GTK_CONTAINER(window), hooks);
        gtk_widget_show_all(window);
    }

    void TearDown() override {
        form.reset();
        engine.reset();
        if (window) gtk_widget_destroy(window);
    }

    // Runs the main loop until `count` results have been reported (or the time is up).
    bool WaitFor(size_t count, int seconds = 15) {
        gint64 until = g_get_monotonic_time() + gint64(seconds) * 1000000;
        while (results.size() < count && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
        return results.size() >= count;
    }
    template <typename F>
    bool PumpUntil(F done, int seconds = 10) {
        gint64 until = g_get_monotonic_time() + gint64(seconds) * 1000000;
        while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
        return done();
    }
    // Runs a script in `view` and waits for its answer. The web process handles the view's
    // messages in order, so whatever it was asked or sent before (a load event, a script
    // evaluation, a close) has been handled here by the time this returns true.
    bool RoundTrip(WebKitWebView* view) {
        auto answered = std::make_shared<bool>(false);
        webkit_web_view_evaluate_javascript(
            view, "0", -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
                GError* error = nullptr;
                platform::GObjectPtr<JSCValue> value(
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
                g_clear_error(&error);
                **flag = true;
            },
            new std::shared_ptr<bool>(answered));
        return PumpUntil([&] { return *answered; });
    }
    // Waits until the main loop has run every source that was ready before this call (same
    // priority sources run in the order they were added).
    bool RunQueued() {
        bool ran = false;
        const guint source = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer p) -> gboolean {
                *static_cast<bool*>(p) = true;
                return G_SOURCE_REMOVE;
            },
            &ran, nullptr);
        if (PumpUntil([&] { return ran; })) return true;
        g_source_remove(source);  // it must not write here later
        return false;
    }

    // A page that runs `body` (a function body) and reports its JSON result, or the error text.
    static std::string ScriptPage(const std::string& body) {
        return "<!doctype html><html><meta charset=utf-8><body><p id=t>Some page text</p><script>\n"
               "let out;\ntry { out = JSON.stringify((function(){\n" +
               body +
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
    EXPECT_EQ(results[0],
              R"({"args":"s[t\u0000ail];d7.5;b1;n;u;o[[object Object]];s[é];","folded":"function",)"
              R"("dotless":"undefined","spaced":"undefined","unknown":"undefined","inOp":"true,false","flag":1,)"
              R"("caught":"true Unable to create directory","notFn":"TypeError","after":""})");
}

// Scripts found early by the engine's look-ahead are used when the parser reaches them, not
// fetched from the archive a second time.
TEST_F(EngineTest, EachResourceOfAPageIsServedOnce) {
    std::string page = "<!doctype html><html><head><meta charset=utf-8>";
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        site["site/c" + n + ".css"] = ".c" + n + " { margin: " + n + "px; }";
        page += "<link rel=stylesheet href='c" + n + ".css'>";
    }
    page += "</head><body>";
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        site["site/s" + n + ".js"] = "var v" + n + " = " + n + ";\n" + std::string(2000, ' ');
        page += "<p>" + std::string(200, 'x') + "</p><script src='s" + n + ".js'></script>";
    }
    page += "<script>window.external.done(String(v19));</script></body></html>";
    site["site/index.html"] = page;
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "19");
    std::map<std::string, int> counts;
    for (const auto& url : served) ++counts[url];
    EXPECT_EQ(counts.size(), 31u);
    for (const auto& [url, count] : counts) EXPECT_EQ(count, 1) << url;
}

// Going back loads the page afresh: pages left are not kept alive for the back button.
TEST_F(EngineTest, GoingBackLoadsThePageAgain) {
    site["site/a.html"] =
        "<!doctype html><body><script>\n"
        "window.addEventListener('pageshow', (e) => {\n"
        "  window.external.done('a ' + e.persisted);\n"
        "  if (!sessionStorage.getItem('left')) {\n"
        "    sessionStorage.setItem('left', '1');\n"
        "    setTimeout(() => { location.href = 'b.html'; }, 0);\n"
        "  }\n"
        "});\n</script></body>";
    site["site/b.html"] =
        "<!doctype html><body><script>\n"
        "window.external.done('b');\n"
        "setTimeout(() => history.back(), 0);\n</script></body>";
    Start("site/a.html");
    ASSERT_TRUE(WaitFor(3));
    EXPECT_EQ(results, (std::vector<std::string>{"a false", "b", "a false"}));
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
    site["site/inner.html"] = R"(<script>parent.postMessage("plk:" + typeof window.external.echo, "*")</script>)";
    TWebServer remote(R"(<script>parent.postMessage("http:" + typeof window.external, "*")</script>)");
    Open();
    site["site/index.html"].insert(0, "<script>window.remoteUrl = '" + remote.Url() + "';</script>");
    form->Navigate("plk://site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "data:undefined,http:undefined,plk:function");
}

// Text reaches the host whole: a lone surrogate (what slice() through an emoji gives) arrives
// as U+FFFD instead of ending the text, so a path built with one names a file of its own.
TEST_F(EngineTest, LoneSurrogatesReachTheHostAsReplacementCharacters) {
    char tmpl[] = "/tmp/pagelark-surrogate-XXXXXX";
    ASSERT_TRUE(g_mkdtemp(tmpl));
    const std::string dir = tmpl;
    ASSERT_TRUE(g_file_set_contents((dir + "/keep.txt").c_str(), "old", -1, nullptr));
    site["site/index.html"] = ScriptPage(R"JS(
        const x = window.external, p = window.dir + '/keep.txt';
        x.writeFile(p + '\uDC00' + '.bak', 'new' + '\uD83D');
        return x.echo('a\uDC00b', '\uD83D', 'x\uD83D\uDE00y\u0000tail', 'zzz\uD800', 'e\u0301\u00e9');)JS");
    site["site/index.html"].insert(0, "<script>window.dir = '" + dir + "';</script>");
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "\"s[a\uFFFDb];s[\uFFFD];s[x\U0001F600y\\u0000tail];s[zzz\uFFFD];s[e\u0301\u00e9];\"");
    gchar* kept = nullptr;
    ASSERT_TRUE(g_file_get_contents((dir + "/keep.txt").c_str(), &kept, nullptr, nullptr));
    EXPECT_STREQ(kept, "old");
    g_free(kept);
    gchar* written = nullptr;
    ASSERT_TRUE(g_file_get_contents((dir + "/keep.txt\uFFFD.bak").c_str(), &written, nullptr, nullptr));
    EXPECT_STREQ(written, "new\uFFFD");
    g_free(written);
    g_unlink((dir + "/keep.txt").c_str());
    g_unlink((dir + "/keep.txt\uFFFD.bak").c_str());
    g_rmdir(dir.c_str());
}

// Texts of any length cross both ways whole: a lone surrogate becomes U+FFFD, U+0000 and a
// leading U+FEFF stay; several texts in one call keep their order, also when converting an
// object argument makes a call of its own in between.
TEST_F(EngineTest, TextsCrossWholeBothWays) {
    site["site/index.html"] = ScriptPage(R"JS(
        const x = window.external;
        const long = 'ab\u0000\uD800c\uD83D\uDE00\u00e9\u4e2d'.repeat(40000);
        const ascii = 'z'.repeat(300000);
        const inner = { toString() { return x.mirror(ascii + '!'); } };
        const cases = [['a\u0000b\uD83D', '\u00e9\u4e2d\uD83D\uDE00'], [long], [ascii, '', 7, long],
                       [''], [inner, long, ascii]];
        return cases.map((c) => {
          const want = '\uFEFF' + c.map((v) => typeof v === 'string' ? v.toWellFormed() : '-').join('|') + '\uFFFD';
          const got = x.mirror(...c);
          if (got === want) return 'ok';
          let i = 0;
          while (got[i] === want[i]) i++;
          return `length ${got.length} of ${want.length}, first difference at ${i}`;
        });)JS");
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1, 60));
    EXPECT_EQ(results[0], R"(["ok","ok","ok","ok","ok"])");
}

// window.external needs a "plk:" document inside a "plk:" top document, and no sandbox: a
// sandboxed "plk:" frame has none, nor has a "plk:" frame inside a remote page; and the UI
// process refuses a call made for a view that does not show a "plk:" page.
TEST_F(EngineTest, ExternalNeedsAPlkTopDocumentAndNoSandbox) {
    site["site/index.html"] = R"(<!doctype html><script>
        const seen = [];
        addEventListener('message', (e) => {
          seen.push(e.data);
          if (seen.length === 2) window.external.done(seen.sort().join(','));
        });
        addEventListener('load', () => {
          const f = document.createElement('iframe');
          f.sandbox = 'allow-scripts';
          f.src = 'inner.html?sandboxed';
          document.body.appendChild(f);
          const g = document.createElement('iframe');
          g.src = 'inner.html?plain';
          document.body.appendChild(g);
        });
        </script><body></body>)";
    site["site/inner.html"] =
        R"(<script>parent.postMessage(location.search.slice(1) + ':' + typeof window.external, '*')</script>)";
    Open();
    form->Navigate("plk://site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "plain:object,sandboxed:undefined");

    // A top page not from "plk:" with a "plk:" frame: the frame reports into the page's title
    // (or, should the engine refuse to load it, the page says so after a while; a refused frame
    // fires no load event).
    char* remote = g_uri_escape_string(R"HTML(<!doctype html><title>start</title><script>
        addEventListener('message', (e) => { document.title = 'got ' + e.data; });
        setTimeout(() => { if (document.title === 'start') document.title = 'not loaded'; }, 2000);
        </script><iframe src="plk://site/inner.html?inRemote"></iframe>)HTML",
                                       nullptr, false);
    form->Navigate(std::string("data:text/html,") + remote);
    g_free(remote);
    WebKitWebView* view = Gtk().View();
    auto title = [&] {
        const char* t = webkit_web_view_get_title(view);
        return std::string(t ? t : "");
    };
    ASSERT_TRUE(PumpUntil([&] { return title() == "got inRemote:undefined" || title() == "not loaded"; }, 20))
        << title();

    // A call sent for this view while it shows the remote page is refused by the UI process.
    auto& bridge = engine->Bridge();
    const uint64_t page = webkit_web_view_get_page_id(view);
    auto callFromOutside = [&] {
        std::optional<std::string> reply;
        std::atomic<bool> finished = false;
        std::thread client([&] {
            int fd = platform::wire::BridgeConnect(bridge.SocketPath(), bridge.Token());
            platform::wire::TCallWriter call(page, kEcho, 1);
            call.Text("x");
            if (fd >= 0 && platform::wire::WriteFrame(fd, call.Body())) reply = platform::wire::ReadFrame(fd);
            if (fd >= 0) close(fd);
            finished = true;
        });
        PumpUntil([&] { return finished.load(); }, 20);
        client.join();
        auto v = reply ? platform::wire::ReadReply(*reply) : std::nullopt;
        return v ? (v->kind == TJsValue::TKind::Error ? std::string("error") : "answer " + std::string(v->text))
                 : std::string("none");
    };
    EXPECT_EQ(callFromOutside(), "error");
    // The same call for the view once it shows a "plk:" page again is answered.
    form->Navigate("plk://site/index.html");
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(callFromOutside(), "answer s[x];");
}

TEST_F(EngineTest, RangeRequestsOnThePlkSchemeAnswerPartialContent) {
    std::string big;
    for (int i = 0; i < 100000; ++i) big.push_back(char('a' + i % 26));
    site["site/big.bin"] = big;
    site["site/index.html"] = R"(<script>
      (async () => {
        const part = await fetch('big.bin', { headers: { Range: 'bytes=26-51' } });
        const bad = await fetch('big.bin', { headers: { Range: 'bytes=200000-' } });
        const whole = await fetch('big.bin');
        const head = await fetch('big.bin', { method: 'HEAD' });
        window.external.done([part.status, part.headers.get('Content-Range'), await part.text(),
          bad.status, bad.headers.get('Content-Range'), whole.status, (await whole.text()).length,
          head.status, (await head.text()).length].join('|'));
      })();
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "206|bytes 26-51/100000|abcdefghijklmnopqrstuvwxyz|416|bytes */100000|200|100000|200|0");
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=26-51", "bytes=200000-"}));
}

TEST_F(EngineTest, ResponsesCarryTheirTypeAndStatus) {
    site["site/lib.js"] = "export const answer = 42;";
    site["site/app.mjs"] = "import { answer } from './lib.js'; window.fromModule = answer;";
    site["site/data.json"] = R"({"a": 1})";
    site["site/pic.svg"] = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";
    site["site/add.wasm"] = std::string(  // (func (export "add") (param i32 i32) (result i32) ...)
        "\0asm\1\0\0\0\1\7\1\x60\2\x7f\x7f\1\x7f\3\2\1\0\7\7\1\3add\0\0\n\x09\1\7\0\x20\0\x20\1\x6a\x0b", 41);
    site["site/index.html"] = R"(<script type="module" src="app.mjs"></script><script type="module">
      (async () => {
        const type = async (name) => { const r = await fetch(name); await r.arrayBuffer(); return r.headers.get('content-type'); };
        const { instance } = await WebAssembly.instantiateStreaming(fetch('add.wasm'));
        const missing = await fetch('missing.json').then((r) => r.status + ' ' + r.ok, (e) => 'rejected');
        window.external.done([window.fromModule, await type('data.json'), await type('pic.svg'), await type('add.wasm'),
          await type('index.html'), instance.exports.add(2, 3), missing].join('|'));
      })().catch((e) => window.external.done('threw ' + e));
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "42|application/json|image/svg+xml|application/wasm|text/html|5|404 false");
}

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
    EXPECT_EQ(form->QueryCanClose(std::chrono::milliseconds(300)), shared::TCanCloseAnswer::Allow);
    // A close asked for while the page waits in one of its own calls is answered at once as
    // busy: the page could not run appCanClose before that call returns.
    queryInsideSlowCall = true;
    slowMs = 0;
    webkit_web_view_evaluate_javascript(Gtk().View(), "window.external.slowCall()", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return insideAnswer.has_value(); }));
    EXPECT_EQ(*insideAnswer, shared::TCanCloseAnswer::Busy);
    // A page that simply never answers still gives up after the timeout.
    site["site/index.html"] =
        "<script>function appCanClose() { while (true) {} }\nwindow.external.done('ready')</script>";
    results.clear();
    form->Navigate("plk://site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(form->QueryCanClose(std::chrono::milliseconds(300)), shared::TCanCloseAnswer::Failed);
}

TEST_F(EngineTest, ZoomIsClampedForDisplayButRemembersTheRequest) {
    site["site/index.html"] = "<p>zoom</p>";
    Start("site/index.html");
    struct Case {
        int32_t asked;
        double shown;
    } cases[] = {{5000, 10.0}, {5, 0.10}, {150, 1.5}, {-3, 0.10}};
    for (auto c : cases) {
        form->SetZoomPercent(c.asked);
        EXPECT_EQ(form->ZoomPercent(), c.asked);
        EXPECT_NEAR(webkit_web_view_get_zoom_level(Gtk().View()), c.shown, 1e-9);
    }
}

TEST_F(EngineTest, PopupsTakeTheirGeometryAndTheMainCaption) {
    site["site/index.html"] = R"(<script>
        window.open('pop.html?1', '', 'left=50,top=40,width=300,height=200,resizable=no');
        window.open('pop.html?2');
        window.external.done('opened');
    </script>)";
    site["site/pop.html"] =
        "<title>Page title</title><script>window.external.done('popup ' + location.search)</script>";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(3));
    ASSERT_TRUE(PumpUntil([&] { return Gtk().PopupCount() == 2; }));
    auto geometry = [](TGtkBrowserForm* f) {
        int x, y, w, h;
        gtk_window_get_position(f->Window(), &x, &y);
        gtk_window_get_size(f->Window(), &w, &h);
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h) +
               (gtk_window_get_resizable(f->Window()) ? " resizable" : " fixed");
    };
    // The windows reach their place and size once the X server has handled them.
    PumpUntil([&] {
        return geometry(Gtk().Popup(0)) == "50,40 300x200 fixed" && geometry(Gtk().Popup(1)) == "0,0 411x302 resizable";
    });
    EXPECT_EQ(geometry(Gtk().Popup(0)), "50,40 300x200 fixed");
    EXPECT_EQ(geometry(Gtk().Popup(1)), "0,0 411x302 resizable");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_STREQ(gtk_window_get_title(Gtk().Popup(i)->Window()), "Engine Test");
        EXPECT_TRUE(Gtk().Popup(i)->OpenedByScript());
    }
}

TEST_F(EngineTest, PopupsFollowTheirPagesMovesAndResizes) {
    site["site/index.html"] = "<script>window.open('pop.html', '', 'left=10,top=20,width=300,height=200')</script>";
    // Each step waits for the host to say the window got there before the next one runs.
    site["site/pop.html"] = R"(<script>
        const steps = [() => moveTo(120, 90), () => resizeTo(350, 260), () => moveBy(5, -10), () => resizeBy(-50, 40)];
        window.step = (i) => { steps[i](); window.external.done('step ' + i); };
        step(0);
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(PumpUntil([&] { return Gtk().PopupCount() == 1; }));
    auto geometry = [&] {
        int x, y, w, h;
        gtk_window_get_position(Gtk().Popup(0)->Window(), &x, &y);
        gtk_window_get_size(Gtk().Popup(0)->Window(), &w, &h);
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    };
    const char* expected[] = {"120,90 300x200", "120,90 350x260", "125,80 350x260", "125,80 300x300"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(WaitFor(size_t(i) + 1)) << "step " << i;
        EXPECT_TRUE(PumpUntil([&] { return geometry() == expected[i]; }, 5)) << "step " << i << ": " << geometry();
        if (i < 3)
            webkit_web_view_evaluate_javascript(Gtk().Popup(0)->View(), ("step(" + std::to_string(i + 1) + ")").c_str(),
                                                -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

TEST_F(EngineTest, TheFirstPageLoadedIsReportedWhenItsLoadHasEnded) {
    site["site/index.html"] = "<body style='background:#123456'>Loaded</body>";
    Start("site/index.html");
    int calls = 0;
    bool loadingWhenCalled = true;
    auto background = [&] {
        GdkRGBA c{};
        webkit_web_view_get_background_color(Gtk().View(), &c);
        char text[32];
        snprintf(text, sizeof text, "#%02x%02x%02x/%g", int(std::lround(c.red * 255)), int(std::lround(c.green * 255)),
                 int(std::lround(c.blue * 255)), c.alpha);
        return std::string(text);
    };
    std::string backgroundWhenCalled;
    form->WhenFirstPageLoaded(
        [&] {
            loadingWhenCalled = webkit_web_view_is_loading(Gtk().View());
            backgroundWhenCalled = background();
            ++calls;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(PumpUntil([&] { return calls == 1; }));
    EXPECT_FALSE(loadingWhenCalled);
    // Whatever the engine has not painted yet shows the page's colour.
    EXPECT_EQ(backgroundWhenCalled, "#123456/1");
    EXPECT_TRUE(form->HasDocument());
    form->WhenFirstPageLoaded([&] { ++calls; }, std::chrono::seconds(30));  // already over: right away
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(RoundTrip(Gtk().View()));  // nothing the page sent calls it again
    EXPECT_EQ(calls, 2);
    // The next page, which sets no colour, gets the engine's white back.
    site["site/next.html"] = "<body>Next</body>";
    form->Navigate("plk://site/next.html");
    EXPECT_TRUE(PumpUntil([&] { return background() == "#ffffff/1"; })) << background();
}

TEST_F(EngineTest, TheFirstPageLoadedIsReportedAfterTheBoundWhenNothingLoads) {
    Open();
    int calls = 0;
    form->WhenFirstPageLoaded([&] { ++calls; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(PumpUntil([&] { return calls == 1; }, 5));
    site["site/index.html"] = "Loaded";
    form->Navigate("plk://site/index.html");
    EXPECT_TRUE(PumpUntil([&] { return !webkit_web_view_is_loading(Gtk().View()) && form->HasDocument(); }));
    // Anything the end of that load started in the page has answered by then.
    ASSERT_TRUE(RoundTrip(Gtk().View()));
    EXPECT_EQ(calls, 1);
}

// The page's form controls under every built-in style: an unticked checkbox or radio button
// must not look like a ticked one.
TEST_F(EngineTest, EveryStyleKeepsUntickedControlsVisiblyUnticked) {
    shared::TGtkStyleEngine styles;
    site["site/index.html"] = R"(<style>
        body { margin: 0; background: #fff; }
        input { position: absolute; top: 10px; width: 40px; height: 40px; margin: 0; }
        </style>
        <input type=checkbox style='left:10px'><input type=checkbox checked style='left:70px'>
        <input type=radio name=r style='left:130px'><input type=radio name=r checked style='left:190px'>
        <script>requestAnimationFrame(() => requestAnimationFrame(() => window.external.done('painted')))</script>)";
    Open();
    // The difference, 0..255, between two 40x40 squares of a snapshot, averaged over their
    // inner part (the mark), each channel counted.
    auto difference = [](cairo_surface_t* s, int ax, int bx) {
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        double sum = 0;
        int n = 0;
        for (int y = 18; y < 42; ++y)
            for (int x = 8; x < 32; ++x)
                for (int c = 0; c < 3; ++c, ++n)
                    sum +=
                        std::abs(int(data[y * stride + (ax + x) * 4 + c]) - int(data[y * stride + (bx + x) * 4 + c]));
        return sum / n;
    };
    std::vector<std::string> names{std::string(shared::kSystemStyleName)};
    for (auto& style : shared::TStylesUtils::Styles()) names.emplace_back(style.Name);
    for (auto& name : names) {
        shared::TStylesUtils::TrySetStyle(styles, name, false);
        results.clear();
        form->Navigate("plk://site/index.html");
        ASSERT_TRUE(WaitFor(1)) << name;
        cairo_surface_t* shot = nullptr;
        webkit_web_view_get_snapshot(
            Gtk().View(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* view, GAsyncResult* res, gpointer out) {
                *static_cast<cairo_surface_t**>(out) =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
            },
            &shot);
        ASSERT_TRUE(PumpUntil([&] { return shot != nullptr; })) << name;
        cairo_surface_flush(shot);
        // An unticked control keeps the page's ground inside (blank page at x=300); a ticked
        // one is clearly another picture.
        const int kBlank = 300;
        EXPECT_LT(difference(shot, 10, kBlank), 40) << name << ": unticked checkbox is filled";
        EXPECT_LT(difference(shot, 130, kBlank), 40) << name << ": unselected radio button is filled";
        EXPECT_GT(difference(shot, 10, 70), 30) << name << ": checkbox";
        EXPECT_GT(difference(shot, 130, 190), 30) << name << ": radio button";
        if (g_getenv("PAGELARK_SAVE_SHOTS")) cairo_surface_write_to_png(shot, ("/tmp/style-" + name + ".png").c_str());
        cairo_surface_destroy(shot);
    }
}

TEST_F(EngineTest, TheFindDialogClosesOnEscape) {
    site["site/index.html"] = "<p>Some page text</p>";
    Start("site/index.html");
    ASSERT_TRUE(PumpUntil([&] { return form->HasDocument(); }));
    form->ShowFindDialog();
    GtkWidget* dialog = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Find") == 0) dialog = GTK_WIDGET(l->data);
    g_list_free(tops);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(dialog); }));
    // Escape goes to the search entry, which has the focus when the dialog opens.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    ASSERT_TRUE(focus && GTK_IS_SEARCH_ENTRY(focus));
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    key->key.keyval = GDK_KEY_Escape;
    key->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_Escape, &keys,
                                          &count) &&
        count > 0)
        key->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    gtk_main_do_event(key);
    gdk_event_free(key);
    EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(dialog); }, 5));
}

TEST_F(EngineTest, ClosingByScript) {
    // A popup opened by script closes itself only, once; a window opened by a link and the
    // main page ask the main window instead.
    site["site/index.html"] = R"(<a id=l href="linked.html" target="_blank">x</a><script>
        const w = window.open('scripted.html');
        addEventListener('message', (e) => {
          if (e.data === 'scripted') { w.close(); w.close(); setTimeout(() => document.getElementById('l').click(), 300); }
        });
        window.external.done('main');
    </script>)";
    site["site/scripted.html"] = "<script>opener.postMessage('scripted', '*')</script>";
    site["site/linked.html"] = "<script>window.external.done('linked'); setTimeout(() => window.close(), 100)</script>";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(2));
    ASSERT_TRUE(PumpUntil([&] { return closeRequests == 1; }));
    // The scripted popup went before the link was clicked; a linked popup wrongly closing
    // itself would be taken away by what is queued now.
    ASSERT_TRUE(PumpUntil([&] { return Gtk().PopupCount() <= 1; }));
    ASSERT_TRUE(RunQueued());
    EXPECT_EQ(Gtk().PopupCount(), 1u);  // the scripted popup is gone, the linked one stays
    EXPECT_FALSE(Gtk().Popup(0)->OpenedByScript());
    EXPECT_EQ(forcedCloseMarks, 1);
    webkit_web_view_evaluate_javascript(Gtk().View(), "window.close()", -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    EXPECT_TRUE(PumpUntil([&] { return closeRequests == 2; }));
    EXPECT_EQ(forcedCloseMarks, 2);
}

TEST_F(EngineTest, LinkedFilesAreCheckedBeforeEveryNavigation) {
    // The host saves ".zip" files instead of showing them: links, frames, new windows and
    // window.open are all cancelled, and the page stays where it is.
    site["site/index.html"] = R"(<a id=a href="a.zip">a</a><a id=d href="d.zip" target="_blank">d</a><script>
        addEventListener('load', () => {
          document.getElementById('a').click();
          document.getElementById('d').click();
          const f = document.createElement('iframe'); f.src = 'b.zip'; document.body.appendChild(f);
          window.opened = window.open('c.zip');
          window.external.done('asked');
        });
    </script>)";
    site["site/a.zip"] = site["site/b.zip"] = site["site/c.zip"] = site["site/d.zip"] = "PK";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    auto checked = [&](const std::string& url) {
        return std::find(checkedUrls.begin(), checkedUrls.end(), url) != checkedUrls.end();
    };
    EXPECT_TRUE(PumpUntil([&] {
        return checked("plk://site/a.zip") && checked("plk://site/b.zip") && checked("plk://site/c.zip") &&
               checked("plk://site/d.zip");
    }));
    // A navigation let through would be loading now, and would leave a page without `opened`.
    ASSERT_TRUE(RoundTrip(Gtk().View()));
    ASSERT_TRUE(PumpUntil([&] { return !webkit_web_view_is_loading(Gtk().View()); }));
    form->RunScript("window.external.done('still here, open gave ' + window.opened)");
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(results[1], "still here, open gave null");
    for (const char* name : {"a", "b", "c", "d"}) {
        std::string url = std::string("plk://site/") + name + ".zip";
        EXPECT_TRUE(checked(url)) << url;
        EXPECT_EQ(std::find(served.begin(), served.end(), url), served.end()) << url;
    }
    EXPECT_EQ(checkedUrls.front(), "plk://site/index.html");  // the first navigation is checked too
    EXPECT_EQ(Gtk().PopupCount(), 0u);
}

TEST_F(EngineTest, ScriptDialogsCarryTheApplicationCaption) {
    site["site/index.html"] = R"(<script>
        alert('hello');
        const c = confirm('sure?');
        const p = prompt('name?', 'def');
        window.external.done(c + ' ' + p);
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "true typed");
    EXPECT_EQ(dialogs, (std::vector<std::string>{"alert|Engine Test|hello", "confirm|Engine Test|sure?",
                                                 "prompt|Engine Test|name?"}));
}

TEST_F(EngineTest, ScriptErrorsAreHiddenByDefault) {
    site["site/index.html"] = "<script>undefinedFunction();</script><script>window.external.done('ran');</script>";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    // An error report would have been sent before the answer to this.
    ASSERT_TRUE(RoundTrip(Gtk().View()));
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(EngineTest, ShownScriptErrorsAskWhetherToKeepRunningScripts) {
    hideJsErrors = false;
    answerDialogs = false;  // the user answers No
    site["site/index.html"] = R"(<script>
        window.external.done('before');
        setTimeout(() => window.external.done('after'), 1500);
        setTimeout(() => undefinedFunction(), 100);
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs[0].substr(0, dialogs[0].find('\n')),
              "error|Engine Test|An error has occurred in the script on this page.");
    EXPECT_NE(dialogs[0].find("undefinedFunction"), std::string::npos);
    EXPECT_NE(dialogs[0].find("Do you want to continue running scripts on this page?"), std::string::npos);
    // The page's scripts were stopped. A script that does not run sends nothing to wait for, so
    // this outwaits the page's 1.5 s timer with room to spare.
    EXPECT_FALSE(WaitFor(2, 3));
    EXPECT_TRUE(Gtk().ScriptsStopped());
}

TEST_F(EngineTest, TextSelectionFollowsTheSetting) {
    for (bool allow : {false, true}) {
        allowCopy = allow;
        results.clear();
        site["site/index.html"] = R"(<p id=p>text</p><input id=i><script>
            window.external.done(getComputedStyle(document.getElementById('p')).webkitUserSelect + ' ' +
                                 getComputedStyle(document.getElementById('i')).webkitUserSelect);
        </script>)";
        Start("site/index.html");
        ASSERT_TRUE(WaitFor(1));
        EXPECT_EQ(results[0], allow ? "text text" : "none text");
        TearDown();
        form.reset();
        window = nullptr;
    }
}

TEST_F(EngineTest, CtrlYNeverReachesThePage) {
    site["site/index.html"] = R"(<script>
        const keys = [];
        addEventListener('keydown', (e) => { keys.push((e.ctrlKey ? 'C-' : '') + e.key); if (e.key === 'q') window.external.done(keys.join(',')); });
        window.external.done('ready');
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    gtk_widget_grab_focus(form->Widget());
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_is_focus(form->Widget()); }));
    ASSERT_TRUE(RoundTrip(Gtk().View()));  // the page has heard of the focus before the keys come
    GtkWidget* view = form->Widget();
    auto press = [&](guint keyval, GdkModifierType state) {
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* e = gdk_event_new(type);
            e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
            e->key.send_event = TRUE;
            e->key.time = GDK_CURRENT_TIME;
            e->key.keyval = keyval;
            e->key.state = state;
            GdkKeymapKey* keys = nullptr;
            gint n = 0;
            if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                                  &n) &&
                n > 0)
                e->key.hardware_keycode = keys[0].keycode;
            g_free(keys);
            gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
            gtk_main_do_event(e);
            gdk_event_free(e);
        }
    };
    (void)view;
    press(GDK_KEY_u, GDK_CONTROL_MASK);
    press(GDK_KEY_y, GDK_CONTROL_MASK);
    press(GDK_KEY_y, GdkModifierType(0));
    press(GDK_KEY_q, GdkModifierType(0));
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(results[1], "C-u,y,q");
}

// A 3-second mono 8 kHz 16-bit sine tone.
std::string ToneWav() {
    const uint32_t rate = 8000, samples = rate * 3, dataSize = samples * 2;
    std::string w = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(char(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        w.push_back(char(v));
        w.push_back(char(v >> 8));
    };
    u32(36 + dataSize);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    w += "data";
    u32(dataSize);
    for (uint32_t i = 0; i < samples; ++i) u16(uint16_t(int16_t(8000 * std::sin(i * 2 * M_PI * 440 / rate))));
    return w;
}

TEST_F(EngineTest, MediaFromTheArchivePlaysAndSeeks) {
    site["site/media/tone.wav"] = ToneWav();
    site["site/index.html"] = R"(<audio id=a src="media/tone.wav" preload=auto></audio><script>
        const report = (what) => window.external.done(what);
        const a = document.getElementById('a');
        a.addEventListener('error', () => report('error ' + (a.error && a.error.code)));
        a.addEventListener('loadedmetadata', () => {
          report('duration ' + a.duration.toFixed(1) + ' from ' + a.currentSrc.split('/')[2].split(':')[0]);
          a.currentTime = 1.5;
        }, { once: true });
        a.addEventListener('seeked', () => {
          report('seeked to ' + a.currentTime.toFixed(1));
          const played = () => { if (a.currentTime > 1.8) { a.removeEventListener('timeupdate', played); a.pause(); report('played'); } };
          a.addEventListener('timeupdate', played);
          a.play().catch((e) => report('play refused ' + e.name));
          // A source set from script is rewritten as well.
          const b = new Audio();
          b.addEventListener('loadedmetadata', () => report('script source ' + b.duration.toFixed(1)));
          b.addEventListener('error', () => report('script source error'));
          b.src = 'media/tone.wav';
        }, { once: true });
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(4, 20));
    std::sort(results.begin() + 2, results.end());  // playing and the second element race
    EXPECT_EQ(results, (std::vector<std::string>{"duration 3.0 from 127.0.0.1", "seeked to 1.5", "played",
                                                 "script source 3.0"}));
}

// The media server answers media under its secret address, and never the settings entry, which
// may hold the password: the address is all any loader needs, whatever its origin.
TEST_F(EngineTest, MediaServerNeverAnswersTheSettingsEntry) {
    site["pl-config"] = "[Pagelark]\nAppPassword=secret\n";
    site["site/media/tone.wav"] = ToneWav();
    site["site/index.html"] = R"(<audio id=a src="media/tone.wav" preload=auto></audio><script>
        const a = document.getElementById('a');
        a.addEventListener('loadedmetadata', () => window.external.done(a.currentSrc), { once: true });
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1, 20));
    const std::string source = results[0];  // http://127.0.0.1:PORT/SECRET/site/media/tone.wav
    ASSERT_TRUE(source.starts_with("http://127.0.0.1:")) << source;
    const size_t portAt = std::strlen("http://127.0.0.1:"), pathAt = source.find('/', portAt);
    const int port = std::stoi(source.substr(portAt, pathAt - portAt));
    const std::string secret = source.substr(pathAt, source.find('/', pathAt + 1) + 1 - pathAt);  // "/SECRET/"

    // The server reads the archive on the main loop: the client runs beside it.
    const auto statusLine = [&](const std::string& path) {
        std::atomic<bool> done = false;
        std::string reply;
        std::thread client([&] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                const std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                         "\r\nRange: bytes=0-3\r\n\r\n";
                if (write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
                    char buffer[256];
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n > 0) reply.assign(buffer, static_cast<size_t>(n));
                }
            }
            close(fd);
            done = true;
        });
        const bool answered = PumpUntil([&] { return done.load(); }, 20);
        client.join();
        EXPECT_TRUE(answered);
        return reply.substr(0, reply.find("\r\n"));
    };
    EXPECT_EQ(statusLine(secret + "site/media/tone.wav"), "HTTP/1.1 206 Partial Content");
    for (const char* settings : {"pl-config", "PL-Config", "pl%2Dconfig", "/pl-config?x=1", "pl-config#x"})
        EXPECT_EQ(statusLine(secret + settings), "HTTP/1.1 404 Not Found") << settings;
}

TEST_F(EngineTest, EngineFilesStayPrivateAndGoAway) {
    Open();
    std::string folder = engine->PrivateFolder();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/libpagelarkwebext.so").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string name = "/pagelark/test_EngineGui";
    EXPECT_EQ(engine->DataFolder(), g_get_user_data_dir() + name);
    EXPECT_EQ(engine->CacheFolder(), g_get_user_cache_dir() + name);
    form.reset();
    engine.reset();
    EXPECT_FALSE(g_file_test(folder.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(EngineTest, APopupClosedDuringItsOwnDialogGoesAwayAfterwards) {
    site["site/index.html"] = "<script>window.open('pop.html'); window.external.done('main');</script>";
    site["site/pop.html"] = "<script>alert('from popup'); window.external.done('after alert');</script>";
    Start("site/index.html");  // nothing has run yet: the dialog function below sees every dialog
    engine->SetScriptDialogFunction([this](const platform::TScriptDialogRequest& r) {
        dialogs.push_back(r.message);
        gtk_window_close(r.parent);  // the user closes the popup while its alert is up
        // The popup hides at once; its removal, queued then, must find the dialog still up.
        EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(r.parent)); }, 5));
        EXPECT_TRUE(RunQueued());
        EXPECT_EQ(Gtk().PopupCount(), 1u);
        return platform::TScriptDialogAnswer{true, {}};
    });
    ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
    EXPECT_TRUE(PumpUntil([&] { return Gtk().PopupCount() == 0; }));
    EXPECT_EQ(results[0], "main");
    EXPECT_EQ(dialogs, std::vector<std::string>{"from popup"});
}

// The widget called `name` at or below `root`, or null.
GtkWidget* FindNamed(GtkWidget* root, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* c = children; c && !found; c = c->next) found = FindNamed(GTK_WIDGET(c->data), name);
    g_list_free(children);
    return found;
}

// The preview window while it is on screen, or null.
GtkWidget* ShownPreview() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(w->data)), platform::kPreviewWindowName) == 0 &&
            gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found;
}

// Pixels of what a widget draws that are white (the sheet) and dark (printed text), drawn
// off screen so the count does not depend on when the X server shows it.
std::pair<int, int> WhiteAndDarkPixels(GtkWidget* widget) {
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    int white = 0, dark = 0;
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = data + y * stride + x * 4;  // B, G, R, unused
            const int sum = p[0] + p[1] + p[2];
            white += sum >= 3 * 250;
            dark += sum <= 3 * 60;
        }
    cairo_surface_destroy(surface);
    return {white, dark};
}

// webPreview prints the page and shows it in a modal window over the page's window; the page's
// call returns only once that window has closed, whichever way it was closed.
TEST_F(EngineTest, WebPreviewShowsThePrintedPagesUntilThePreviewCloses) {
    site["site/index.html"] =
        "<body><h1 style='font-size:60px'>First page</h1><div style='height:4000px'></div><h1>Last</h1>"
        "<script>window.go = () => { window.external.webPreview(); window.external.done('returned'); }</script>";
    Start("site/index.html");
    ASSERT_TRUE(PumpUntil([&] { return form->HasDocument() && !webkit_web_view_is_loading(Gtk().View()); }));

    // The preview runs in a nested main loop inside the page's call: the user is played by a
    // timer that runs in that loop.
    struct TUser {
        std::function<bool()> step;  // true: done with this preview
        std::vector<std::string> seen;
        bool finished = false;
    };
    const std::vector<std::string> closeWays = {"close button", "Escape", "window closed", "print dialog"};
    for (const std::string& way : closeWays) {
        SCOPED_TRACE(way);
        results.clear();
        TUser user;
        int phase = 0, ticks = 0;
        user.step = [&] {
            if (phase == 2) {  // Print closed the preview: the print dialog is cancelled
                GList* all = gtk_window_list_toplevels();
                GtkWidget* dialog = nullptr;
                for (GList* w = all; w; w = w->next)
                    if (g_strcmp0(G_OBJECT_TYPE_NAME(w->data), "GtkPrintUnixDialog") == 0 &&
                        gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                        dialog = GTK_WIDGET(w->data);
                g_list_free(all);
                if (!dialog) return false;
                user.seen.push_back(std::string(ShownPreview() ? "print dialog over the preview" : "print dialog") +
                                    (results.empty() ? ", call pending" : ", call returned early"));
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                return true;
            }
            GtkWidget* preview = ShownPreview();
            if (!preview) return false;
            auto label = [&] {
                return std::string(gtk_label_get_text(GTK_LABEL(FindNamed(preview, platform::kPreviewPageLabelName))));
            };
            auto click = [&](const char* name) { gtk_button_clicked(GTK_BUTTON(FindNamed(preview, name))); };
            if (phase == 0) {
                // Wait for the first page on screen: a white sheet with the page's text on it.
                auto [white, dark] = WhiteAndDarkPixels(FindNamed(preview, platform::kPreviewPagesName));
                if ((white < 1000 || dark < 50) && ++ticks < 250) return false;
                user.seen.push_back(label() + (white >= 1000 && dark >= 50 ? " drawn" : " blank") + " (" +
                                    std::to_string(white) + " white, " + std::to_string(dark) + " dark pixels)");
                user.seen.push_back(gtk_window_get_transient_for(GTK_WINDOW(preview)) == GTK_WINDOW(window) &&
                                            gtk_window_get_modal(GTK_WINDOW(preview))
                                        ? "modal over the page's window"
                                        : "not modal");
                phase = 1;
                return false;
            }
            if (phase == 1 && way == closeWays[0]) {
                user.seen.push_back(
                    std::string("previous ") +
                    (gtk_widget_get_sensitive(FindNamed(preview, platform::kPreviewPreviousName)) ? "on" : "off"));
                click(platform::kPreviewNextName);
                user.seen.push_back(label());
                click(platform::kPreviewPreviousName);
                user.seen.push_back(label());
            }
            user.seen.push_back(results.empty() ? "closing, call pending" : "closing, call returned early");
            if (way == closeWays[0]) {
                click(platform::kPreviewCloseName);
            } else if (way == closeWays[1]) {
                GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
                key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(preview)));
                key->key.keyval = GDK_KEY_Escape;
                key->key.send_event = TRUE;
                gtk_widget_event(preview, key);
                gdk_event_free(key);
            } else if (way == closeWays[2]) {
                gtk_window_close(GTK_WINDOW(preview));
            } else {
                click(platform::kPreviewPrintName);
                phase = 2;
                return false;
            }
            return true;
        };
        guint timer = g_timeout_add(
            20,
            +[](gpointer data) -> gboolean {
                auto* u = static_cast<TUser*>(data);
                u->finished = u->step();
                return u->finished ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            &user);
        form->RunScript("go()");
        const bool returned = WaitFor(1, 60);
        if (!user.finished) g_source_remove(timer);
        ASSERT_TRUE(returned);
        EXPECT_EQ(results[0], "returned");
        EXPECT_EQ(ShownPreview(), nullptr);
        ASSERT_GE(user.seen.size(), 3u);
        EXPECT_TRUE(user.seen[0].starts_with("Page 1 of ")) << user.seen[0];
        EXPECT_NE(user.seen[0].find(" drawn "), std::string::npos) << user.seen[0];
        const int pages = atoi(user.seen[0].c_str() + strlen("Page 1 of "));
        EXPECT_GE(pages, 2);
        EXPECT_EQ(user.seen[1], "modal over the page's window");
        if (way == closeWays[0]) {
            const std::string of = " of " + std::to_string(pages);
            EXPECT_EQ(
                std::vector<std::string>(user.seen.begin() + 2, user.seen.end()),
                (std::vector<std::string>{"previous off", "Page 2" + of, "Page 1" + of, "closing, call pending"}));
        } else if (way == closeWays[3]) {
            EXPECT_EQ(user.seen.back(), "print dialog, call pending");
        } else {
            EXPECT_EQ(user.seen.back(), "closing, call pending");
        }
    }
    // One PDF per preview, registered for the end of the process and already gone.
    std::vector<std::string> pdfs;
    for (const auto& path : temporaries)
        if (path.ends_with(".pdf")) pdfs.push_back(path);
    EXPECT_EQ(pdfs.size(), closeWays.size());
    for (const auto& path : pdfs) EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << path;
}

// Links to files with spaces and non-ASCII letters reach the host escaped by the engine, with
// their queries and fragments; the entry they name is found in every frame and for window.open.
TEST_F(EngineTest, LinkedFilesWithEscapedNamesNameTheirEntries) {
    site["site/index.html"] = R"(<!doctype html><meta charset=utf-8>
        <a id=a href="café.zip?dl=1">a</a><a id=b href="run me.exe#now" target="_blank">b</a><script>
        addEventListener('load', () => {
          document.getElementById('a').click();
          document.getElementById('b').click();
          const f = document.createElement('iframe'); f.src = 'sub dir/naïve.zip'; document.body.appendChild(f);
          window.open('run%20me.exe');
          setTimeout(() => window.external.done('still here'), 1000);
        });
    </script>)";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "still here");
    std::sort(linkedEntries.begin(), linkedEntries.end());
    EXPECT_EQ(linkedEntries, (std::vector<std::string>{"site/caf\u00E9.zip", "site/run me.exe", "site/run me.exe",
                                                       "site/sub dir/na\u00EFve.zip"}));
    for (const auto& url : served) EXPECT_EQ(url, "plk://site/index.html");
    EXPECT_EQ(Gtk().PopupCount(), 0u);
}

const char kOnePixelPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
std::string Base64(const char* text) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(text, &size);
    std::string out(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return out;
}

// A remote page the site navigates to reads nothing of the site: XHR, fetch (also without
// CORS), script, image and frame loads of "plk:" fail without the site being asked, and its
// attempts to have a linked file saved or run (location, window.open) reach nothing. The Back
// button still returns to the site.
TEST_F(EngineTest, RemotePagesReachNothingOfTheSite) {
    site["site/index.html"] = R"(<!doctype html><script>
        window.external.done('index');
        if (!sessionStorage.getItem('went')) {
          sessionStorage.setItem('went', '1');
          setTimeout(() => { location.href = window.remoteUrl; }, 0);
        }
        </script>)";
    site["site/secret.txt"] = "AppPassword=secret";
    site["site/s.js"] = "window.fromSite = 1;";
    site["site/p.png"] = Base64(kOnePixelPng);
    site["site/inner.html"] = "<script>parent.postMessage('loaded', '*')</script>";
    site["site/run.exe"] = site["site/open.exe"] = "MZ";
    TWebServer remote(R"HTML(<!doctype html><title>remote</title><body><script>
        const r = {};
        const settle = (k, v) => {
          if (k in r) return;
          r[k] = v;
          if (Object.keys(r).length === 6)
            document.title = 'done ' + Object.keys(r).sort().map((k) => k + '=' + r[k]).join(',');
        };
        try {
          const x = new XMLHttpRequest(); x.open('GET', 'plk://site/secret.txt', false); x.send();
          settle('xhr', x.responseText);
        } catch (e) { settle('xhr', 'failed'); }
        fetch('plk://site/secret.txt').then((a) => a.text()).then((t) => settle('fetch', t), () => settle('fetch', 'failed'));
        fetch('plk://site/secret.txt', {mode: 'no-cors'}).then(() => settle('opaque', 'answered'), () => settle('opaque', 'failed'));
        const s = document.createElement('script'); s.src = 'plk://site/s.js';
        s.onload = () => settle('script', 'ran ' + window.fromSite); s.onerror = () => settle('script', 'failed');
        document.body.appendChild(s);
        const i = new Image(); i.onload = () => settle('img', 'loaded'); i.onerror = () => settle('img', 'failed');
        i.src = 'plk://site/p.png';
        addEventListener('message', (e) => settle('frame', e.data));
        const f = document.createElement('iframe'); f.src = 'plk://site/inner.html'; document.body.appendChild(f);
        setTimeout(() => settle('frame', 'not loaded'), 2000);
        function tryLinkedFiles() {
          window.open('plk://site/open.exe');
          try { location.href = 'plk://site/run.exe'; } catch (e) {}
          setTimeout(() => { document.title = 'tried'; }, 500);
        }
        </script>)HTML");
    site["site/index.html"].insert(0, "<script>window.remoteUrl = '" + remote.Url() + "';</script>");
    Open();
    form->Navigate("plk://site/index.html");
    ASSERT_TRUE(WaitFor(1));
    WebKitWebView* view = Gtk().View();
    auto title = [&] {
        const char* t = webkit_web_view_get_title(view);
        return std::string(t ? t : "");
    };
    ASSERT_TRUE(PumpUntil([&] { return title().rfind("done ", 0) == 0; }, 20)) << title();
    EXPECT_EQ(title(), "done fetch=failed,frame=not loaded,img=failed,opaque=failed,script=failed,xhr=failed");
    webkit_web_view_evaluate_javascript(view, "tryLinkedFiles()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return title() == "tried"; }, 20)) << title();
    EXPECT_EQ(served, std::vector<std::string>{"plk://site/index.html"});
    EXPECT_TRUE(linkedEntries.empty());

    webkit_web_view_go_back(view);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(results[1], "index");
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "plk://site/index.html");
}

// A remote frame inside a site page (a third-party widget, say) is no closer to the site: it
// reads nothing, and its navigation of the site's top window to a linked file reaches nothing.
TEST_F(EngineTest, RemoteFramesInsideTheSiteReachNothingOfIt) {
    site["site/secret.txt"] = "AppPassword=secret";
    site["site/p.png"] = Base64(kOnePixelPng);
    site["site/run.exe"] = "MZ";
    TWebServer remote(R"HTML(<!doctype html><script>
        const r = [];
        try {
          const x = new XMLHttpRequest(); x.open('GET', 'plk://site/secret.txt', false); x.send();
          r.push('xhr ' + x.responseText);
        } catch (e) { r.push('xhr failed'); }
        const done = (v) => {
          r.push(v);
          try { top.location = 'plk://site/run.exe'; } catch (e) {}
          parent.postMessage(r.join(','), '*');
        };
        const i = new Image(); i.onload = () => done('img loaded'); i.onerror = () => done('img failed');
        i.src = 'plk://site/p.png';
        </script>)HTML");
    site["site/index.html"] =
        "<!doctype html><body><script>"
        "addEventListener('message', (e) => setTimeout(() => window.external.done(e.data), 500));"
        "const f = document.createElement('iframe'); f.src = '" +
        remote.Url() + "'; document.body.appendChild(f);</script>";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], "xhr failed,img failed");
    EXPECT_EQ(served, std::vector<std::string>{"plk://site/index.html"});
    EXPECT_TRUE(linkedEntries.empty());
}

// Documents the site's own pages make keep the site's origin: an about:blank popup, srcdoc and
// blob: frames load from the site, and frames of the site reach each other's documents.
TEST_F(EngineTest, DocumentsTheSiteMakesKeepReachingTheSite) {
    site["site/p.png"] = Base64(kOnePixelPng);
    site["site/data.json"] = R"({"n":1})";
    site["site/inner.html"] = "<title>inner</title>";
    site["site/index.html"] = R"JS(<!doctype html><body><script>
        const seen = [];
        const note = (v) => { seen.push(v); if (seen.length === 6) window.external.done(seen.sort().join(',')); };
        addEventListener('message', (e) => note(e.data));
        fetch('data.json').then((a) => a.text()).then((t) => note('fetch ' + t), (e) => note('fetch ' + e));
        const x = new XMLHttpRequest(); x.open('GET', 'data.json', false); x.send(); note('xhr ' + x.responseText);
        const same = document.createElement('iframe'); same.src = 'inner.html';
        same.onload = () => note('frame ' + same.contentDocument.title);
        document.body.appendChild(same);
        const sd = document.createElement('iframe');
        sd.srcdoc = '<img src="p.png" onload="parent.postMessage(\'srcdoc img\', \'*\')" onerror="parent.postMessage(\'srcdoc failed\', \'*\')">';
        document.body.appendChild(sd);
        const blob = new Blob(['<script>fetch("plk://site/data.json").then((a) => a.text()).then(' +
          '(t) => parent.postMessage("blob " + t, "*"), () => parent.postMessage("blob failed", "*"))<\/script>'], {type: 'text/html'});
        const bf = document.createElement('iframe'); bf.src = URL.createObjectURL(blob); document.body.appendChild(bf);
        const w = window.open('', '_blank', 'width=200,height=200');
        w.document.write('<img src="plk://site/p.png" onload="opener.postMessage(\'popup img\', \'*\')" ' +
          'onerror="opener.postMessage(\'popup failed\', \'*\')">');
        w.document.close();
        </script>)JS";
    Start("site/index.html");
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(results[0], R"(blob {"n":1},fetch {"n":1},frame inner,popup img,srcdoc img,xhr {"n":1})");
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
