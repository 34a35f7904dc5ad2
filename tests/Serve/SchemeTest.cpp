/*
 * Exercises the private URL scheme layer, from naming and activating a component to reading the
 * content it serves. A request object cuts the scheme off a URL, finds the active component that
 * owns it, asks its callback for a stream, reports to a sink and then delivers the bytes through
 * reads. The registry of scheme owners is shared by the whole process, so the fixture empties it
 * after each test. The last two tests start requests on a worker thread and need the owner's
 * thread to run the default GLib main context, because callbacks are handed over to it.
 */
#include "Shared/AsyncPlugProto.h"
#include "Shared/Utf.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace pagelark::shared;

namespace {

// Content stream that counts its own destruction, to see it freed exactly once.
class CountedStream final : public TStream {
public:
    CountedStream(std::string bytes, int& destroyed) : FInner(std::move(bytes)), FDestroyed(destroyed) {}
    ~CountedStream() override { ++FDestroyed; }
    void Write(std::span<const std::byte> data) override { FInner.Write(data); }
    size_t Read(std::span<std::byte> into) override { return FInner.Read(into); }
    int64_t Position() const override { return FInner.Position(); }
    void SetPosition(int64_t pos) override { FInner.SetPosition(pos); }
    int64_t Size() const override { return FInner.Size(); }

private:
    TMemoryStream FInner;
    // A reference to the caller's counter, which therefore has to outlive the stream.
    int& FDestroyed;
};

// Flattens the sink calls into strings so that one comparison checks their number, order and
// arguments. 100 of 100 bytes with flags 13 becomes "data 13 100/100"; a success without a message
// becomes "result 0 0", and a non-null message only adds " text".
struct RecordingSink final : IInternetProtocolSink {
    std::vector<std::string> calls;
    void ReportData(uint32_t flags, uint32_t progress, uint32_t max) override {
        calls.push_back("data " + std::to_string(flags) + " " + std::to_string(progress) + "/" + std::to_string(max));
    }
    void ReportResult(HRESULT result, uint32_t error, const char16_t* text) override {
        calls.push_back("result " + std::to_string(result) + " " + std::to_string(error) + (text ? " text" : ""));
    }
};

// A component serving a fixed body, leaving the stream position at its end like a writer would.
std::unique_ptr<TInternetProtocol> Serving(std::string name, std::string body, std::u16string* seen = nullptr,
                                           int* destroyed = nullptr) {
    auto c = std::make_unique<TInternetProtocol>();
    c->SetProtocol(name);
    // The callback owns a copy of body and builds a new stream per request, so one component can
    // serve the same URL repeatedly. seen and destroyed are plain pointers and must stay valid for
    // as long as requests or their streams exist.
    c->OnRequestStream = [body, seen, destroyed](TInternetProtocol*, const std::u16string& request,
                                                 std::unique_ptr<TStream>& stream) {
        if (seen) *seen = request;
        // CountedStream needs something to refer to when no counter was passed; being static, this
        // one outlives the callback and the streams made in it.
        static int unused = 0;
        stream = std::make_unique<CountedStream>(body, destroyed ? *destroyed : unused);
        // A read from here would find nothing left, so getting a non-empty body back shows that
        // the request rewound the stream.
        stream->SetPosition(stream->Size());
    };
    c->SetActive(true);
    return c;
}

class Scheme : public ::testing::Test {
protected:
    // The locals of the test body are already destroyed at this point, so this clears whatever
    // registration state is left and lets tests assume an empty registry at their start.
    void TearDown() override { ShutdownSchemeRegistry(); }
};

}  // namespace

