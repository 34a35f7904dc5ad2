#pragma once
// Executable container: a runtime image followed directly by the site archive, no marker.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pagelark::exeutils {

class TExeUtils;
using TOnProgressMax = std::function<void(TExeUtils* Sender, int64_t AMax)>;
using TOnProgressPos = std::function<void(TExeUtils* Sender, int64_t APos)>;
// Shows a message to the user (the runtime passes a modal message box).
using TShowMessage = std::function<void(const std::string& text)>;

class TExeUtils {
public:
    static constexpr size_t kCopyBufferSize = 10240;

    TOnProgressMax OnProgressMax;
    TOnProgressPos OnProgressPos;
    // Where ExtractZipFromExe's "not a valid application" message goes; empty: standard error
    // as "Error: <text>".
    TShowMessage ShowInvalidApplicationMessage;
    // Shows "This is not a valid Windows application" there.
    void ShowInvalidApplication() const;

    void AppendZipToExe(const std::string& ZipPath, const std::string& ExePath);
    // Copies the archive appended to the running executable out to ZipPath. With nothing
    // appended it shows "This is not a valid Windows application" and ends the process (0).
    void ExtractZipFromExe(const std::string& ZipPath);
    // Authoring forms: the appended archive of a given ELF or PE file. Returns false (and
    // creates nothing) when nothing is appended.
    // bufferSize 0 copies in kCopyBufferSize blocks.
    bool ExtractZipFromFile(const std::string& ExePath, const std::string& ZipPath, size_t bufferSize = 0);
    void ChangeExeIcon(const std::string& ExePath, const std::string& IcoPath);

    // Image end of an ELF or PE file (format detected from its first bytes). Throws
    // pagelark::Exception for a file that is neither.
    static uint64_t GetImageEndOfFile(const std::string& path);
    static int64_t GetFileSizeFromPath(const std::string& path);  // -1 when missing
    static int64_t GetExeFileSize();
    static uint64_t GetImageEnd();

private:
    // Copies size bytes from offset of `from` to the current position of `to`, firing the
    // progress events; stops early when `from` ends.
    void CopyTail(int from, uint64_t offset, int64_t size, int to, size_t bufferSize);
};

}  // namespace pagelark::exeutils
