// The examples of docs/functions.md in the real engine: one page runs every example line as
// written (after the fixture's folders are put in) through window.external, inside WebKitGTK
// under Xvfb, and reports what each call gave. The results are then checked like the
// dispatch test checks its own, so text, 1/0, undefined and exceptions are the page's view.
#include <gtk/gtk.h>

#include "DocExamples.h"
#include "Platform/WebKitEngine.h"
#include "Platform/WebKitEngineHost.h"
#include "Shared/BrowserForm.h"
#include "Shared/BrowserJs.h"
#include "Support/ServedBytes.h"

using namespace doctest;

namespace {

enum : int32_t { kReport = 10001, kDone = 10002 };

// Modal dialogs the examples open without an answer of their own (the print dialog of
// webPreview) are closed, so the page's script can go on.
gboolean CloseDialogs(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

class DocExamplesInEngine : public DocExamples {};

TEST_F(DocExamplesInEngine, EveryExampleGivesThePageWhatTheDocumentationSays) {
    const auto blocks = ReadExampleBlocks(ReadAll(Docs("functions.md")));
    ASSERT_FALSE(blocks.empty());

    // Dialog answers are queued first, in the order the page will open the dialogs.
    std::vector<const TExample*> calls;
    std::string script;
    for (const auto& block : blocks)
        for (const auto& line : block.lines) {
            const std::string text = Trim(Localise(line.text));
            if (text.rfind("// user: ", 0) == 0) {
                EXPECT_EQ(Check(line), "");
                continue;
            }
            const size_t arrow = text.find("// \xE2\x86\x92 ");
            ASSERT_NE(arrow, std::string::npos) << line.text;
            calls.push_back(&line);
            script += "run(() => " + Trim(text.substr(0, arrow)) + ");\n";
        }
    const std::string page =
        "<!doctype html><html><meta charset=utf-8><body><p>examples</p><script>\n"
        "function run(f) {\n"
        "  let kind, value = '';\n"
        "  try {\n"
        "    const v = f();\n"
        "    kind = typeof v === 'string' ? 'text' : typeof v === 'number' ? 'number' : v === undefined ? 'undefined' "
        ": 'other';\n"
        "    value = v === undefined ? '' : v;\n"
        "  } catch (e) { kind = 'throws'; value = String(e.message); }\n"
        "  external.reportDocResult(kind, value);\n"
        "}\n" +
        script + "external.reportDocDone();\n</script></body></html>";

    std::vector<TJsValue> results;
    bool done = false;
    platform::TEngineHost engineHost;
    engineHost.Serve = [&](const pagelark::shared::THttpRequest& request) {
        if (request.Url.find("site/index.html") == std::string::npos)
            return pagelark::test::ServeBytes(request, std::nullopt);
        return pagelark::test::ServeBytes(request, page);
    };
    // The name table holds lookup keys (ASCII letters lowered), as the runtime hands it over.
    engineHost.Functions = shared::TBrowserJs::NameTable();
    engineHost.Functions.emplace_back("reportdocresult", kReport);
    engineHost.Functions.emplace_back("reportdocdone", kDone);
    engineHost.Call = [&](shared::TBrowserForm* browser, const platform::wire::TCall& call) -> TJsValue {
        if (call.funcId == kDone) done = true;
        if (call.funcId != kReport)
            return call.funcId == kDone ? TJsValue::Undefined() : platform::CallBridge(host.get(), browser, call);
        const std::string kind = utf::Utf16ToUtf8(call.args.at(0).ToText());
        const TJsValue& v = call.args.at(1);
        if (kind == "text")
            results.push_back(TJsValue::Text(v.ToText()));
        else if (kind == "number")
            results.push_back(TJsValue::Number(v.NumberValue()));
        else if (kind == "undefined")
            results.push_back(TJsValue::Undefined());
        else if (kind == "throws")
            results.push_back(TJsValue::Error(v.ToText()));
        else
            results.push_back(TJsValue::Other(v.ToText()));
        return TJsValue::Undefined();
    };
    engineHost.SaveOrRunLinkedFile = [](const std::string&) { return false; };
    engineHost.HideJavaScriptError = [] { return true; };
    engineHost.AllowUserCopyText = [] { return false; };
    platform::TWebKitEngine engine(std::move(engineHost));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    auto form = shared::TBrowserForm::CreateMain(engine, GTK_CONTAINER(window), {});
    gtk_widget_show_all(window);
    const guint closer = g_timeout_add(300, CloseDialogs, nullptr);
    form->Navigate("plk://site/index.html");
    const gint64 until = g_get_monotonic_time() + gint64(120) * 1000000;
    while (!done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    g_source_remove(closer);
    form.reset();
    gtk_widget_destroy(window);

    ASSERT_TRUE(done) << "the page did not finish; " << results.size() << " of " << calls.size() << " results";
    ASSERT_EQ(results.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        const TJsValue got = results[i];
        EXPECT_EQ(Check(*calls[i], [&](int32_t, const std::vector<TJsValue>&) { return got; }), "");
    }
    EXPECT_EQ(dialogs.Unexpected, 0);
    EXPECT_TRUE(dialogs.Answers.empty());
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
