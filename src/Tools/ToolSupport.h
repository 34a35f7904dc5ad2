#pragma once
// Shared helpers of the reading commands and the packer: opening a packed executable or a
// ZIP file, a stream onto a file descriptor, and the terminal progress bar.
#include "Archive/AbZipKit.h"
#include "Shared/Streams.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pagelark::tools {

// Opens FILE for reading: a packed executable (ELF or PE) is read in place, its archive
// starting where the image ends; anything else is opened as a ZIP file. Nothing is copied,
// so a command killed half-way leaves nothing behind.
class TArchiveInput {
public:
    // noArchiveText: the message when an executable carries nothing (default: says so plainly).
    TArchiveInput(const std::string& file, const std::string& password, std::string_view noArchiveText = {});
    archive::TAbZipKit& Zip() { return FZip; }

private:
    archive::TAbZipKit FZip;
};

// An archive name made safe to print: control characters (C0 with NUL, DEL, C1) become
// \xNN, so a name cannot drive the terminal and is never cut short.
std::string PrintableName(std::string_view name);

// Sequential output onto a file descriptor (standard output, an extracted file).
class TFdStream final : public shared::TStream {
public:
    explicit TFdStream(int fd) : FFd(fd) {}
    void Write(std::span<const std::byte> data) override;
    using TStream::Write;
    size_t Read(std::span<std::byte>) override { return 0; }
    int64_t Position() const override { return FWritten; }
    void SetPosition(int64_t pos) override;
    int64_t Size() const override { return FWritten; }

private:
    int FFd;
    int64_t FWritten = 0;
};

// A one-line progress bar on standard error, drawn only when that is a terminal.
class TProgressBar {
public:
    explicit TProgressBar(std::string label);
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;
    void SetMax(int64_t max);
    void SetPosition(int64_t pos);

private:
    void Draw();
    std::string FLabel;
    bool FEnabled;
    int64_t FMax = 0;
    int64_t FPos = 0;
    int FLastPermille = -1;
};

}  // namespace pagelark::tools
