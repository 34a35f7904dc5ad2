/*
 * Answers requests for a private URL scheme with content supplied by the component registered for
 * it. ServeUrl drives one request: it gets a handler from the shared factory, calls Start, then
 * Read until S_FALSE, then Terminate. Start looks up the component's Core under the registry lock
 * and lets go of the lock before HandOff runs the callback, directly on the owner thread or
 * through a job posted to the owner's main context. The stream it yields belongs to the handler
 * until its lock count reaches 0. The factory and session number exist only while the registry has
 * entries.
 */
#include "Shared/AsyncPlugProto.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "Shared/Utf.h"

namespace pagelark::shared {

// What a request needs of its component, kept alive by in-flight hand-offs. Owner is cleared
// (on the owner thread) when the component goes, so a hand-off that arrives late finds no
// callback and the request is declined instead of touching a freed component.
struct TInternetProtocol::Core {
    TInternetProtocol* Owner = nullptr;
    std::thread::id Thread = std::this_thread::get_id();
    // The reference keeps the context alive for a hand-off that still holds the Core after the
    // component is gone.
    GMainContext* Context = g_main_context_ref_thread_default();

    ~Core() { g_main_context_unref(Context); }

    // Runs on the owner thread.
    void Call(const std::u16string& request, std::unique_ptr<TStream>& stream) const {
        if (!Owner || !Owner->OnRequestStream) return;
        // The copy keeps the running function object alive if the callback replaces
        // OnRequestStream or destroys the component.
        const TProtocolRequest callback = Owner->OnRequestStream;
        callback(Owner, request, stream);
    }

    static void HandOff(const std::shared_ptr<Core>& core, const std::u16string& request,
                        std::unique_ptr<TStream>& stream);
};

namespace {

struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};

// Makes the key by which names are compared, so "PLK" and "plk" find the same entry.
// g_utf8_casefold requires valid UTF-8, so other input goes through UTF-16 and back first.
std::string FoldName(std::string_view name) {
    const std::string valid = utf::IsValidUtf8(name) ? std::string(name) : utf::Utf16ToUtf8(utf::Utf8ToUtf16(name));
    std::unique_ptr<char, GFreeDeleter> folded(g_utf8_casefold(valid.data(), static_cast<gssize>(valid.size())));
    return folded ? std::string(folded.get()) : valid;
}

// One registered name. Name keeps the spelling given at registration, Folded is the lookup key.
// Component is not owned; Core is shared so that a lookup can outlast the entry. Both are null for
// a name registered without a component.
struct Entry {
    std::string Name;
    std::string Folded;
    TInternetProtocol* Component;
    std::shared_ptr<TInternetProtocol::Core> Core;
};

// The process-wide scheme registry. Registry changes happen on the main thread; Start looks
// names up from any thread. The lock is re-entrant because taking a name over deactivates
// the previous owner, which unregisters under the same lock.
struct Registry {
    std::recursive_mutex Lock;
    std::vector<Entry> List;
    std::shared_ptr<TInternetProtocolHandlerFactory> Factory;
    uint64_t SessionId = 0;
    // Keeps counting when SessionId falls back to 0, so a number is not handed out again: after
    // session 1 ends, the next one is 2.
    uint64_t LastSessionId = 0;

