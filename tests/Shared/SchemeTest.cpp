/*
 * Exercises a private URL scheme from registration to response body. An active component owns its
 * scheme name in a registry shared by the whole process; ServeRequest looks the owner up by the
 * text before the first colon, runs its callback and turns the filled content into a response
 * whose body is pulled by the caller. Requests from another thread are handed to the owner's
 * thread through the GLib main context, so that thread has to run its loop for them to finish.
 */
#include "Shared/InternetProtocol.h"
#include "Shared/Utf.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace pagelark::shared;

namespace {

// A component serving a fixed body for every request, recording the request text.
std::unique_ptr<TInternetProtocol> Serving(std::string name, std::string body, std::u16string* seen = nullptr) {
    // The component keeps the raw pointer seen, so the string it points to must outlive it. Body
    // is captured by value because the callback may run for many requests.
    auto c = std::make_unique<TInternetProtocol>();
    c->SetProtocol(name);
    c->OnRequestStream = [body, seen](TInternetProtocol*, const std::u16string& request, TSchemeContent& content) {
        if (seen) *seen = request;
        content.Path = "page.txt";
        content.Size = body.size();
        content.Body = std::make_unique<TMemoryReader>(body);
    };
    // Activated last, so the name and callback are in place before the scheme can be found.
    c->SetActive(true);
    return c;
}

// An empty result means the request was declined, which differs from a response with an error
// status.
std::optional<THttpResponse> Get(std::string url) {
    THttpRequest request;
    request.Url = std::move(url);
    return ServeRequest(request);
}

std::string ReadAll(THttpResponse& r) {
    std::string out;
    if (!r.Body) return out;
    char buffer[7];  // small on purpose: the body is pulled in many pieces
    while (const size_t n = r.Body->Read(std::as_writable_bytes(std::span(buffer)))) out.append(buffer, n);
    return out;
}

class Scheme : public ::testing::Test {
protected:
    // The registry outlives a single test, so it is emptied here to keep one test's registrations
    // out of the next.
    void TearDown() override { ShutdownSchemeRegistry(); }
};

}  // namespace

TEST_F(Scheme, ProtocolNamesMustBeIdentifiers) {
    TInternetProtocol c;
    EXPECT_EQ(c.Protocol(), "private");
    // The last two entries are a UTF-8 lead byte with nothing after it and a zero-width space
    // before a letter. That literal is split so that the hex escape does not take in the "a".
    for (const char* bad : {"1abc", "", "a-b", "a b", "plk:", "\xC3",
                            "\xE2\x80\x8B"
                            "a"}) {
        try {
            c.SetProtocol(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const EInternetException& e) {
            EXPECT_STREQ(e.what(), "The Internet Protocol selected is not a valid protocol identifier");
        }
        // A refused name leaves the earlier one in place, here still the default.
        EXPECT_EQ(c.Protocol(), "private");
    }
    // Letters and digits in the Unicode sense: Greek letters, Arabic-Indic digits.
    for (const char* good : {"plk", "_x9", "_", "\xCE\xB1\xCE\xB2", "a\xD9\xA1"}) {
        EXPECT_NO_THROW(c.SetProtocol(good)) << good;
        EXPECT_EQ(c.Protocol(), good);
    }
}

TEST_F(Scheme, ActivationRegistersAndRenamingReRegisters) {
    TInternetProtocol c;
    c.SetProtocol("plk");
    // Naming an inactive component registers nothing; only activation does.
    EXPECT_EQ(FindSchemeOwner("plk"), nullptr);
    c.SetActive(true);
    EXPECT_EQ(FindSchemeOwner("PLK"), &c);
    // Renaming while active drops the old entry and adds the new one without a call to SetActive.
    c.SetProtocol("other");
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(FindSchemeOwner("plk"), nullptr);
    EXPECT_EQ(FindSchemeOwner("other"), &c);
    EXPECT_THROW(c.SetProtocol("9"), EInternetException);
    EXPECT_EQ(FindSchemeOwner("other"), &c);  // a rejected name changes nothing
    c.SetActive(false);
    EXPECT_EQ(FindSchemeOwner("other"), nullptr);
}

TEST_F(Scheme, LastRegistrationTakesTheNameOver) {
    TInternetProtocol first, second;
    first.SetProtocol("plk");
    // Differs from the first name only in case, and scheme names are compared without case, so the
    // two components compete for one entry.
    second.SetProtocol("PLK");
    first.SetActive(true);
    second.SetActive(true);
    EXPECT_FALSE(first.Active());
    EXPECT_TRUE(second.Active());
    EXPECT_EQ(FindSchemeOwner("plk"), &second);
    // The displaced component going away must not remove the new owner's entry.
    first.SetActive(false);
    EXPECT_EQ(FindSchemeOwner("plk"), &second);
}

TEST_F(Scheme, ShutdownDeactivatesEveryComponent) {
    auto a = Serving("plk", "");
    auto b = Serving("two", "");
    ShutdownSchemeRegistry();
    EXPECT_FALSE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_EQ(FindSchemeOwner("plk"), nullptr);
    EXPECT_EQ(FindSchemeOwner("two"), nullptr);
}

TEST_F(Scheme, RequestsHandTheTextAfterTheFirstColonToTheOwner) {
    std::u16string seen;
    auto c = Serving("plk", "x", &seen);
    // Everything after the first colon is passed on, including slashes, query, fragment and later
    // colons: "plk:page.html:2" arrives as "page.html:2". The text is converted from UTF-8 to
    // UTF-16, so the two bytes of the accented letter become one code unit.
    const struct {
        const char* url;
        const char16_t* request;
    } cases[] = {
        {"plk://site/index.html?x=1#top", u"//site/index.html?x=1#top"},
        {"PLK://index.html", u"//index.html"},
        {"plk:page.html:2", u"page.html:2"},
        {"plk://caf\xC3\xA9.html", u"//caf\u00e9.html"},
    };
    for (const auto& c2 : cases) {
        auto r = Get(c2.url);
        ASSERT_TRUE(r) << c2.url;
        EXPECT_EQ(r->Status, 200) << c2.url;
        EXPECT_EQ(seen, c2.request) << c2.url;
    }
}

TEST_F(Scheme, UnownedSchemesAreDeclinedAndFailingCallbacksAnswer500) {
    TInternetProtocol noCallback;
    noCallback.SetProtocol("nocb");
    noCallback.SetActive(true);
    TInternetProtocol nothing;
    nothing.SetProtocol("empty");
    // Returns normally but leaves Body null, which is answered as 404 and not declined.
    nothing.OnRequestStream = [](TInternetProtocol*, const std::u16string&, TSchemeContent&) {};
    nothing.SetActive(true);
    TInternetProtocol throws;
    throws.SetProtocol("throws");
    throws.OnRequestStream = [](TInternetProtocol*, const std::u16string&, TSchemeContent& c) {
        c.Body = std::make_unique<TMemoryReader>("partial");
        throw std::runtime_error("boom");
    };
    throws.SetActive(true);

    // A scheme whose owner has no callback is declined just like an unknown one. The last two URLs
    // have no colon and an empty scheme name.
    for (const char* url : {"unknown://x", "nocb://x", "no-colon", ":x"}) EXPECT_FALSE(Get(url)) << url;
    auto missing = Get("empty://x");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->Status, 404);
    auto failed = Get("throws://x");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Status, 500);
    // The body set before the throw must not leak into the error response.
    EXPECT_EQ(ReadAll(*failed).find("partial"), std::string::npos);
}

