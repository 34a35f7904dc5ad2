#pragma once
// The site object: copies the site archive out of a packaged executable into a registered
// temporary file, opens it, and loads the "pl-config" settings entry.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "Archive/AbZipKit.h"
#include "Shared/IniFile.h"

namespace pagelark::runtime {

inline constexpr char kSettingsSection[] = "Pagelark";
inline constexpr char kSettingsEntry[] = "pl-config";
// Entries above this size are not extracted into memory (the reader reports an item failure).
inline constexpr uint64_t kMaxExtractSize = uint64_t{1} << 30;

class TExeHtmlSite {
public:
    // The running executable (/proc/self/exe). With nothing appended, ExtractZipFromExe shows
    // "This is not a valid Windows application" and ends the process with code 0.
    TExeHtmlSite();
    // A given packed executable (authoring tool, tests). Throws pagelark::Exception
    // "This is not a valid Windows application" when nothing is appended to it.
    explicit TExeHtmlSite(const std::string& packedFile);
    // Frees the settings store, then the reader (closing the temporary copy).
    ~TExeHtmlSite();
    TExeHtmlSite(const TExeHtmlSite&) = delete;
    TExeHtmlSite& operator=(const TExeHtmlSite&) = delete;

    std::unique_ptr<archive::TAbZipKit> FZipFile;
    std::unique_ptr<shared::TMemIniFile> FIniFile;

    // The temporary copy of the archive (registered with GlobalTemporalFiles).
    const std::string& ArchivePath() const { return FArchivePath; }

    // Reads of section "Pagelark".
    std::string ReadString(std::string_view key, std::string_view defaultValue) const;
    int32_t ReadInteger(std::string_view key, int32_t defaultValue) const;
    bool ReadBool(std::string_view key, bool defaultValue) const;

private:
    void Build(const std::string* packedFile);
    std::string FArchivePath;
};

extern std::unique_ptr<TExeHtmlSite> GlobalExeHtmlSite;

// Start-up and shut-down of the process-wide objects in their fixed order: the temporary file
// registry first, the site object second; released in reverse, after the scheme registry has
// been emptied. When the site cannot be built, the temporary file registry is finalised at
// once (deleting the copy) and the error is rethrown.
class TSiteUnits {
public:
    TSiteUnits();                                        // running executable
    explicit TSiteUnits(const std::string& packedFile);  // a given packed executable
    ~TSiteUnits();
    TSiteUnits(const TSiteUnits&) = delete;
    TSiteUnits& operator=(const TSiteUnits&) = delete;

private:
    void Start(const std::string* packedFile);
};

// Whether anything is appended to the running executable. Asked before the site units start,
// so a runtime without a site ends before any temporary file exists. A runtime whose own image
// cannot be read counts as having one: building the site then reports why.
bool RunningExeHasPackedSite();

// Start-up failure report: "<program>: cannot start: <message>" on standard error (there is
// no window yet). Returns the exit code to end with (1).
int ReportStartupFailure(std::string_view program, const std::exception& error);

}  // namespace pagelark::runtime