    std::vector<Entry>::iterator Find(std::string_view name) {
        const std::string folded = FoldName(name);
        return std::find_if(List.begin(), List.end(), [&](const Entry& e) { return e.Folded == folded; });
    }
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Copies the shared pointer under the lock, so the caller can go on using the Core after the entry
// is erased.
std::shared_ptr<TInternetProtocol::Core> FindCore(std::string_view scheme) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Find(scheme);
    return it == r.List.end() ? nullptr : it->Core;
}

// Carries one call to the owner thread. Request and Stream point to objects of the waiting caller,
// so the job may use them only until Finished is set.
struct HandOffJob {
    std::shared_ptr<TInternetProtocol::Core> Core;
    const std::u16string* Request;
    std::unique_ptr<TStream>* Stream;
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
};

gboolean RunHandOffJob(gpointer data) {
    auto* job = static_cast<HandOffJob*>(data);
    try {
        // An exception must not unwind through GLib's C code, so it is stored here and thrown
        // again on the waiting thread.
        job->Core->Call(*job->Request, *job->Stream);
    } catch (...) { job->Error = std::current_exception(); }
    {
        std::lock_guard guard(job->Mutex);
        job->Finished = true;
    }
    job->Done.notify_one();
    return G_SOURCE_REMOVE;
}

bool SameIid(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
        return s;
    };
    a = strip(a);
    b = strip(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// Ignores both notifications, because ServeUrl learns the outcome from Start's return value and
// reads the bytes itself.
class CollectingSink final : public IInternetProtocolSink {
public:
    void ReportData(uint32_t, uint32_t, uint32_t) override {}
    void ReportResult(HRESULT, uint32_t, const char16_t*) override {}
};

}  // namespace

void TInternetProtocol::Core::HandOff(const std::shared_ptr<Core>& core, const std::u16string& request,
                                      std::unique_ptr<TStream>& stream) {
    // On the owner thread the call must be direct: waiting for a job that this same thread has to
    // run would never end.
    if (std::this_thread::get_id() == core->Thread) {
        core->Call(request, stream);
        return;
    }
    // Another thread: the callback must run where the archive and the windows live. The
    // registry lock is not held here, so the main thread stays free to change registrations
    // while this thread waits.
    HandOffJob job;
    job.Core = core;
    job.Request = &request;
    job.Stream = &stream;
    GSource* source = g_idle_source_new();
    // Idle sources start with a lower priority; raising it keeps other pending events from holding
    // up the blocked thread.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &RunHandOffJob, &job, nullptr);
    g_source_attach(source, core->Context);
    // The context holds its own reference once the source is attached, so only the creator's is
    // dropped.
    g_source_unref(source);
    std::unique_lock lock(job.Mutex);
    // The predicate covers spurious wake-ups and a callback that finished before the wait began.
    job.Done.wait(lock, [&] { return job.Finished; });
    if (job.Error) std::rethrow_exception(job.Error);
}

// ---- component -----------------------------------------------------------------------------

TInternetProtocol::TInternetProtocol(void* /*AOwner*/) : FCore(std::make_shared<Core>()) { FCore->Owner = this; }

TInternetProtocol::~TInternetProtocol() {
    try {
        // While loading, SetActive would only record the flag and could leave this component
        // listed after its destruction.
        FLoading = false;
        SetActive(false);
    } catch (...) {
        // Unregistering only erases from a list; nothing to report from a destructor.
    }
    FCore->Owner = nullptr;
}

void TInternetProtocol::SetActive(bool value) {
    if (value == FActive) return;
    if (FLoading) {
        FActive = value;
        return;
    }
    if (value) {
        RegisterScheme(FProtocol, this);
    } else {
        UnregisterScheme(FProtocol);
    }
    // Set after the registry call, so an exception there leaves the flag at its old value.
    FActive = value;
}

bool TInternetProtocol::IsValidIdentifier(std::string_view name) {
    // The GLib calls below assume well-formed UTF-8 and could step past the end of the text
    // otherwise, so validity is checked first.
    if (name.empty() || !utf::IsValidUtf8(name)) return false;
    const char* p = name.data();
    const char* end = name.data() + name.size();
    bool first = true;
    while (p < end) {
        const gunichar c = g_utf8_get_char(p);
        // Digits are accepted from the second character on: "plk2" passes, "2plk" does not, and
        // "my-app" fails on the "-".
        const bool ok = c == '_' || g_unichar_isalpha(c) || (!first && g_unichar_isdigit(c));
        if (!ok) return false;
        first = false;
        p = g_utf8_next_char(p);
    }
    return true;
}

void TInternetProtocol::SetProtocol(std::string_view value) {
    if (!IsValidIdentifier(value)) {
        throw EInternetException("The Internet Protocol selected is not a valid protocol identifier");
    }
    const bool wasActive = FActive;
    // The old name must be unregistered while FProtocol still holds it; changing the field first
    // would leave the old entry behind.
    SetActive(false);
    try {
        FProtocol = std::string(value);
    } catch (...) {
        // The new string is built before FProtocol is touched, so this registers the old name
        // again.
        SetActive(wasActive);
        throw;
    }
    SetActive(wasActive);
}

void TInternetProtocol::BeginLoading() { FLoading = true; }

void TInternetProtocol::Loaded() {
    if (!FLoading) return;
    FLoading = false;
    if (FActive) {
        // SetActive returns at once when the value is unchanged, so the recorded flag is cleared
        // to make the call below really register.
        FActive = false;
        SetActive(true);
    }
}

void TInternetProtocol::HandOff(const std::u16string& request, std::unique_ptr<TStream>& stream) {
    Core::HandOff(FCore, request, stream);
}

// ---- registry ------------------------------------------------------------------------------

void RegisterScheme(std::string_view name, TInternetProtocol* component) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    // The last component to register a name takes it over.
    if (auto it = r.Find(name); it != r.List.end()) {
        TInternetProtocol* previous = it->Component;
        if (previous && previous != component) previous->SetActive(false);
        // Deactivating the previous owner normally erases its entry and invalidates the iterator,
        // hence the second lookup. An entry is still there when the same component registers again
        // or the old one had no component.
        if (auto again = r.Find(name); again != r.List.end()) r.List.erase(again);
    }
    // Taking over the only registered name empties the list on the way, so it also starts a new
    // session with a new factory.
    if (r.List.empty()) {
        r.Factory = std::make_shared<TInternetProtocolHandlerFactory>();
        r.SessionId = ++r.LastSessionId;
    }
    r.List.push_back(Entry{std::string(name), FoldName(name), component, component ? component->FCore : nullptr});
}