TEST_F(Scheme, ProtocolNamesMustBeIdentifiers) {
    TInternetProtocol c;
    EXPECT_EQ(c.Protocol(), "private");
    // The last two bad names are a lone UTF-8 lead byte and a zero-width space before a letter.
    // That literal is split because "\x8B" followed directly by "a" would be read as one longer
    // hex escape.
    for (const char* bad : {"1abc", "", "a-b", "a b", "plk:", "\xC3",
                            "\xE2\x80\x8B"
                            "a"}) {
        try {
            c.SetProtocol(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const EInternetException& e) {
            EXPECT_STREQ(e.what(), "The Internet Protocol selected is not a valid protocol identifier");
        }
        // A refused name must leave the previous one in place, here still the default.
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
    // Setting a name alone registers nothing; only activation does.
    EXPECT_EQ(FindSchemeOwner("plk"), nullptr);
    c.SetActive(true);
    // Registered as "plk" but found as "PLK": the lookup ignores case.
    EXPECT_EQ(FindSchemeOwner("PLK"), &c);
    // Renaming an active component moves its registration: the old name is given up, the new one
    // taken, and the component stays active throughout.
    c.SetProtocol("other");
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(FindSchemeOwner("plk"), nullptr);
    EXPECT_EQ(FindSchemeOwner("other"), &c);
    EXPECT_THROW(c.SetProtocol("9"), EInternetException);
    EXPECT_EQ(FindSchemeOwner("other"), &c);  // a rejected name changes nothing
    c.SetActive(false);
    EXPECT_TRUE(RegisteredSchemes().empty());
}

TEST_F(Scheme, LastRegistrationTakesTheNameOver) {
    TInternetProtocol first, second;
    first.SetProtocol("plk");
    second.SetProtocol("PLK");
    first.SetActive(true);
    second.SetActive(true);
    // "plk" and "PLK" are the same scheme, so the second activation switches the first component
    // off instead of leaving two owners.
    EXPECT_FALSE(first.Active());
    EXPECT_TRUE(second.Active());
    EXPECT_EQ(FindSchemeOwner("plk"), &second);
    // One entry remains, and it carries the new owner's spelling.
    EXPECT_EQ(RegisteredSchemes(), std::vector<std::string>{"PLK"});
    // The displaced component going away must not remove the new owner's entry.
    first.SetActive(false);
    EXPECT_EQ(FindSchemeOwner("plk"), &second);
}

TEST_F(Scheme, ComponentsStreamedInRegisterWhenLoaded) {
    TInternetProtocol c;
    c.BeginLoading();
    c.SetProtocol("plk");
    c.SetActive(true);
    // Between BeginLoading and Loaded the active flag is only remembered: Active() already says
    // true while the registry has no entry yet.
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(FindSchemeOwner("plk"), nullptr);
    c.Loaded();
    EXPECT_EQ(FindSchemeOwner("plk"), &c);
}

TEST_F(Scheme, SessionAndFactoryExistExactlyWhileSomethingIsRegistered) {
    EXPECT_EQ(SchemeFactory(), nullptr);
    EXPECT_EQ(SchemeSessionId(), 0u);
    uint64_t firstSession = 0;
    {
        auto a = Serving("plk", "");
        auto b = Serving("other", "");
        firstSession = SchemeSessionId();
        EXPECT_NE(firstSession, 0u);
        EXPECT_NE(SchemeFactory(), nullptr);
        a.reset();
        // Both components share one session, so losing one of them leaves the id unchanged while
        // the other is still registered.
        EXPECT_EQ(SchemeSessionId(), firstSession);
    }
    EXPECT_EQ(SchemeFactory(), nullptr);
    EXPECT_EQ(SchemeSessionId(), 0u);
    auto again = Serving("plk", "");
    EXPECT_NE(SchemeSessionId(), 0u);
    // A session opened after the last component has gone gets a new id, so an old id cannot be
    // mistaken for the current session.
    EXPECT_NE(SchemeSessionId(), firstSession);
}

TEST_F(Scheme, ShutdownDeactivatesEveryComponent) {
    auto a = Serving("plk", "");
    auto b = Serving("two", "");
    // The components are still alive here, so shutdown has to reach each of them and clear its
    // active flag, not just empty the list.
    ShutdownSchemeRegistry();
    EXPECT_FALSE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_TRUE(RegisteredSchemes().empty());
    EXPECT_EQ(SchemeFactory(), nullptr);
}

TEST_F(Scheme, FactoryHandsOutRequestObjectsForTwoInterfacesOnly) {
    TInternetProtocolHandlerFactory factory;
    std::unique_ptr<TInternetProtocolHandler> object;
    EXPECT_EQ(factory.CreateInstance(kIID_IInternetProtocol, object), S_OK);
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(factory.CreateInstance("00000000-0000-0000-c000-000000000046", object), S_OK);
    // object still holds the instance from the call before, so the null check below shows that a
    // refusal also clears the output.
    EXPECT_EQ(factory.CreateInstance("{79EAC9E5-BAF9-11CE-8C82-00AA004BA90B}", object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory.LockServer(true), S_OK);
    EXPECT_EQ(factory.ServerLocks(), 1);
    factory.LockServer(false);
    EXPECT_EQ(factory.ServerLocks(), 0);
}

TEST_F(Scheme, StartHandsTheTextAfterTheFirstColonToTheOwner) {
    std::u16string seen;
    auto c = Serving("plk", "x", &seen);
    const struct {
        const char* url;
        const char16_t* request;
    } cases[] = {
        {"plk://site/index.html?x=1#top", u"//site/index.html?x=1#top"},
        {"PLK://index.html", u"//index.html"},
        {"plk:page.html:2", u"page.html:2"},
        {"plk://caf\xC3\xA9.html", u"//caf\u00e9.html"},
    };
    // Slashes, query and fragment reach the callback untouched, and only the first colon cuts:
    // "plk:page.html:2" gives "page.html:2". The UTF-8 pair C3 A9 arrives as the single UTF-16
    // unit U+00E9. Start is given no sink here, which it accepts.
    for (const auto& c2 : cases) {
        TInternetProtocolHandler request;
        EXPECT_EQ(request.Start(c2.url, nullptr), S_OK) << c2.url;
        EXPECT_EQ(seen, c2.request) << c2.url;
    }
}

TEST_F(Scheme, DeclinedRequestsMakeNoSinkCallsAndKeepNothing) {
    TInternetProtocol noCallback;
    noCallback.SetProtocol("nocb");
    noCallback.SetActive(true);
    TInternetProtocol noStream;
    noStream.SetProtocol("empty");
    noStream.OnRequestStream = [](TInternetProtocol*, const std::u16string&, std::unique_ptr<TStream>&) {};
    noStream.SetActive(true);
    TInternetProtocol throws;
    throws.SetProtocol("throws");
    throws.OnRequestStream = [](TInternetProtocol*, const std::u16string&, std::unique_ptr<TStream>& s) {
        // The stream is filled in before the throw, to check that a half-finished answer is
        // discarded along with the exception.
        s = std::make_unique<TMemoryStream>("partial");
        throw std::runtime_error("boom");
    };
    throws.SetActive(true);

    // In order: no owner, an owner without a callback, a callback that leaves the stream null, one
    // that throws, a URL without a colon, and an empty scheme. All must look the same to the
    // caller.
    for (const char* url : {"unknown://x", "nocb://x", "empty://x", "throws://x", "no-colon", ":x"}) {
        auto sink = std::make_shared<RecordingSink>();
        TInternetProtocolHandler request;
        EXPECT_EQ(request.Start(url, sink), INET_E_USE_DEFAULT_PROTOCOLHANDLER) << url;
        EXPECT_TRUE(sink->calls.empty()) << url;
        EXPECT_EQ(request.LockCount(), 0) << url;
        EXPECT_FALSE(request.HasSink()) << url;
        EXPECT_FALSE(request.HasStream()) << url;
    }
    std::string body = "stale";
    // The output string is cleared even when the request is declined, so a caller never sees the
    // previous body.
    EXPECT_EQ(ServeUrl("empty://x", body), INET_E_USE_DEFAULT_PROTOCOLHANDLER);
    EXPECT_EQ(body, "");
}

TEST_F(Scheme, EmptyContentIsReportedAndReadAsFinished) {
    auto c = Serving("plk", "");
    auto sink = std::make_shared<RecordingSink>();
    TInternetProtocolHandler request;
    ASSERT_EQ(request.Start("plk://empty.txt", sink), S_OK);
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"data 13 0/0", "result 0 0"}));
    std::byte buffer[16];
    // Starts at a wrong value so that the check proves Read wrote the zero itself.
    uint32_t n = 99;
    EXPECT_EQ(request.Read(buffer, n), S_FALSE);
    EXPECT_EQ(n, 0u);
}

