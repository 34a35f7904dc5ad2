/*
 * Gathers process launching, folder lookup, file queries and the command line behind static calls,
 * handing most program, shell and sound work to the platform layer. Folder getters end in one
 * slash because they pass through WithSlash or return a fixed path. Most failures come back as
 * false, an empty string or -1, while GetDosOutput, ReadWholeFile and RemoveUTFBoomFromFile can
 * throw. The cached command line is the shared state: the first reader fills it unless
 * SetCommandLine has already done so.
 */
#include "Shared/SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Processes.h"
#include "Platform/Shell.h"
#include "Platform/Sound.h"
#include "Shared/Exceptions.h"
#include "Shared/StrUtils.h"
#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

// GLib may have no folder configured and return null; its string stays owned by GLib and is not
// freed. The fallback then goes below the home folder, so "Documents" becomes something like
// "/home/u/Documents/".
std::string SpecialDir(GUserDirectory dir, const char* fallbackBelowHome) {
    const char* d = g_get_user_special_dir(dir);
    if (d && *d) return WithSlash(d);
    if (fallbackBelowHome) return WithSlash(std::string(g_get_home_dir()) + "/" + fallbackBelowHome);
    return "/";
}

// The command line is the process's own, read once from /proc/self/cmdline (or set by a
// test): genuinely process-wide, so it stays a guarded snapshot here.
std::mutex gCmdLock;
std::optional<std::vector<std::string>> gCmdLine;

