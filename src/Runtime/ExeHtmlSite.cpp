/*
 * Finds a site's settings and files and serves both through one object, whichever of three sources
 * they come from: the running executable, a given packed file or a folder. The two packed
 * constructors share Build, which locates the archive, loads the settings and then wraps the zip
 * reader as a site archive. The folder constructor bypasses Build and fills FFolder, and that
 * pointer later decides what Archive returns. The Read methods need FIniFile, so it is loaded
 * before anything asks for a key.
 */
#include "Runtime/ExeHtmlSite.h"

#include <cstdio>
#include <utility>

#include "BuildConfig.h"
#include "ExeUtils/ExeUtils.h"
#include "Shared/Exceptions.h"
#include "Shared/TemporalFiles.h"

namespace pagelark::runtime {

namespace {

constexpr char kInvalidApplication[] = "This is not a valid Windows application";
constexpr char kRunningExecutable[] = "/proc/self/exe";

}  // namespace

TExeHtmlSite::TExeHtmlSite(shared::TTemporalFiles* temporalFiles, exeutils::TShowMessage showInvalidApplication)
    : FTemporalFiles(temporalFiles), FShowInvalidApplication(std::move(showInvalidApplication)) {
    Build(nullptr);
}

TExeHtmlSite::TExeHtmlSite(const std::string& packedFile, shared::TTemporalFiles* temporalFiles)
    : FTemporalFiles(temporalFiles) {
    Build(&packedFile);
}

// The settings must be loaded before the folder archive is made, because RootDirName is read from
// them.
TExeHtmlSite::TExeHtmlSite(const TFolderRun& run) {
    FIniFile = std::make_unique<shared::TMemIniFile>();
    FIniFile->LoadFromBytes(run.Settings);
    FFolder = std::make_unique<TFolderSiteArchive>(run.Folder, ReadString("RootDirName", ""));
}

shared::TSiteArchive& TExeHtmlSite::Archive() {
    return FFolder ? static_cast<shared::TSiteArchive&>(*FFolder) : *FArchive;
}

// A null packedFile selects the running executable, which also changes how an absent archive is
// reported.
void TExeHtmlSite::Build(const std::string* packedFile) {
    FZipFile = std::make_unique<archive::TAbZipKit>();
    FZipFile->Password = build::kArchivePassword;
    FZipFile->ArchiveType = archive::TArchiveType::Zip;
    FZipFile->ForceType = true;
    FZipFile->CompressionMethodToUse = archive::TCompressionMethod::Deflate;
    FZipFile->MaxExtractSize = kMaxExtractSize;

    FIniFile = std::make_unique<shared::TMemIniFile>();

    try {
        FArchivePath = packedFile ? *packedFile : std::string(kRunningExecutable);
        // The archive starts where the image ends; the reader then counts every offset from
        // there and never reads the image.
        FArchiveOffset = exeutils::TExeUtils::GetImageEndOfFile(FArchivePath);
        const int64_t size = exeutils::TExeUtils::GetFileSizeFromPath(FArchivePath);
        // The negative size is tested first, since the cast would turn it into a huge value that
        // passes as an appended archive. With an image end of 5000, a size of 5000 means nothing
        // is appended, while 5001 goes on to the reader.
        if (size < 0 || FArchiveOffset >= static_cast<uint64_t>(size)) {
            if (packedFile) throw Exception(kInvalidApplication);
            exeutils::TExeUtils exe;
            exe.ShowInvalidApplicationMessage = FShowInvalidApplication;
            exe.ShowInvalidApplication();
            // This type does not derive from std::exception, so handlers for that class let it
            // pass.
            throw EApplicationHalt{0};
        }
        FZipFile->SetFileName(FArchivePath, FArchiveOffset);

        // A missing or unreadable settings entry leaves the store empty: every key has its default.
        shared::TMemoryStream settings;
        FZipFile->ExtractToStream(kSettingsEntry, settings);
        FIniFile->LoadFromBytes(settings.Bytes());
        FArchive = std::make_unique<shared::TZipSiteArchive>(*FZipFile);
    } catch (...) {
        // The destructor does not run when a constructor throws. FArchive is assigned last in the
        // try block, so nothing refers to the reader here.
        FIniFile.reset();
        FZipFile.reset();
        throw;
    }
}

TExeHtmlSite::~TExeHtmlSite() {
    // The archive was built on a reference to *FZipFile, so it goes before the reader.
    FArchive.reset();
    FIniFile.reset();
    FZipFile.reset();
}

std::string TExeHtmlSite::ReadString(std::string_view key, std::string_view defaultValue) const {
    return FIniFile->ReadString(kSettingsSection, key, defaultValue);
}

int32_t TExeHtmlSite::ReadInteger(std::string_view key, int32_t defaultValue) const {
    return FIniFile->ReadInteger(kSettingsSection, key, defaultValue);
}

bool TExeHtmlSite::ReadBool(std::string_view key, bool defaultValue) const {
    return FIniFile->ReadBool(kSettingsSection, key, defaultValue);
}

TSiteUnits::TSiteUnits(exeutils::TShowMessage showInvalidApplication) {
    if (auto run = FolderRunRequested()) {
        ForgetFolderRun();
        FSite = std::make_unique<TExeHtmlSite>(*run);
    } else {
        FSite = std::make_unique<TExeHtmlSite>(FTemporalFiles.get(), std::move(showInvalidApplication));
    }
}

TSiteUnits::TSiteUnits(const std::string& packedFile)
    : FSite(std::make_unique<TExeHtmlSite>(packedFile, FTemporalFiles.get())) {}

bool RunningExeHasPackedSite() {
    try {
        const int64_t size = exeutils::TExeUtils::GetExeFileSize();
        return size < 0 || static_cast<uint64_t>(size) > exeutils::TExeUtils::GetImageEnd();
    } catch (const std::exception&) { return true; }
}

int ReportStartupFailure(std::string_view program, const std::exception& error) {
    // A string_view need not end in a null, so the precision bounds the print.
    std::fprintf(stderr, "%.*s: cannot start: %s\n", static_cast<int>(program.size()), program.data(), error.what());
    std::fflush(stderr);
    return 1;
}

}  // namespace pagelark::runtime