TEST_F(Scheme, ReadsDeliverTheRewoundStreamInPieces) {
    // The values 0 to 99 include a zero byte and control characters, which would expose any
    // handling of the body as C text.
    std::string body(100, '\0');
    for (int i = 0; i < 100; ++i) body[i] = static_cast<char>(i);
    auto c = Serving("plk", body);
    auto sink = std::make_shared<RecordingSink>();
    TInternetProtocolHandler request;
    ASSERT_EQ(request.Start("plk://hundred.bin", sink), S_OK);
    EXPECT_EQ(sink->calls.front(), "data 13 100/100");

    std::string got(100, '\0');
    auto bytes = std::as_writable_bytes(std::span(got));
    uint32_t n = 0;
    // Read answers E_PENDING while bytes remain and S_FALSE once the end is reached. With 100
    // bytes, the first 60 leave 40 pending; the next read fills its 40-byte buffer exactly and
    // already reports the end.
    EXPECT_EQ(request.Read(bytes.first(60), n), E_PENDING);
    EXPECT_EQ(n, 60u);
    EXPECT_EQ(request.Read(bytes.subspan(60), n), S_FALSE);
    EXPECT_EQ(n, 40u);
    EXPECT_EQ(got, body);
    EXPECT_EQ(request.StreamPosition(), 100);

    std::string whole;
    EXPECT_EQ(ServeUrl("plk://hundred.bin", whole), S_OK);
    EXPECT_EQ(whole, body);
}

