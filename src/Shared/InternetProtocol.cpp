#include "Shared/InternetProtocol.h"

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
    GMainContext* Context = g_main_context_ref_thread_default();

    ~Core() { g_main_context_unref(Context); }

    // Runs on the owner thread; false when there is no callback to run.
    bool Call(const std::u16string& request, TSchemeContent& content) const {
        if (!Owner || !Owner->OnRequestStream) return false;
        const TProtocolRequest callback = Owner->OnRequestStream;
        callback(Owner, request, content);
        return true;
    }

    static bool HandOff(const std::shared_ptr<Core>& core, const std::u16string& request, TSchemeContent& content);
};

namespace {

struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};

std::string FoldName(std::string_view name) {
    const std::string valid = utf::IsValidUtf8(name) ? std::string(name) : utf::Utf16ToUtf8(utf::Utf8ToUtf16(name));
    std::unique_ptr<char, GFreeDeleter> folded(g_utf8_casefold(valid.data(), static_cast<gssize>(valid.size())));
    return folded ? std::string(folded.get()) : valid;
}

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

    std::vector<Entry>::iterator Find(std::string_view name) {
        const std::string folded = FoldName(name);
        return std::find_if(List.begin(), List.end(), [&](const Entry& e) { return e.Folded == folded; });
    }
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::shared_ptr<TInternetProtocol::Core> FindCore(std::string_view scheme) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Find(scheme);
    return it == r.List.end() ? nullptr : it->Core;
}

struct HandOffJob {
    std::shared_ptr<TInternetProtocol::Core> Core;
    const std::u16string* Request;
    TSchemeContent* Content;
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    bool Called = false;
    std::exception_ptr Error;
};

gboolean RunHandOffJob(gpointer data) {
    auto* job = static_cast<HandOffJob*>(data);
    try {
        job->Called = job->Core->Call(*job->Request, *job->Content);
    } catch (...) { job->Error = std::current_exception(); }
    {
        std::lock_guard guard(job->Mutex);
        job->Finished = true;
    }
    job->Done.notify_one();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool TInternetProtocol::Core::HandOff(const std::shared_ptr<Core>& core, const std::u16string& request,
                                      TSchemeContent& content) {
    if (std::this_thread::get_id() == core->Thread) return core->Call(request, content);
    // Another thread: the callback must run where the archive and the windows live. The
    // registry lock is not held here, so the main thread stays free to change registrations
    // while this thread waits.
    HandOffJob job;
    job.Core = core;
    job.Request = &request;
    job.Content = &content;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &RunHandOffJob, &job, nullptr);
    g_source_attach(source, core->Context);
    g_source_unref(source);
    std::unique_lock lock(job.Mutex);
    job.Done.wait(lock, [&] { return job.Finished; });
    if (job.Error) std::rethrow_exception(job.Error);
    return job.Called;
}

// ---- component -----------------------------------------------------------------------------

TInternetProtocol::TInternetProtocol() : FCore(std::make_shared<Core>()) { FCore->Owner = this; }

TInternetProtocol::~TInternetProtocol() {
    try {
        SetActive(false);
    } catch (...) {
        // Unregistering only erases from a list; nothing to report from a destructor.
    }
    FCore->Owner = nullptr;
}

void TInternetProtocol::SetActive(bool value) {
    if (value == FActive) return;
    if (value) {
        RegisterScheme(FProtocol, this);
    } else {
        UnregisterScheme(FProtocol);
    }
    FActive = value;
}

bool TInternetProtocol::IsValidIdentifier(std::string_view name) {
    if (name.empty() || !utf::IsValidUtf8(name)) return false;
    const char* p = name.data();
    const char* end = name.data() + name.size();
    bool first = true;
    while (p < end) {
        const gunichar c = g_utf8_get_char(p);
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
    SetActive(false);
    try {
        FProtocol = std::string(value);
    } catch (...) {
        SetActive(wasActive);
        throw;
    }
    SetActive(wasActive);
}

bool TInternetProtocol::HandOff(const std::u16string& request, TSchemeContent& content) {
    return Core::HandOff(FCore, request, content);
}

// ---- registry ------------------------------------------------------------------------------

void RegisterScheme(std::string_view name, TInternetProtocol* component) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    // The last component to register a name takes it over.
    if (auto it = r.Find(name); it != r.List.end()) {
        TInternetProtocol* previous = it->Component;
        if (previous && previous != component) previous->SetActive(false);
        if (auto again = r.Find(name); again != r.List.end()) r.List.erase(again);
    }
    r.List.push_back(Entry{std::string(name), FoldName(name), component, component ? component->FCore : nullptr});
}

void UnregisterScheme(std::string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Find(name);
    if (it == r.List.end()) return;
    r.List.erase(it);
}

TInternetProtocol* FindSchemeOwner(std::string_view scheme) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Find(scheme);
    return it == r.List.end() ? nullptr : it->Component;
}

void ShutdownSchemeRegistry() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    while (!r.List.empty()) {
        const size_t before = r.List.size();
        if (TInternetProtocol* c = r.List.front().Component) c->SetActive(false);
        if (r.List.size() == before) r.List.erase(r.List.begin());  // not removed by its owner
    }
}

// ---- requests ------------------------------------------------------------------------------

std::optional<THttpResponse> ServeRequest(const THttpRequest& request) {
    const std::string_view url = request.Url;
    const size_t colon = url.find(':');
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
    const std::string_view text = colon == std::string_view::npos ? url : url.substr(colon + 1);

    const auto core = FindCore(scheme);
    if (!core) return std::nullopt;
    TSchemeContent content;
    try {
        if (!TInternetProtocol::Core::HandOff(core, utf::Utf8ToUtf16(text), content)) return std::nullopt;
    } catch (...) {
        // Nothing may cross the engine boundary as an exception: the page learns the request failed.
        content = TSchemeContent{};
        content.Status = 500;
    }
    return AnswerContent(request, std::move(content));
}

}  // namespace pagelark::shared
