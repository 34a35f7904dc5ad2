#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include "Shared/Exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

namespace pagelark::tools {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : FFd(fd) {}
    ~Fd() {
        if (FFd >= 0) ::close(FFd);
    }
    Fd(Fd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(FFd, other.FFd);
        return *this;
    }
    int get() const { return FFd; }

private:
    int FFd;
};

// The components of an entry name when it stays inside the target folder; nothing when
// it is absolute or climbs out with "..".
std::optional<std::vector<std::string>> SafeComponents(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

[[noreturn]] void Fail(const std::string& what) { throw Exception(what + ": " + std::strerror(errno)); }

// Walks down from the target folder without following links, creating folders as needed,
// so a link planted inside the folder cannot redirect a write elsewhere.
Fd OpenFolderChain(int root, const std::vector<std::string>& parts, size_t count) {
    Fd current(::dup(root));
    if (current.get() < 0) Fail("dup");
    for (size_t i = 0; i < count; ++i) {
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create folder");
        Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) Fail("cannot open folder '" + PrintableName(parts[i]) + "'");
        current = std::move(next);
    }
    return current;
}

// Only a regular file this command creates is written. A regular file in the way is unlinked
// first, so a hard link planted there is not written through; a link, FIFO, socket, device or
// folder in the way is refused. O_EXCL and O_NOFOLLOW make whatever appears between the
// unlink and the open fail instead of being opened, and O_NONBLOCK keeps a FIFO from blocking.
Fd CreateFreshFile(int folder, const std::string& leaf, mode_t mode) {
    struct stat st {};
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) throw Exception("refused, something that is not a regular file is in the way");
        if (::unlinkat(folder, leaf.c_str(), 0) != 0) Fail("cannot replace the existing file");
    } else if (errno != ENOENT) {
        Fail("cannot create file");
    }
    Fd file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (file.get() < 0) Fail("cannot create file");
    struct stat made {};
    if (::fstat(file.get(), &made) != 0 || !S_ISREG(made.st_mode)) throw Exception("refused, not a regular file");
    return file;
}

mode_t FileMode(const archive::TZipItem& item) {
    const bool unixAttributes = (item.VersionMadeBy >> 8) == 3;
    return unixAttributes && ((item.ExternalAttributes >> 16) & 0111) ? 0755 : 0644;
}

}  // namespace

int RunExtract(TArgList args) {
    TParsedArgs parsed(args, {{"--password", "--password"}}, 2, "extract");
    const std::string& target = parsed.Positional()[1];
    TArchiveInput input(parsed.Positional()[0], PasswordOption(parsed));
    archive::TAbZipKit& zip = input.Zip();

    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) throw Exception("cannot open folder \"" + target + "\": " + std::strerror(errno));

    std::string failure;
    zip.OnProcessItemFailure = [&failure](const archive::TZipItem&, const std::string& message) {
        if (failure.empty()) failure = message;
    };
    bool allGood = true;
    for (int i = 0; i < zip.Count(); ++i) {
        const archive::TZipItem& item = zip.Item(i);
        auto parts = SafeComponents(item.Name);
        if (!parts) {
            PrintError(PrintableName(item.Name) + ": refused, it would land outside \"" + target + "\"");
            allGood = false;
            continue;
        }
        try {
            if (item.IsDirectory()) {
                OpenFolderChain(root.get(), *parts, parts->size());
                continue;
            }
            Fd folder = OpenFolderChain(root.get(), *parts, parts->size() - 1);
            const std::string& leaf = parts->back();
            Fd file = CreateFreshFile(folder.get(), leaf, FileMode(item));
            failure.clear();
            TFdStream out(file.get());
            zip.ExtractItemToStream(i, out);
            if (!failure.empty()) {
                // Leave no corrupt or undecrypted file behind that looks like the real one.
                ::unlinkat(folder.get(), leaf.c_str(), 0);
                PrintError(PrintableName(item.Name) + ": " + failure);
                allGood = false;
            }
        } catch (const std::exception& e) {
            PrintError(PrintableName(item.Name) + ": " + e.what());
            allGood = false;
        }
    }
    return allGood ? 0 : 1;
}

}  // namespace pagelark::tools
