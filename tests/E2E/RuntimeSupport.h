#pragma once
// Packing test sites into runtimes and running them as a user would: a fresh temporary folder
// (TMPDIR) and registry store per test, arguments on the command line, results reported by
// the page through appWriteFile.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Archive/ZipWriter.h"
#include "BuildConfig.h"
#include "ExeUtils/ExeUtils.h"
#include "Support/TestSupport.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadText(const fs::path& path) {
    std::string text = pagelark::test::ReadBytes(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // appWriteFile writes a byte order mark
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

using pagelark::test::WaitFor;

// One packed application in a folder of its own.
class TPackedApp {
public:
    // files: archive names below the root folder (root); config: the "pl-config" text.
    TPackedApp(const std::string& name, const std::map<std::string, std::string>& files, const std::string& config,
               const std::string& root = "site") {
        char pattern[] = "/tmp/pagelark-e2e-XXXXXX";
        Dir = mkdtemp(pattern);
        TmpDir = Dir / "tmp";
        OutDir = Dir / "out";
        fs::create_directories(TmpDir);
        fs::create_directories(OutDir);
        Registry = Dir / "registry.sqlite3";
        Exe = Dir / name;
        std::vector<pagelark::archive::TZipSource> entries;
        entries.push_back({"pl-config", "", config});
        for (const auto& [path, data] : files) entries.push_back({root + "/" + path, "", data});
        const fs::path zip = Dir / "site.zip";
        pagelark::archive::TZipWriteOptions options;
        options.Password = pagelark::build::kArchivePassword;
        pagelark::archive::WriteZip(zip.string(), entries, options);
        fs::copy_file(PAGELARK_RUNTIME, Exe);
        pagelark::exeutils::TExeUtils().AppendZipToExe(zip.string(), Exe.string());
        fs::permissions(Exe, fs::perms::owner_all);
        fs::remove(zip);
    }
    ~TPackedApp() {
        Kill();
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    // Starts it with the given arguments; its standard error goes to Dir/stderr.txt.
    void Start(std::vector<std::string> args = {}, bool withDisplay = true) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.rfind("TMPDIR=", 0) == 0 || kv.rfind("PAGELARK_REGISTRY=", 0) == 0) continue;
            if (!withDisplay && kv.rfind("DISPLAY=", 0) == 0) continue;
            env.push_back(kv);
        }
        env.push_back("TMPDIR=" + TmpDir.string());
        env.push_back("PAGELARK_REGISTRY=" + Registry.string());
        env.insert(env.end(), ExtraEnv.begin(), ExtraEnv.end());
        args.insert(args.begin(), Exe.string());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string errPath = (Dir / "stderr.txt").string();
        Pid = fork();
        if (Pid == 0) {
            int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 2);
            if (!WorkDir.empty() && chdir(WorkDir.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    // Exit status once it has ended within the timeout; nothing while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        if (Pid <= 0) return Status;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return Status;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
    }
    bool Running() { return !Wait(0ms).has_value(); }
    void Signal(int sig) {
        if (Pid > 0) kill(Pid, sig);
    }
    void Kill() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            Wait(5s);
        }
    }

    // The main window's X id once a visible window with the title is there ("" on timeout).
    std::string WaitForWindow(const std::string& title, int seconds = 30) const;
    bool TmpDirEmpty() const { return fs::is_empty(TmpDir); }
    std::string Stderr() const { return ReadText(Dir / "stderr.txt"); }
    fs::path Out(const std::string& name) const { return OutDir / name; }

    fs::path Dir, TmpDir, OutDir, Registry, Exe;
    std::vector<std::string> ExtraEnv;  // "NAME=value" added to the environment Start gives
    fs::path WorkDir;                   // the working directory Start gives (empty: this one's)
    pid_t Pid = -1;
    std::optional<int> Status;
};

inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline std::string TPackedApp::WaitForWindow(const std::string& title, int seconds) const {
    // Polled rather than "search --sync": a window that goes away while xdotool looks at it
    // (GTK's short-lived helper windows) makes --sync fail.
    std::string id;
    WaitFor(
        [&] {
            id = Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
            return !id.empty();
        },
        std::chrono::seconds(seconds));
    return id;
}

// Keys to a window after making it the active one.
inline void Key(const std::string& window, const std::string& keys) {
    Shell("xdotool windowactivate --sync " + window + " >/dev/null 2>&1; xdotool key --clearmodifiers " + keys);
}

// Replaces the text of the focused field of a window: the window is made the active one,
// the field emptied key by key (no selection to lose), then the text typed.
inline void Retype(const std::string& window, const std::string& text) {
    Shell("xdotool windowactivate --sync " + window + " >/dev/null 2>&1; xdotool windowfocus --sync " + window +
          " >/dev/null 2>&1; xdotool key --clearmodifiers --delay 20 End; "
          "xdotool key --clearmodifiers --delay 20 --repeat 24 BackSpace; xdotool type --delay 40 '" +
          text + "'");
}

inline std::string Settings(const std::string& extra) {
    return "[Pagelark]\nRootDirName=site\nIndexPage=site/index.html\n" + extra;
}

// A page that reports through appWriteFile to the path given as first argument.
inline std::string ReportPage(const std::string& script, const std::string& head = "") {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'>" + head +
           "<script>var ext = window.external;\n"
           "function report(text) { ext.appWriteFile(ext.appParamStr(1), String(text)); }\n" +
           script + "\n</script></head><body><p>test page</p></body></html>";
}

}  // namespace e2e