void UnregisterScheme(std::string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Find(name);
    if (it == r.List.end()) return;
    r.List.erase(it);
    if (r.List.empty()) {
        // Requests that already hold the shared factory keep it alive; only new callers of
        // SchemeFactory get null.
        r.Factory.reset();
        r.SessionId = 0;
    }
}

// The lock covers only the lookup. The returned pointer does not keep the component alive, so it
// is good only as long as the component is known to exist.
TInternetProtocol* FindSchemeOwner(std::string_view scheme) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Find(scheme);
    return it == r.List.end() ? nullptr : it->Component;
}

std::shared_ptr<TInternetProtocolHandlerFactory> SchemeFactory() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    return r.Factory;
}

uint64_t SchemeSessionId() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    return r.SessionId;
}

std::vector<std::string> RegisteredSchemes() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    std::vector<std::string> names;
    for (const Entry& e : r.List) names.push_back(e.Name);
    return names;
}

void ShutdownSchemeRegistry() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    while (!r.List.empty()) {
        const size_t before = r.List.size();
        // An active component removes its own entry through UnregisterScheme. An entry without a
        // component, or with one that is not active, stays, and the size check then erases it so
        // that the loop ends.
        if (TInternetProtocol* c = r.List.front().Component) c->SetActive(false);
        if (r.List.size() == before) r.List.erase(r.List.begin());  // not removed by its owner
    }
    r.Factory.reset();
    r.SessionId = 0;
}

// ---- factory and request object ------------------------------------------------------------

HRESULT TInternetProtocolHandlerFactory::CreateInstance(std::string_view iid,
                                                        std::unique_ptr<TInternetProtocolHandler>& object) {
    object.reset();
    if (!SameIid(iid, kIID_IInternetProtocol) && !SameIid(iid, kIID_IUnknown)) return E_NOINTERFACE;
    object = std::make_unique<TInternetProtocolHandler>();
    return S_OK;
}

HRESULT TInternetProtocolHandlerFactory::LockServer(bool lock) {
    // Only a count: the factory's lifetime depends on its shared pointers, not on this number.
    FServerLocks += lock ? 1 : -1;
    return S_OK;
}

TInternetProtocolHandler::TInternetProtocolHandler() = default;
// A request dropped before its lock count reached 0 still frees its content.
TInternetProtocolHandler::~TInternetProtocolHandler() = default;