TEST_F(Scheme, StreamIsFreedOnceWhenTheLastLockGoes) {
    int destroyed = 0;
    auto c = Serving("plk", "content", nullptr, &destroyed);
    auto sink = std::make_shared<RecordingSink>();
    {
        TInternetProtocolHandler request;
        ASSERT_EQ(request.Start("plk://a", sink), S_OK);
        EXPECT_EQ(request.LockCount(), 1);
        // One reference belongs to the test and one to the started request.
        EXPECT_EQ(sink.use_count(), 2);
        request.LockRequest();
        EXPECT_EQ(request.LockCount(), 2);
        // Start took the first lock and LockRequest the second. Terminate gives back only one, so
        // the content must survive until UnlockRequest brings the count from 1 to 0.
        EXPECT_EQ(request.Terminate(), S_OK);
        EXPECT_EQ(request.LockCount(), 1);
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(request.UnlockRequest(), S_OK);
        EXPECT_EQ(request.LockCount(), 0);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(sink.use_count(), 1);  // sink dropped with the stream
        // Reads after release find no stream and do not touch freed memory.
        std::byte b[4];
        uint32_t n = 9;
        request.Read(b, n);
        EXPECT_EQ(n, 0u);
    }
    // Destroying the request after its stream was released must not free the stream again.
    EXPECT_EQ(destroyed, 1);
    {
        // Dropped while still locked: the content is freed with the request object.
        TInternetProtocolHandler request;
        ASSERT_EQ(request.Start("plk://a", sink), S_OK);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST_F(Scheme, CallbackRunsOnTheOwnerThreadWhenStartedElsewhere) {
    std::thread::id callbackThread;
    TInternetProtocol c;
    c.SetProtocol("plk");
    c.OnRequestStream = [&](TInternetProtocol*, const std::u16string& r, std::unique_ptr<TStream>& s) {
        callbackThread = std::this_thread::get_id();
        s = std::make_unique<TMemoryStream>(pagelark::utf::Utf16ToUtf8(r));
    };
    c.SetActive(true);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Starts as a failure so that a worker that never stored a result cannot pass.
    HRESULT result = E_FAIL;
    std::string body;
    std::thread worker([&] {
        result = ServeUrl("plk://from/worker", body);
        g_main_loop_quit(loop);
    });
    // Dispatches the callback that the worker is waiting for; the worker ends the loop once its
    // request has returned.
    g_main_loop_run(loop);
    // result and body are written by the worker without a lock, so they may be read only after the
    // join.
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(body, "//from/worker");
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
}

TEST_F(Scheme, ComponentFreedWhileAHandOffWaitsDeclinesTheRequest) {
    auto c = Serving("plk", "content");
    // Starts as the opposite of the expected answer.
    HRESULT result = S_OK;
    std::thread worker([&] {
        TInternetProtocolHandler request;
        result = request.Start("plk://x", nullptr);
    });
    // Wait until the worker's hand-off is queued on this thread's context, then free the
    // component before the hand-off runs.
    while (!g_main_context_pending(nullptr)) std::this_thread::yield();
    c.reset();
    // Drains the context without blocking. It comes before the join because the worker may still
    // be waiting for its queued hand-off to be dispatched.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    worker.join();
    EXPECT_EQ(result, INET_E_USE_DEFAULT_PROTOCOLHANDLER);
}
