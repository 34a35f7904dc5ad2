#include "Shared/TemporalFiles.h"

#include "Shared/Exceptions.h"
#include "Shared/StrUtils.h"
#include "Shared/Utf.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace pagelark::shared {

namespace {

// A file that still resists deletion after this many attempts, 100 ms apart (about two
// seconds in all), is left behind so that shutdown always completes.
constexpr int kMaxDeleteAttempts = 20;
constexpr auto kRetryInterval = std::chrono::milliseconds(100);

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Case-folded form used to compare paths without regard to case, as the registry's
// callers expect; bytes that are not UTF-8 compare as they are.
std::string FoldCase(const std::string& path) {
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return path;
    GCharPtr folded(g_utf8_casefold(path.data(), static_cast<gssize>(path.size())));
    return folded ? std::string(folded.get()) : path;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void TTemporalFiles::DeleteAll() {
    for (const std::string& path : FFileList) {
        for (int attempt = 0; attempt < kMaxDeleteAttempts && FileExists(path); ++attempt) {
            // unlink is synchronous: once it succeeds the name is gone, so the wait is
            // only spent on a file that could not be removed.
            if (::unlink(path.c_str()) != 0) std::this_thread::sleep_for(kRetryInterval);
        }
    }
    FFileList.clear();
}

void TTemporalFiles::Add(const std::string& path) {
    const std::string key = FoldCase(path);
    for (const std::string& known : FFileList)
        if (FoldCase(known) == key) return;
    FFileList.push_back(path);
}

std::string TemporaryFolder() {
    std::string dir = g_get_tmp_dir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string CreateTemporaryFile(const std::string& extension, bool executable) {
    // The extension usually comes from a name inside the archive; it must not reach
    // outside the temporary folder.
    if (extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos)
        throw Exception("Invalid temporary file extension");
    const std::string folder = TemporaryFolder();
    const mode_t mode = executable ? 0700 : 0600;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + utf::Utf16ToUtf8(TStrUtils::RandomString(10)) + extension;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw Exception("Cannot create file \"" + path + "\". " + std::strerror(errno));
        }
        // The umask may have taken bits away; the owner needs exactly these.
        int rc = ::fchmod(fd, mode);
        int saved = errno;
        ::close(fd);
        if (rc != 0) {
            ::unlink(path.c_str());
            throw Exception("Cannot create file \"" + path + "\". " + std::strerror(saved));
        }
        return path;
    }
    throw Exception("Cannot create a temporary file in \"" + folder + "\"");
}

}  // namespace pagelark::shared
