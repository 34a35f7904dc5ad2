// Icon replacement of a Windows executable, done by the project's own PE resource editor.
// Messages keep the texts and error codes that the Windows resource functions give, so a
// packager's output reads the same on every platform.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ExeUtils/ExeUtils.h"
#include "ExeUtils/PeResources.h"
#include "Shared/Exceptions.h"

namespace pagelark::exeutils {

namespace {

constexpr int kErrorBadExeFormat = 193;
constexpr int kErrorInsufficientBuffer = 122;

[[noreturn]] void Fail(const std::string& text) { throw pagelark::Exception("Resource update error: " + text); }

[[noreturn]] void FailCode(const std::string& text, int code, const std::string& reason = {}) {
    Fail(text + " (" + std::to_string(code) + ")" + (reason.empty() ? "" : ": " + reason));
}

// The Windows error code that the same failure gives on Windows.
int WindowsCode(int err) {
    switch (err) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EMFILE:
        case ENFILE: return 4;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return 5;
        case ENOMEM: return 8;
        case ETXTBSY:
        case EBUSY: return 32;
        case ENOSPC:
        case EDQUOT: return 112;
        case ENAMETOOLONG: return 206;
        case EFBIG: return 223;
        case EIO: return 1117;
        default: return 31;
    }
}

// An I/O failure with its errno, so each step can report it with its own text.
struct EIoError {
    int Errno;
};

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    int Release() {
        int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

class TFileSource final : public TByteSource {
public:
    TFileSource(int fd, uint64_t size) : FFd(fd), FSize(size) {}
    uint64_t Size() const override { return FSize; }
    void ReadAt(uint64_t offset, std::span<std::byte> out) const override {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(FFd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EIoError{errno};
            if (n == 0) throw EIoError{EIO};  // the file shrank under us
            done += static_cast<size_t>(n);
        }
    }

private:
    int FFd;
    uint64_t FSize;
};

class TFileSink final : public TByteSink {
public:
    explicit TFileSink(int fd) : FFd(fd) {}
    void Write(std::span<const std::byte> bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(FFd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EIoError{errno};
            done += static_cast<size_t>(n);
        }
    }
    void Patch(uint64_t offset, std::span<const std::byte> bytes) override {
        if (::pwrite(FFd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
            throw EIoError{errno ? errno : EIO};
    }

private:
    int FFd;
};

// A temporary file beside the target that disappears unless it is renamed over it.
class TTempBeside {
public:
    explicit TTempBeside(const std::string& target) {
        const size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        FPath = dir + "/." + base + ".XXXXXX";
        const int fd = ::mkostemp(FPath.data(), O_CLOEXEC);
        if (fd < 0) {
            FPath.clear();
            throw EIoError{errno};
        }
        FFd = std::make_unique<TFd>(fd);
    }
    ~TTempBeside() {
        FFd.reset();
        if (!FPath.empty()) ::unlink(FPath.c_str());
    }
    TTempBeside(const TTempBeside&) = delete;
    TTempBeside& operator=(const TTempBeside&) = delete;

    int Fd() const { return FFd->Get(); }
    void Commit(const std::string& target, mode_t mode) {
        if (::fchmod(FFd->Get(), mode) != 0 || ::fsync(FFd->Get()) != 0) throw EIoError{errno};
        const int fd = FFd->Release();
        FFd.reset();
        if (::close(fd) != 0) throw EIoError{errno};
        if (::rename(FPath.c_str(), target.c_str()) != 0) throw EIoError{errno};
        FPath.clear();
    }

private:
    std::string FPath;
    std::unique_ptr<TFd> FFd;
};

std::string ReadIconFile(const std::string& path) {
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) Fail("Cannot open file \"" + path + "\". " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) Fail("Cannot open file \"" + path + "\". " + std::strerror(EISDIR));
    if (static_cast<uint64_t>(st.st_size) > kMaxIconFileSize) Fail("Icon file is too large");
    // Read one byte past the limit so a file that grows after the size check is caught too.
    std::string bytes(kMaxIconFileSize + 1, '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("Cannot read file \"" + path + "\". " + std::strerror(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done > kMaxIconFileSize) Fail("Icon file is too large");
    bytes.resize(done);
    return bytes;
}

}  // namespace

void TExeUtils::ChangeExeIcon(const std::string& ExePath, const std::string& IcoPath) {
    const std::string ico = ReadIconFile(IcoPath);
    const auto icoBytes = std::as_bytes(std::span(ico.data(), ico.size()));
    if (!IsValidIconFile(icoBytes)) Fail("Icon file is invalid");

    // Begin the update: the executable must exist, be writable and be a readable PE file.
    // A symbolic link is followed so the file it names is the one replaced.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(ExePath.c_str(), nullptr), &std::free);
    if (!real) FailCode("BeginUpdateResource failed (1)", WindowsCode(errno));
    const std::string target = real.get();
    TFd exe(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (exe.Get() < 0 || ::fstat(exe.Get(), &st) != 0) FailCode("BeginUpdateResource failed (1)", WindowsCode(errno));
    if (!S_ISREG(st.st_mode)) FailCode("BeginUpdateResource failed (1)", WindowsCode(EACCES));
    if (::access(target.c_str(), W_OK) != 0) FailCode("BeginUpdateResource failed (1)", WindowsCode(errno));

    TFileSource source(exe.Get(), static_cast<uint64_t>(st.st_size));
    std::unique_ptr<TPeResourceEditor> editor;
    try {
        editor = std::make_unique<TPeResourceEditor>(source);
    } catch (const EPeFormatError& e) {
        FailCode("BeginUpdateResource failed (1)", kErrorBadExeFormat, e.what());
    } catch (const EIoError& e) { FailCode("BeginUpdateResource failed (1)", WindowsCode(e.Errno)); }

    if (!editor->HasResourceDirectory()) FailCode("FindResource failed (1)", kErrorResourceDataNotFound);
    try {
        ReplaceIconGroup(editor->Resources(), u"MAINICON", icoBytes);
    } catch (const EResourceStepError& e) { FailCode(e.Step, e.Code); }

    // Commit: the whole new file is written beside the old one and renamed over it, so a
    // failure at any point leaves the executable as it was.
    try {
        TTempBeside temp(target);
        TFileSink sink(temp.Fd());
        editor->WriteTo(sink);
        temp.Commit(target, st.st_mode & 07777);
    } catch (const EPeFormatError& e) {
        FailCode("EndUpdateResource failed", kErrorInsufficientBuffer, e.what());
    } catch (const EIoError& e) { FailCode("EndUpdateResource failed", WindowsCode(e.Errno)); }
}

}  // namespace pagelark::exeutils
