/*
 * Opens, runs, reveals and removes files for the desktop. The two open calls start an executable
 * regular file directly through Launch and pass everything else to OpenDocument, which hands a URI
 * to its default application. ShellShowItem asks the file manager over D-Bus and falls back to
 * OpenDocument on the parent folder. RemoveTree stands apart and deletes recursively, relative to
 * open folder descriptors.
 */
#include "Platform/Shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "Platform/Processes.h"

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
// Frees the array and its strings, so whatever is needed from it must be copied first.
struct GStrvDeleter {
    void operator()(char** v) const { g_strfreev(v); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Resolves against the current folder by text alone, leaving symbolic links as they are.
// g_filename_to_uri accepts only absolute paths.
std::string Absolute(const std::string& path) {
    GCharPtr abs(g_canonicalize_filename(path.c_str(), nullptr));
    return abs.get();
}

bool LaunchUri(const std::string& uri) {
    GError* raw = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
    std::unique_ptr<GError, GErrorDeleter> err(raw);
    return ok;
}

bool HasUriScheme(const std::string& s) {
    GCharPtr scheme(g_uri_parse_scheme(s.c_str()));
    // "mailto:x" yields "mailto" and passes; "C:\x" yields "C", one character, and is treated as a
    // file name.
    return scheme && std::string_view(scheme.get()).size() > 1;  // "C:" style names are not URIs
}

bool OpenDocument(const std::string& path) {
    // An existing file wins over the URI reading, so a file whose name looks like "note:1" still
    // opens as a file.
    if (HasUriScheme(path) && access(path.c_str(), F_OK) != 0) return LaunchUri(path);
    GCharPtr uri(g_filename_to_uri(Absolute(path).c_str(), nullptr, nullptr));
    return uri && LaunchUri(uri.get());
}

// Removes the entry `name` inside the open folder `dirFd`, never following a link.
bool RemoveAt(int dirFd, const char* name) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0;
    // O_NOFOLLOW repeats the link check, since the entry may have been replaced after fstatat; the
    // open then fails instead of leaving the tree.
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // fdopendir takes over the descriptor only on success; after that closedir closes it.
        close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* e = readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // The recursive call stands before ok, so one failure does not stop the remaining entries
        // from being removed.
        ok = RemoveAt(dirfd(dir), e->d_name) && ok;
    }
    closedir(dir);
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

// stat follows links, so a link to a program qualifies. The regular-file test is needed because
// folders usually carry the execute bit too.
bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool ShellOpenPath(const std::string& path) {
    if (path.empty()) return false;
    if (IsExecutableFile(path)) return Launch({Absolute(path)});
    return OpenDocument(path);
}

bool ShellExecPath(const std::string& path, const std::string& arguments) {
    if (path.empty()) return false;
    std::string program;
    if (IsExecutableFile(path)) {
        program = Absolute(path);
    } else if (path.find('/') == std::string::npos && access(path.c_str(), F_OK) != 0) {
        // A bare program name is looked up in PATH, as the shell's "open" finds programs.
        GCharPtr found(g_find_program_in_path(path.c_str()));
        if (found) program = found.get();
    }
    // No program was found, so the path is treated as a document and the arguments are not used.
    if (program.empty()) return OpenDocument(path);
    std::vector<std::string> argv{program};
    if (!arguments.empty()) {
        char** raw = nullptr;
        GError* rawErr = nullptr;
        // Splits with shell quoting but expands no variables or wildcards: -n "a b" becomes the
        // two arguments -n and a b.
        if (!g_shell_parse_argv(arguments.c_str(), nullptr, &raw, &rawErr)) {
            std::unique_ptr<GError, GErrorDeleter> err(rawErr);
            // Only blanks: no arguments. Anything else unparseable is refused.
            if (rawErr && rawErr->code == G_SHELL_ERROR_EMPTY_STRING) return Launch(argv);
            return false;
        }
        std::unique_ptr<char*, GStrvDeleter> parsed(raw);
        for (char** p = raw; *p; ++p) argv.emplace_back(*p);
    }
    return Launch(argv);
}

bool ShellShowItem(const std::string& path) {
    const std::string abs = Absolute(path);
    GCharPtr uri(g_filename_to_uri(abs.c_str(), nullptr, nullptr));
    if (!uri) return false;
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    std::unique_ptr<GError, GErrorDeleter> err(raw);
    if (bus) {
        const char* uris[] = {uri.get(), nullptr};
        GError* callRaw = nullptr;
        // Waits at most 5 seconds. The call consumes the floating parameter tuple, and a null
        // reply, for instance without such a service, leads to the folder fallback below.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &callRaw);
        std::unique_ptr<GError, GErrorDeleter> callErr(callRaw);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return true;
        }
    }
    GCharPtr dir(g_path_get_dirname(abs.c_str()));
    return OpenDocument(dir.get());
}

bool RemoveTree(const std::string& path) {
    std::string p = path;
    // "dir/" would make the last step follow a link; the name itself is what goes.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // "///" has been trimmed to "/" by now, so it is refused as well.
    if (p.empty() || p == "/") return false;
    return RemoveAt(AT_FDCWD, p.c_str());
}

}  // namespace pagelark::platform
