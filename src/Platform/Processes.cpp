/*
 * Starts programs and, in RunAndWait, waits for one while a GLib main context keeps running. Spawn
 * starts the child, and sources on that context watch its end, its output pipe and an optional
 * TWaitInterrupt, recording what happened in one TWaitState. The loop ends when the child has
 * ended and its output is complete, or early on an interrupt or the output limit. The child is
 * then reaped by WaitStatus or ended by EndProgram, and its status is turned into the result.
 * Launch does not wait and leaves the child to GLib.
 */
#include "Platform/Processes.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "Platform/Shell.h"

extern char** environ;

namespace pagelark::platform {
namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
// The context holds its own reference to an attached source, so dropping ours alone would leave
// the callback active with pointers into a finished wait. Destroying the source first detaches it.
struct SourceDeleter {
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

// A program that does not end within this after SIGTERM is killed.
constexpr int kEndGraceMs = 1000;
// Output read per wake-up, so a program that never stops writing cannot hold the loop.
constexpr size_t kReadPerWake = size_t{1} << 20;

// The main context to keep running while waiting: the thread's own when this thread may run
// it (the application's windows stay alive), else a private one.
class TWaitContext {
public:
    // Acquiring fails while another thread owns the context. The private context then dispatches
    // just the sources attached to it, and the wait works the same way.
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
    void Reset(int fd) {
        Close();
        FFd = fd;
    }
    void Close() {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

class TSpawnAttr {
public:
    TSpawnAttr() { posix_spawnattr_init(&FAttr); }
    ~TSpawnAttr() { posix_spawnattr_destroy(&FAttr); }
    TSpawnAttr(const TSpawnAttr&) = delete;
    TSpawnAttr& operator=(const TSpawnAttr&) = delete;
    posix_spawnattr_t* Get() { return &FAttr; }

private:
    posix_spawnattr_t FAttr;
};

class TSpawnActions {
public:
    TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
    ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &FActions; }

private:
    posix_spawn_file_actions_t FActions;
};

// The pointers borrow from argv, which must outlive the result and stay unchanged. The closing
// null marks the end of the list for exec.
std::vector<char*> CArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// posix_spawn starts the program without copying the caller's address space (a fork of the
// browser's UI process costs milliseconds) and closes every inherited descriptor above 2 in
// one call. The child starts with default signal handling and nothing blocked, whatever the
// application installed. Returns the pid, or -1 when the program could not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& workDir, int outFd) {
    TSpawnActions actions;
    // These copies must be made before the closefrom action below, which closes outFd itself in
    // the child. A negative outFd leaves the inherited output in place.
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(actions.Get(), outFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.Get(), outFd, STDERR_FILENO);
    }
    // Takes effect in the child before the program is loaded, so a relative argv[0] is looked up
    // from workDir.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(actions.Get(), workDir.c_str());
    posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
    TSpawnAttr attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr.Get(), &none);
    posix_spawnattr_setsigdefault(attr.Get(), &all);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto cargv = CArgv(argv);
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], actions.Get(), attr.Get(), cargv.data(), environ) != 0) return -1;
    return pid;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int WaitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Ends a program that is still running: SIGTERM, and SIGKILL when it has not ended within
// the grace time. Reaps it and returns its wait status.
int EndProgram(pid_t pid, int pidFd) {
    // The child has not been reaped yet, so its pid cannot have passed to another process.
    kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return status;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            // Returns as soon as the program ends. A step lasts at most 50 ms and no longer than
            // the time left: with 1000 ms left it waits up to 50, with 30 left up to 30.
            poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        } else {
            g_usleep(5000);
        }
    }
    kill(pid, SIGKILL);
    return WaitStatus(pid);
}

struct TWaitState {
    bool ChildDone = false;  // the pid descriptor is readable: the program has ended
    bool Eof = true;
    bool Interrupted = false;
    bool LimitReached = false;
    size_t Limit = 0;
    std::string* Output = nullptr;
};