TEST_F(Scheme, BodiesArePulledInPieces) {
    // Holds the byte values 0 to 99, so a zero byte at the very start would cut the body short if
    // it were handled as a C string.
    std::string body(100, '\0');
    for (int i = 0; i < 100; ++i) body[i] = static_cast<char>(i);
    auto c = Serving("plk", body);
    auto r = Get("plk://hundred.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ContentLength, 100u);
    EXPECT_EQ(ReadAll(*r), body);
}

TEST_F(Scheme, CallbackRunsOnTheOwnerThreadWhenStartedElsewhere) {
    std::thread::id callbackThread;
    TInternetProtocol c;
    c.SetProtocol("plk");
    c.OnRequestStream = [&](TInternetProtocol*, const std::u16string& r, TSchemeContent& content) {
        callbackThread = std::this_thread::get_id();
        const std::string text = pagelark::utf::Utf16ToUtf8(r);
        content.Size = text.size();
        content.Body = std::make_unique<TMemoryReader>(text);
    };
    c.SetActive(true);

    // The null context is the default one, which this thread runs. Work handed over by the worker
    // is dispatched only while the loop is running.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<THttpResponse> result;
    std::string body;
    std::thread worker([&] {
        result = Get("plk://from/worker");
        if (result) body = ReadAll(*result);  // read where the request was made
        // Cannot come before the loop has started: Get returns only after the callback has run,
        // and the callback needs the running loop.
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    // The join makes the worker's writes to result and body visible before they are checked.
    worker.join();
    g_main_loop_unref(loop);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, 200);
    EXPECT_EQ(body, "//from/worker");
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
}

TEST_F(Scheme, ComponentFreedWhileAHandOffWaitsDeclinesTheRequest) {
    auto c = Serving("plk", "content");
    // Starts out holding a response, so the final check proves that Get returned an empty result
    // and not that nothing was assigned.
    std::optional<THttpResponse> result = THttpResponse{};
    std::thread worker([&] { result = Get("plk://x"); });
    // Wait until the worker's hand-off is queued on this thread's context, then free the
    // component before the hand-off runs.
    while (!g_main_context_pending(nullptr)) std::this_thread::yield();
    c.reset();
    // Runs whatever is queued without blocking. This has to come before the join, because the
    // worker is still waiting for its hand-off to be dealt with.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    worker.join();
    EXPECT_FALSE(result);
}
