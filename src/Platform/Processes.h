#pragma once
// Starting programs. A path is never handed to a shell as command text: an executable file
// runs directly, any other file is run as "/bin/sh FILE". While waiting, the caller's GLib
// main context keeps running so the application's windows stay responsive.
#include <optional>
#include <string>
#include <vector>

namespace pagelark::platform {

// The argv that runs `path` (made absolute against the current folder).
std::vector<std::string> ProgramArgv(const std::string& path);

struct TRunResult {
    bool Started = false;
    bool Exited = false;  // ended normally (not by a signal)
    int ExitCode = -1;
    std::string Output;   // standard output and standard error together, when collected
};

// Runs argv (argv[0] a path, no PATH search) and waits for it. With collectOutput, standard
// output and standard error go into one pipe whose bytes are returned in Output; otherwise
// they are inherited. Standard input is inherited. workDir empty: the current folder.
TRunResult RunAndWait(const std::vector<std::string>& argv, const std::string& workDir, bool collectOutput);

// Starts argv without waiting (the child is reaped by GLib). False when it could not start.
bool Launch(const std::vector<std::string>& argv, const std::string& workDir = {});

}  // namespace pagelark::platform