// Fills the snapshot on first use and keeps it, even when nothing could be read. The returned
// reference is used after the lock is released, so SetCommandLine must not run alongside a reader.
const std::vector<std::string>& CommandLine() {
    std::lock_guard lock(gCmdLock);
    if (!gCmdLine) {
        std::vector<std::string> argv;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0;
        // Each argument ends in a zero byte: "a\0\0b\0" gives "a", "" and "b". The last terminator
        // moves start to the end of the data, so no extra empty argument appears.
        while (start < all.size()) {
            const auto end = all.find('\0', start);
            argv.push_back(all.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        gCmdLine = std::move(argv);
    }
    return *gCmdLine;
}

}  // namespace

bool TSysUtils::ExecAndWait(const std::string& CommandLine, uint16_t, const platform::TWaitInterrupt* interrupt) {
    // The whole string is taken as one path, with no PATH search and no splitting at spaces, so
    // "/bin/ls -l" fails unless a file has exactly that name. F_OK tests existence alone because
    // files without execute permission are accepted too.
    if (CommandLine.empty() || access(CommandLine.c_str(), F_OK) != 0) return false;
    platform::TRunOptions options;
    options.Interrupt = interrupt;
    const auto r = platform::RunAndWait(platform::ProgramArgv(CommandLine), options);
    return r.Started && r.Exited && r.ExitCode == 0;
}

std::u16string TSysUtils::GetDosOutput(const std::string& CommandLine, const std::string& Work, uint16_t,
                                       const platform::TWaitInterrupt* interrupt) {
    if (CommandLine.empty() || access(CommandLine.c_str(), F_OK) != 0) return {};
    platform::TRunOptions options;
    options.WorkDir = Work;
    options.CollectOutput = true;
    options.Interrupt = interrupt;
    const auto r = platform::RunAndWait(platform::ProgramArgv(CommandLine), options);
    // Tested before the quiet returns so that oversized output raises an error instead of looking
    // empty. The exit code is not consulted, so a program that fails still has its output
    // returned.
    if (r.OutputLimitReached)
        throw Exception("The program wrote more than " + std::to_string(platform::kMaxProgramOutput >> 20) +
                        " MiB of output; it was ended and its output discarded");
    if (!r.Started || r.InterruptedBy) return {};
    return utf::Utf8ToUtf16(r.Output);
}

bool TSysUtils::ShellOpen(const std::string& path) { return platform::ShellOpenPath(path); }
bool TSysUtils::ShellExec(const std::string& path, const std::string& arguments) {
    return platform::ShellExecPath(path, arguments);
}
bool TSysUtils::ShellExplore(const std::string& path) { return platform::ShellShowItem(path); }
bool TSysUtils::DeleteDirectory(const std::string& DirPath) { return platform::RemoveTree(DirPath); }

std::string TSysUtils::GetTemporalDir() { return WithSlash(g_get_tmp_dir()); }
std::string TSysUtils::GetUserDocumentsDirPath() { return SpecialDir(G_USER_DIRECTORY_DOCUMENTS, "Documents"); }
std::string TSysUtils::GetUserDesktopDirPath() { return SpecialDir(G_USER_DIRECTORY_DESKTOP, "Desktop"); }
std::string TSysUtils::GetUserAppDataDirPath() { return WithSlash(g_get_user_data_dir()); }
// Programs installed for everyone live below /usr on the Linux desktop.
std::string TSysUtils::GetProgramFilesDirPath() { return "/usr/"; }

std::string TSysUtils::GetComputerNetName() {
    // The zeroed buffer with one byte held back stays terminated even if the name fills the rest.
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string TSysUtils::GetUserFromWindows() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback. The name found points
    // into this buffer, so it must be copied to the result before the buffer goes.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    return "Unknown";
}

bool TSysUtils::PlaySoundFromStream(const TMemoryStream& stream, bool loop) {
    return platform::PlaySound(stream.Bytes(), loop);
}
bool TSysUtils::StopCurrentSound() { return platform::StopSound(); }

// Key synthesis, icon refresh, link resolution, icons and font measurement belong to the
// desktop toolkit on Linux; the runtime does not use them.
void TSysUtils::PressKey(int32_t) {}
void TSysUtils::RefreshSystemIcons() {}

void TSysUtils::RestartApplication() {
    // Only the executable's path is passed on, not the current arguments. std::exit runs static
    // destructors but not those of objects still on the stack.
    platform::Launch({GetExePath()});
    std::exit(0);
}

std::string TSysUtils::GetLnkFilePath(const std::string& LnkFilePath) {
    // Reads one link level and returns its text as stored, which may be a relative path. The
    // result is empty if the path is not a link.
    char* target = g_file_read_link(LnkFilePath.c_str(), nullptr);
    if (!target) return {};
    std::string out = target;
    g_free(target);
    return out;
}

bool TSysUtils::ExtractExeIcon(const std::string&) { return false; }
int32_t TSysUtils::TrueFontWidth(const std::string&, const std::u16string&) { return -1; }

void TSysUtils::GetDirectoryFiles(const std::string& rootDir, bool includeDirs, std::vector<std::string>& fileList) {
    fileList.clear();
    DIR* dir = opendir(rootDir.c_str());
    if (!dir) return;
    const std::string base = WithSlash(rootDir);
    std::vector<std::string> dirs, files;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // stat follows links, so a link to a folder counts as a folder and a dangling link is
        // skipped. Sockets, pipes and devices match neither branch below.
        if (stat((base + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            dirs.push_back(base + name);
        else if (S_ISREG(st.st_mode))
            files.push_back(base + name);
    }
    closedir(dir);
    // Folders come before files, each group in the unsorted order readdir gave.
    if (includeDirs) fileList = std::move(dirs);
    fileList.insert(fileList.end(), files.begin(), files.end());
}

std::string TSysUtils::GetParentDirPath(const std::string& path) {
    // Makes the path absolute and drops "." and ".." parts without resolving links. "/a/b/"
    // becomes "/a/b", then "/a", and is returned as "/a/"; the root is its own parent.
    char* full = g_canonicalize_filename(path.c_str(), nullptr);
    char* parent = g_path_get_dirname(full);
    std::string out = parent;
    g_free(parent);
    g_free(full);
    return WithSlash(out);
}

// An empty file gives 0 and a missing one -1. Unlike IsFile, lstat does not follow links, so a
// link reports its own size.
int64_t TSysUtils::GetSizeOfFile(const std::string& filePath) {
    struct stat st;
    if (filePath.empty() || lstat(filePath.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string ExecutableFileName() {
    const std::string exe = TSysUtils::GetExePath();
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole string, possibly
    // empty, is returned.
    return exe.substr(exe.rfind('/') + 1);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDir(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Exception("Cannot open file \"" + path + "\". " + std::strerror(errno));
    // Closes the descriptor on every way out, including the throws below.
    struct TCloser {
        int fd;
        ~TCloser() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) throw Exception("Cannot open file \"" + path + "\". " + std::strerror(errno));
    // Sized from the file when it is a regular one; it may still grow or shrink while read.
    std::string data(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0, '\0');
    size_t done = 0;
    for (;;) {
        // A full buffer must grow before reading, since a zero-length read returns 0 and would
        // pass for the end of the file. A 10-byte file is read, the buffer grows to 65546, and the
        // next read returns 0.
        if (done == data.size()) data.resize(data.size() + 65536);
        const ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Exception("Cannot read file \"" + path + "\". " + std::strerror(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    data.resize(done);
    return data;
}

std::u16string TSysUtils::FormatByteSize(int64_t bytes) {
    // The decimal separator of the locale the process took from the user's settings.
    const char* point = std::localeconv()->decimal_point;
    return FormatByteSizeWith(bytes, utf::Utf8ToUtf16(point && *point ? point : "."));
}

bool TSysUtils::IsValidFilePath(const std::string& FileName) {
    // A Linux name is invalid only when empty, holding a zero byte, or with a component
    // longer than NAME_MAX; the whole path is bounded by PATH_MAX.
    if (FileName.empty() || FileName.size() >= PATH_MAX || FileName.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // Lengths are in bytes, so non-ASCII names reach the limit with fewer characters. For "a/b"
    // the components span 0 to 1 and 2 to 3, then start becomes 4 and the loop ends.
    while (start <= FileName.size()) {
        auto end = FileName.find('/', start);
        if (end == std::string::npos) end = FileName.size();
        if (end - start > NAME_MAX) return false;
        start = end + 1;
    }
    return true;
}

// Rewrites the file in place. A file without the mark is left untouched, but one shorter than
// three bytes throws.
void TSysUtils::RemoveUTFBoomFromFile(const std::string& filePath) {
    std::FILE* f = std::fopen(filePath.c_str(), "r+b");
    if (!f) throw Exception("Cannot open file \"" + filePath + "\"");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
    unsigned char head[3];
    if (std::fread(head, 1, 3, f) != 3) throw Exception("Stream read error");
    if (!(head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)) return;
    std::string rest;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) rest.append(buf, n);
    // C streams need a reposition between reading and writing, and the text must land at offset 0.
    std::rewind(f);
    if (std::fwrite(rest.data(), 1, rest.size(), f) != rest.size() || std::fflush(f) != 0)
        throw Exception("Stream write error");
    // Cuts the leftover tail: a 10-byte file gets 7 bytes rewritten, and its old last 3 would
    // otherwise remain.
    if (ftruncate(fileno(f), static_cast<off_t>(rest.size())) != 0) throw Exception("Stream write error");
}

std::string TSysUtils::GetExePath() {
    char buf[PATH_MAX + 1];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string TSysUtils::GetExeFolder() {
    const std::string exe = GetExePath();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return "/";
    return exe.substr(0, slash + 1);
}

int TSysUtils::ParamCount() {
    const auto& argv = CommandLine();
    return argv.empty() ? 0 : static_cast<int>(argv.size()) - 1;
}

std::string TSysUtils::ParamStr(int index) {
    // Index 0 ignores the snapshot, even one set by SetCommandLine. Other indexes outside the list
    // give an empty string.
    if (index == 0) return GetExePath();
    const auto& argv = CommandLine();
    if (index < 0 || index >= static_cast<int>(argv.size())) return {};
    return argv[static_cast<size_t>(index)];
}

// The list must include the program name at index 0, because ParamCount subtracts it.
void TSysUtils::SetCommandLine(std::vector<std::string> argv) {
    std::lock_guard lock(gCmdLock);
    gCmdLine = std::move(argv);
}

}  // namespace pagelark::shared
