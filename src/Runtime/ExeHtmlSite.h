#pragma once
// The site object: opens the site archive where it lies, at the end of the packaged
// executable's image (nothing is copied, so start-up does not grow with the archive), and
// loads the "pl-config" settings entry.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "Archive/AbZipKit.h"
#include "ExeUtils/ExeUtils.h"
#include "Runtime/FolderSite.h"
#include "Shared/IniFile.h"
#include "Shared/SiteArchive.h"
#include "Shared/TemporalFiles.h"

namespace pagelark::runtime {

inline constexpr char kSettingsSection[] = "Pagelark";
inline constexpr char kSettingsEntry[] = "pl-config";
// Entries above this size are not extracted whole into memory (the reader reports an item
// failure); readers from OpenEntry stream any size.
inline constexpr uint64_t kMaxExtractSize = uint64_t{1} << 30;

// Thrown where the process is to end without an error: the running executable carries no site
// (after the message has been shown), or the password prompt was closed. The program entry
// catches it once every owner up the stack has shut its part down, and exits with ExitCode.
struct EApplicationHalt {
    int ExitCode = 0;
};

class TExeHtmlSite {
public:
    // The site makes no temporary file; temporalFiles is kept for the owners that pass it.
    // The running executable (/proc/self/exe). With nothing appended it shows "This is not a
    // valid Windows application" through showInvalidApplication (empty: standard error) and
    // throws EApplicationHalt{0}.
    TExeHtmlSite(shared::TTemporalFiles* temporalFiles, exeutils::TShowMessage showInvalidApplication);
    // A given packed executable (authoring tool, tests). Throws pagelark::Exception
    // "This is not a valid Windows application" when nothing is appended to it.
    explicit TExeHtmlSite(const std::string& packedFile, shared::TTemporalFiles* temporalFiles = nullptr);
    // A site run from its folder: the settings from the given text, the files from the folder
    // (FZipFile stays null).
    explicit TExeHtmlSite(const TFolderRun& run);
    // Frees the settings store, then the reader.
    ~TExeHtmlSite();
    TExeHtmlSite(const TExeHtmlSite&) = delete;
    TExeHtmlSite& operator=(const TExeHtmlSite&) = delete;

    std::unique_ptr<archive::TAbZipKit> FZipFile;
    std::unique_ptr<shared::TMemIniFile> FIniFile;

    // The site's files, from the archive or the folder, as the host operations and the request
    // resolver see them.
    shared::TSiteArchive& Archive();
    // Whether the site is run from its folder.
    bool FromFolder() const { return FFolder != nullptr; }

    // The file the archive is read from, and where in it the archive starts.
    const std::string& ArchivePath() const { return FArchivePath; }
    uint64_t ArchiveOffset() const { return FArchiveOffset; }

    // Reads of section "Pagelark".
    std::string ReadString(std::string_view key, std::string_view defaultValue) const;
    int32_t ReadInteger(std::string_view key, int32_t defaultValue) const;
    bool ReadBool(std::string_view key, bool defaultValue) const;

private:
    void Build(const std::string* packedFile);
    shared::TTemporalFiles* FTemporalFiles = nullptr;
    exeutils::TShowMessage FShowInvalidApplication;
    std::string FArchivePath;
    uint64_t FArchiveOffset = 0;
    std::unique_ptr<TFolderSiteArchive> FFolder;
    std::unique_ptr<shared::TSiteArchive> FArchive;
};

// The temporary file registry and the site object, in that order; released in reverse. When
// the site cannot be built, the registry is finalised at once and the error is rethrown. The scheme registry, which may point into the site, must be emptied by
// its owner before these go.
class TSiteUnits {
public:
    // The folder of a folder run, else the running executable; showInvalidApplication shows
    // the message of a running executable with nothing appended.
    explicit TSiteUnits(exeutils::TShowMessage showInvalidApplication);
    explicit TSiteUnits(const std::string& packedFile);  // a given packed executable
    TSiteUnits(const TSiteUnits&) = delete;
    TSiteUnits& operator=(const TSiteUnits&) = delete;

    shared::TTemporalFiles& TemporalFiles() { return *FTemporalFiles; }
    TExeHtmlSite& Site() { return *FSite; }

private:
    std::unique_ptr<shared::TTemporalFiles> FTemporalFiles = std::make_unique<shared::TTemporalFiles>();
    std::unique_ptr<TExeHtmlSite> FSite;
};

// Whether anything is appended to the running executable. Asked before the site units start,
// so a runtime without a site ends before any temporary file exists. A runtime whose own image
// cannot be read counts as having one: building the site then reports why.
bool RunningExeHasPackedSite();

// Start-up failure report: "<program>: cannot start: <message>" on standard error (there is
// no window yet). Returns the exit code to end with (1).
int ReportStartupFailure(std::string_view program, const std::exception& error);

}  // namespace pagelark::runtime