HRESULT TInternetProtocolHandler::Start(std::string_view url, std::shared_ptr<IInternetProtocolSink> sink,
                                        uint32_t /*grfPI*/) {
    // Drops the content of an earlier Start, so that a declined request cannot be answered with
    // it.
    FStream.reset();
    // Only the first colon splits: "plk:a:b" gives scheme "plk" and request "a:b". Without a colon
    // the scheme is empty and the whole text is the request.
    const size_t colon = url.find(':');
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
    const std::string_view request = colon == std::string_view::npos ? url : url.substr(colon + 1);

    if (const auto core = FindCore(scheme)) {
        try {
            TInternetProtocol::Core::HandOff(core, utf::Utf8ToUtf16(request), FStream);
        } catch (...) {
            // Nothing may cross the engine boundary as an exception: the request is declined.
            FStream.reset();
        }
    }
    // An unknown scheme, a missing callback, an exception and a callback that gave no stream all
    // end here, before the sink or the lock count is touched.
    if (!FStream) return INET_E_USE_DEFAULT_PROTOCOLHANDLER;

    FStreamSize = FStream->Size();
    // The callback may hand over a stream standing at its end, for instance just after writing it,
    // so reading is set to start at 0.
    FStream->SetPosition(0);
    FStreamPosition = 0;
    // This first count belongs to Start and is dropped by Terminate. With a LockRequest in between
    // the count goes 1, 2, then 1 at Terminate, and the content lasts until UnlockRequest brings
    // it to 0.
    FLockCount = 1;
    FProtSink = std::move(sink);
    if (FProtSink) {
        // The sink takes 32-bit sizes, so 5,000,000,000 bytes are reported as 4,294,967,295;
        // FStreamSize keeps the full value.
        const auto size = static_cast<uint32_t>(std::min<int64_t>(FStreamSize, UINT32_MAX));
        FProtSink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size,
                              size);
        FProtSink->ReportResult(S_OK, 0, nullptr);
    }
    return S_OK;
}

HRESULT TInternetProtocolHandler::Read(std::span<std::byte> buffer, uint32_t& bytesRead) {
    // The request is capped so that the count fits bytesRead. Once the stream has been freed,
    // reads deliver 0 bytes.
    const size_t n = FStream ? FStream->Read(buffer.first(std::min<size_t>(buffer.size(), UINT32_MAX))) : 0;
    bytesRead = static_cast<uint32_t>(n);
    FStreamPosition += static_cast<int64_t>(n);
    static constexpr HRESULT kResults[2] = {E_PENDING, S_FALSE};
    // The last bytes arrive together with S_FALSE: 10 bytes read through a 4-byte buffer give
    // E_PENDING at 4 and 8, then S_FALSE at 10. Empty content gives S_FALSE on the first call.
    return kResults[FStreamPosition == FStreamSize ? 1 : 0];
}

HRESULT TInternetProtocolHandler::LockRequest(uint32_t /*options*/) {
    ++FLockCount;
    return S_OK;
}

HRESULT TInternetProtocolHandler::UnlockRequest() {
    DropLock();
    return S_OK;
}

HRESULT TInternetProtocolHandler::Terminate(uint32_t /*options*/) {
    DropLock();
    return S_OK;
}

void TInternetProtocolHandler::DropLock() {
    // UnlockRequest and Terminate share this count, so their order does not matter; the step from
    // 1 to 0 is what frees the content.
    if (--FLockCount != 0) return;
    std::unique_ptr<TStream> stream = std::move(FStream);  // the field is cleared first
    stream.reset();
    FProtSink.reset();
}

// ---- whole request -------------------------------------------------------------------------

HRESULT ServeUrl(std::string_view url, std::string& body) {
    body.clear();
    // Holding the shared pointer keeps the factory alive even if the last scheme is unregistered
    // during the request.
    const auto factory = SchemeFactory();
    if (!factory) return INET_E_USE_DEFAULT_PROTOCOLHANDLER;
    std::unique_ptr<TInternetProtocolHandler> request;
    if (const HRESULT hr = factory->CreateInstance(kIID_IInternetProtocol, request); hr != S_OK) return hr;
    if (const HRESULT hr = request->Start(url, std::make_shared<CollectingSink>()); hr != S_OK) return hr;

    // Read copies straight into the body, so it must have its full size first; done marks where
    // the next piece goes.
    body.resize(static_cast<size_t>(request->StreamSize()));
    size_t done = 0;
    HRESULT hr = S_FALSE;
    do {
        uint32_t n = 0;
        hr = request->Read(std::as_writable_bytes(std::span(body).subspan(done)), n);
        done += n;
        // A stream that yields less than it announced would keep answering E_PENDING.
        if (hr == E_PENDING && (n == 0 || done >= body.size())) {
            request->Terminate();
            body.clear();
            return E_FAIL;
        }
    } while (hr == E_PENDING);
    request->Terminate();
    body.resize(done);
    return S_OK;
}

}  // namespace pagelark::shared
