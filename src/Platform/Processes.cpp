#include "Platform/Processes.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "Platform/Shell.h"

namespace pagelark::platform {
namespace {

struct GFreeDeleter { void operator()(void* p) const { g_free(p); } };
struct GErrorDeleter { void operator()(GError* e) const { if (e) g_error_free(e); } };
struct SourceDeleter {
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

// The main context to keep running while waiting: the thread's own when this thread may run
// it (the application's windows stay alive), else a private one.
class TWaitContext {
public:
    TWaitContext() : FContext(g_main_context_ref_thread_default()) {
        if (!g_main_context_acquire(FContext)) {
            g_main_context_unref(FContext);
            FContext = g_main_context_new();
            g_main_context_acquire(FContext);
        }
    }
    ~TWaitContext() {
        g_main_context_release(FContext);
        g_main_context_unref(FContext);
    }
    TWaitContext(const TWaitContext&) = delete;
    TWaitContext& operator=(const TWaitContext&) = delete;
    GMainContext* Get() const { return FContext; }

private:
    GMainContext* FContext;
};

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset(int fd) { Close(); FFd = fd; }
    void Close() {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

struct TWaitState {
    bool Exited = false;
    int Status = 0;
    bool Eof = false;
    std::string* Output = nullptr;
    int Fd = -1;
};

void OnChildExit(GPid pid, gint status, gpointer data) {
    auto* st = static_cast<TWaitState*>(data);
    st->Exited = true;
    st->Status = status;
    g_spawn_close_pid(pid);
}

gboolean OnOutput(gint fd, GIOCondition, gpointer data) {
    auto* st = static_cast<TWaitState*>(data);
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            st->Output->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        st->Eof = true;  // end of file or a read error: nothing more will come
        return G_SOURCE_REMOVE;
    }
}

std::vector<char*> CArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::vector<std::string> ProgramArgv(const std::string& path) {
    std::unique_ptr<char, GFreeDeleter> abs(g_canonicalize_filename(path.c_str(), nullptr));
    std::string full = abs.get();
    if (IsExecutableFile(full)) return {full};
    return {"/bin/sh", full};
}

TRunResult RunAndWait(const std::vector<std::string>& argv, const std::string& workDir, bool collectOutput) {
    TRunResult result;
    if (argv.empty()) return result;
    TWaitContext ctx;
    TFd readEnd, writeEnd;
    if (collectOutput) {
        int fds[2];
        // Without a pipe the command must not start with unusable handles.
        if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return result;
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        g_unix_set_fd_nonblocking(readEnd.Get(), TRUE, nullptr);
    }
    auto cargv = CArgv(argv);
    GPid pid = 0;
    GError* rawErr = nullptr;
    const int outFd = collectOutput ? writeEnd.Get() : -1;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN);
    const gboolean ok = g_spawn_async_with_pipes_and_fds(
        workDir.empty() ? nullptr : workDir.c_str(), cargv.data(), nullptr, flags, nullptr, nullptr,
        -1, outFd, outFd, nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, &rawErr);
    std::unique_ptr<GError, GErrorDeleter> err(rawErr);
    writeEnd.Close();  // the child holds its own copy; EOF comes when every holder is gone
    if (!ok) return result;
    result.Started = true;

    TWaitState st;
    st.Output = &result.Output;
    st.Eof = !collectOutput;
    SourcePtr child(g_child_watch_source_new(pid));
    g_source_set_callback(child.get(), G_SOURCE_FUNC(OnChildExit), &st, nullptr);
    g_source_attach(child.get(), ctx.Get());
    SourcePtr out;
    if (collectOutput) {
        out.reset(g_unix_fd_source_new(readEnd.Get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
        g_source_set_callback(out.get(), G_SOURCE_FUNC(OnOutput), &st, nullptr);
        g_source_attach(out.get(), ctx.Get());
    }
    while (!st.Exited || !st.Eof) g_main_context_iteration(ctx.Get(), TRUE);

    result.Exited = WIFEXITED(st.Status);
    result.ExitCode = result.Exited ? WEXITSTATUS(st.Status) : -1;
    return result;
}

bool Launch(const std::vector<std::string>& argv, const std::string& workDir) {
    if (argv.empty()) return false;
    auto cargv = CArgv(argv);
    GError* rawErr = nullptr;
    const gboolean ok = g_spawn_async(workDir.empty() ? nullptr : workDir.c_str(), cargv.data(), nullptr,
                                      G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &rawErr);
    std::unique_ptr<GError, GErrorDeleter> err(rawErr);
    return ok;
}

}  // namespace pagelark::platform
