/*
 * Supplies what the commands share: opening an archive, printing names, writing output and showing
 * progress. TArchiveInput looks at the first bytes of the file to choose between the end of an
 * executable's image and offset 0 as the archive's start. TFdStream and TProgressBar each keep a
 * running position, one to count what was written, the other to redraw only on visible change.
 */
#include "Tools/ToolSupport.h"

#include "ExeUtils/ExeUtils.h"
#include "Shared/Exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pagelark::tools {
namespace {

bool LooksLikeExecutable(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Exception("cannot open \"" + file + "\": " + std::strerror(errno));
    unsigned char magic[4] = {};
    ssize_t got = ::read(fd, magic, sizeof magic);
    ::close(fd);
    // A file too short for a signature, or a read that fails with -1, falls through both length
    // tests and counts as no executable.
    if (got >= 4 && std::memcmp(magic,
                                "\x7F"
                                "ELF",
                                4) == 0)
        return true;
    return got >= 2 && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

TArchiveInput::TArchiveInput(const std::string& file, const std::string& password, std::string_view noArchiveText) {
    uint64_t archiveOffset = 0;
    if (LooksLikeExecutable(file)) {
        archiveOffset = exeutils::TExeUtils::GetImageEndOfFile(file);
        const int64_t size = exeutils::TExeUtils::GetFileSizeFromPath(file);
        // With the image ending at 4096, a file of 4096 bytes has nothing behind it and throws,
        // while one of 5000 bytes is opened at 4096.
        if (size < 0 || archiveOffset >= static_cast<uint64_t>(size))
            throw Exception(noArchiveText.empty() ? "\"" + file + "\" carries no appended archive"
                                                  : "\"" + file + "\": " + std::string(noArchiveText));
    }
    FZip.Password = password;
    try {
        FZip.SetFileName(file, archiveOffset);
    } catch (const std::exception& e) { throw Exception("\"" + file + "\": " + e.what()); }
}

std::string PrintableName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    auto hex = [&](uint8_t b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    // Byte 0x1B comes out as \x1b, and the pair C2 9B as \x9b, with ++i passing the second byte.
    // Other UTF-8 pairs such as C3 A9 stay whole.
    for (size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<uint8_t>(name[i]);
        if (b < 0x20 || b == 0x7F) {
            hex(b);
        } else if (b == 0xC2 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(name[i + 1]) <= 0x9F) {
            // U+0080..U+009F in UTF-8: the C1 controls (CSI and friends) that terminals obey too.
            hex(static_cast<uint8_t>(name[++i]));
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

void TFdStream::Write(std::span<const std::byte> data) {
    auto* p = reinterpret_cast<const char*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        // write may take only part, say 4096 of 10000 bytes; p and left then move on to the rest.
        // EINTR means nothing was written, so the same piece is tried again.
        ssize_t put = ::write(FFd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("write error: ") + std::strerror(errno));
        }
        p += put;
        left -= static_cast<size_t>(put);
    }
    FWritten += static_cast<int64_t>(data.size());
}

void TFdStream::SetPosition(int64_t pos) {
    if (pos != FWritten) throw Exception("this output cannot seek");
}

TProgressBar::TProgressBar(std::string label) : FLabel(std::move(label)), FEnabled(::isatty(STDERR_FILENO) == 1) {}

TProgressBar::~TProgressBar() {
    if (FEnabled && FLastPermille >= 0) std::fputc('\n', stderr);
}

void TProgressBar::SetMax(int64_t max) {
    FMax = max;
    FPos = 0;
    Draw();
}

void TProgressBar::SetPosition(int64_t pos) {
    FPos = pos;
    Draw();
}

void TProgressBar::Draw() {
    if (!FEnabled) return;
    // A maximum of 0 counts as finished. At 45 of 90 MiB permille is 500, which fills 15 of the 30
    // cells and shows 50%.
    int permille = FMax > 0 ? static_cast<int>(FPos * 1000 / FMax) : 1000;
    if (permille > 1000) permille = 1000;
    // Redraws only when the tenth of a percent has changed, which keeps frequent callbacks cheap.
    if (permille == FLastPermille) return;
    FLastPermille = permille;
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%  %.1f/%.1f MiB", FLabel.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), permille / 10, FPos / 1048576.0, FMax / 1048576.0);
    std::fflush(stderr);
}

}  // namespace pagelark::tools
