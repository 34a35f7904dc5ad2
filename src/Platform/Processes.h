#pragma once
// Starting programs. A path is never handed to a shell as command text: an executable file
// runs directly, any other file is run as "/bin/sh FILE". While waiting, the caller's GLib
// main context keeps running so the application's windows stay responsive.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

namespace pagelark::platform {

// The argv that runs `path` (made absolute against the current folder).
std::vector<std::string> ProgramArgv(const std::string& path);

// Collected output beyond this is not kept: the program is ended and the run reports
// OutputLimitReached. Twice this still fits one bridge reply once the text is UTF-16.
inline constexpr size_t kMaxProgramOutput = size_t{128} << 20;

// Lets the application end program waits when it is asked to end. Once raised (by Raise or,
// after WatchTerminationSignals, by SIGINT, SIGTERM or SIGHUP), the program a RunAndWait is
// waiting for is ended and every later RunAndWait returns at once without starting one, so
// the application can wind down without waiting for programs the page started.
class TWaitInterrupt {
public:
    TWaitInterrupt();
    ~TWaitInterrupt();
    TWaitInterrupt(const TWaitInterrupt&) = delete;
    TWaitInterrupt& operator=(const TWaitInterrupt&) = delete;

    // Raises on SIGINT, SIGTERM and SIGHUP, alongside any other GLib handling of them, from
    // the thread-default main context of the caller (the one the application runs).
    void WatchTerminationSignals();
    // Thread-safe; the first signal number is kept.
    void Raise(int signal);
    // The signal that raised it, or 0.
    int Signal() const { return FSignal.load(); }
    // Readable once raised (for waits that poll).
    int Fd() const { return FFd; }

private:
    std::atomic<int> FSignal{0};
    int FFd = -1;
    std::vector<GSource*> FSources;
};

struct TRunResult {
    bool Started = false;
    bool Exited = false;  // ended normally (not by a signal)
    int ExitCode = -1;
    std::string Output;               // standard output and standard error together, when collected
    bool OutputLimitReached = false;  // the program was ended for writing too much
    int InterruptedBy = 0;            // the wait was interrupted (signal number); the program was ended
};

struct TRunOptions {
    std::string WorkDir;  // empty: the current folder
    // Standard output and standard error go into one pipe whose bytes are returned in Output;
    // otherwise they are inherited. Standard input is inherited either way.
    bool CollectOutput = false;
    size_t OutputLimit = kMaxProgramOutput;
    const TWaitInterrupt* Interrupt = nullptr;
};

// Runs argv (argv[0] a path, no PATH search) and waits for it.
TRunResult RunAndWait(const std::vector<std::string>& argv, const TRunOptions& options);
TRunResult RunAndWait(const std::vector<std::string>& argv, const std::string& workDir, bool collectOutput);

// Starts argv without waiting (the child is reaped by GLib). False when it could not start.
bool Launch(const std::vector<std::string>& argv, const std::string& workDir = {});

}  // namespace pagelark::platform