// Fires once: the descriptor is not read here, so it would stay readable and wake the loop again
// and again.
gboolean OnReadable(gint, GIOCondition, gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

gboolean OnOutput(gint fd, GIOCondition, gpointer data) {
    auto* st = static_cast<TWaitState*>(data);
    char buf[65536];
    size_t taken = 0;
    while (taken < kReadPerWake) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            // Output never grows past Limit, so this subtraction cannot wrap. With a limit of 100
            // and 90 bytes held, a read of 20 keeps 10 and sets LimitReached, while a read of 10
            // fits exactly and does not.
            const size_t room = st->Limit - st->Output->size();
            if (static_cast<size_t>(n) > room) {
                st->Output->append(buf, room);
                st->LimitReached = true;
                return G_SOURCE_REMOVE;
            }
            st->Output->append(buf, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        st->Eof = true;  // end of file or a read error: nothing more will come
        return G_SOURCE_REMOVE;
    }
    // Reached after 1 MiB, that is 16 full reads of 65536 bytes. The pipe may hold more, and the
    // source, still attached, is called again for it.
    return G_SOURCE_CONTINUE;
}

SourcePtr AttachFd(GMainContext* ctx, int fd, GSourceFunc fn, gpointer data) {
    // A pipe whose writers are gone may report a hang-up without input, so G_IO_HUP is watched
    // too; OnOutput then reads the end of file.
    SourcePtr s(g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(s.get(), fn, data, nullptr);
    g_source_attach(s.get(), ctx);
    return s;
}

// A GSourceFunc receives no signal number, so each watched signal gets its own instance.
template <int Sig>
gboolean OnTerminationSignal(gpointer self) {
    static_cast<TWaitInterrupt*>(self)->Raise(Sig);
    return G_SOURCE_CONTINUE;
}

}  // namespace

TWaitInterrupt::TWaitInterrupt() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWaitInterrupt::~TWaitInterrupt() {
    // The sources call back with this object's address, so they must be gone before it is.
    for (GSource* s : FSources) SourceDeleter{}(s);
    if (FFd >= 0) close(FFd);
}

void TWaitInterrupt::WatchTerminationSignals() {
    if (!FSources.empty()) return;
    GMainContext* ctx = g_main_context_ref_thread_default();
    const std::pair<int, GSourceFunc> watched[] = {{SIGINT, OnTerminationSignal<SIGINT>},
                                                   {SIGTERM, OnTerminationSignal<SIGTERM>},
                                                   {SIGHUP, OnTerminationSignal<SIGHUP>}};
    for (const auto& [sig, fn] : watched) {
        GSource* s = g_unix_signal_source_new(sig);
        g_source_set_callback(s, fn, this, nullptr);
        g_source_attach(s, ctx);
        FSources.push_back(s);
    }
    g_main_context_unref(ctx);
}

void TWaitInterrupt::Raise(int signal) {
    // The exchange succeeds only while the value is 0: after Raise(15), Raise(2) leaves 15. The
    // signal is stored before the descriptor is written, so a waiter woken by it finds the number
    // set. Nothing here reads the descriptor back, so it stays readable for later waits.
    int expected = 0;
    FSignal.compare_exchange_strong(expected, signal);
    if (FFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(FFd, &one, sizeof one);
    }
}

std::vector<std::string> ProgramArgv(const std::string& path) {
    std::unique_ptr<char, GFreeDeleter> abs(g_canonicalize_filename(path.c_str(), nullptr));
    std::string full = abs.get();
    // The path goes to sh as one argument, so spaces do not split it: a non-executable "/tmp/a
    // b.sh" gives {"/bin/sh", "/tmp/a b.sh"}. Being absolute, it starts with a slash and cannot be
    // taken for an option.
    if (IsExecutableFile(full)) return {full};
    return {"/bin/sh", full};
}

TRunResult RunAndWait(const std::vector<std::string>& argv, const std::string& workDir, bool collectOutput) {
    TRunOptions options;
    options.WorkDir = workDir;
    options.CollectOutput = collectOutput;
    return RunAndWait(argv, options);
}

TRunResult RunAndWait(const std::vector<std::string>& argv, const TRunOptions& options) {
    TRunResult result;
    if (argv.empty()) return result;
    if (options.Interrupt && options.Interrupt->Signal()) {
        result.InterruptedBy = options.Interrupt->Signal();
        return result;
    }
    TFd readEnd, writeEnd;
    if (options.CollectOutput) {
        int fds[2];
        // Without a pipe the command must not start with unusable handles.
        if (pipe2(fds, O_CLOEXEC) != 0) return result;
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        // OnOutput reads until the pipe is empty, and a blocking read would stall the main context
        // there.
        g_unix_set_fd_nonblocking(readEnd.Get(), TRUE, nullptr);
    }
    const pid_t pid = Spawn(argv, options.WorkDir, writeEnd.Get());
    writeEnd.Close();  // the child holds its own copy; EOF comes when every holder is gone
    if (pid < 0) return result;
    result.Started = true;
    TFd pidFd(OpenPidFd(pid));

    TWaitState st;
    st.Output = &result.Output;
    st.Eof = !options.CollectOutput;
    st.Limit = options.OutputLimit;
    {
        // Declared before the sources so that it outlives them: locals are destroyed in reverse
        // order, which detaches the sources before their context is released.
        TWaitContext ctx;
        SourcePtr child, out, interrupt, poller;
        if (pidFd.Get() >= 0) {
            child = AttachFd(ctx.Get(), pidFd.Get(), G_SOURCE_FUNC(OnReadable), &st.ChildDone);
        } else {
            // No pid descriptors (kernels before 5.3): look every few milliseconds.
            poller.reset(g_timeout_source_new(5));
            g_source_set_callback(
                poller.get(),
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<std::pair<TWaitState*, pid_t>*>(data);
                    siginfo_t info{};
                    // WNOWAIT leaves the ended child unreaped for WaitStatus. With WNOHANG the
                    // call also returns 0 while the child still runs, and si_pid is then 0, hence
                    // the comparison.
                    if (waitid(P_PID, static_cast<id_t>(s->second), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == s->second)
                        s->first->ChildDone = true;
                    return s->first->ChildDone ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
                },
                new std::pair<TWaitState*, pid_t>(&st, pid),
                [](gpointer data) { delete static_cast<std::pair<TWaitState*, pid_t>*>(data); });
            g_source_attach(poller.get(), ctx.Get());
        }
        if (options.CollectOutput) out = AttachFd(ctx.Get(), readEnd.Get(), G_SOURCE_FUNC(OnOutput), &st);
        if (options.Interrupt && options.Interrupt->Fd() >= 0)
            interrupt = AttachFd(ctx.Get(), options.Interrupt->Fd(), G_SOURCE_FUNC(OnReadable), &st.Interrupted);
        // The child's end alone is not enough: output may still be in the pipe, and a process the
        // child started may keep the pipe open after it.
        while ((!st.ChildDone || !st.Eof) && !st.LimitReached && !st.Interrupted) {
            // The interrupt may also have been raised by a handler that this iteration ran.
            if (options.Interrupt && options.Interrupt->Signal()) {
                st.Interrupted = true;
                break;
            }
            g_main_context_iteration(ctx.Get(), TRUE);
        }
    }

    int status = 0;
    if (st.ChildDone) {
        status = WaitStatus(pid);
    } else {
        status = EndProgram(pid, pidFd.Get());
    }
    if (st.Interrupted) result.InterruptedBy = options.Interrupt->Signal();
    result.OutputLimitReached = st.LimitReached;
    // Interrupted or over the limit, the program has not finished its work: not a success.
    result.Exited = WIFEXITED(status) && !st.Interrupted && !st.LimitReached;
    // An exit with code 3 gives 3. An end by a signal, an interrupt or the output limit gives -1,
    // even when the program caught SIGTERM and exited with 0.
    result.ExitCode = result.Exited ? WEXITSTATUS(status) : -1;
    return result;
}

bool Launch(const std::vector<std::string>& argv, const std::string& workDir) {
    if (argv.empty()) return false;
    auto cargv = CArgv(argv);
    GError* rawErr = nullptr;
    // Without G_SPAWN_SEARCH_PATH argv[0] has to be a path. An empty workDir becomes null, which
    // keeps the current folder.
    const gboolean ok = g_spawn_async(workDir.empty() ? nullptr : workDir.c_str(), cargv.data(), nullptr,
                                      G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &rawErr);
    std::unique_ptr<GError, GErrorDeleter> err(rawErr);
    return ok;
}

}  // namespace pagelark::platform
