/*
 * Copies the extension's bytes from the program image to a new file on disk, going through the
 * same span that callers can read directly, and leaves either a complete file or an exception.
 */
#include "Platform/WebExtension/EmbeddedWebExtension.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Shared/Exceptions.h"

namespace pagelark::platform {

extern const unsigned char kWebExtensionBytes[];
extern const std::size_t kWebExtensionSize;

std::span<const unsigned char> WebExtensionBytes() { return {kWebExtensionBytes, kWebExtensionSize}; }

std::string WriteWebExtension(const std::string& folder) {
    std::string path = folder + "/libpagelarkwebext.so";
    // O_EXCL makes an existing file or link an error, so a second call for the same folder throws
    // until the first file is removed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Exception("Unable to write the web process extension");
    auto bytes = WebExtensionBytes();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            throw Exception("Unable to write the web process extension");
        }
        // A write may take fewer bytes than asked, so the next one resumes here.
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        throw Exception("Unable to write the web process extension");
    }
    return path;
}

}  // namespace pagelark::platform
