#include "Runtime/ExeHtmlSite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BuildConfig.h"
#include "ExeUtils/ExeUtils.h"
#include "Shared/Exceptions.h"
#include "Shared/StrUtils.h"
#include "Shared/TemporalFiles.h"
#include "Shared/Utf.h"

namespace pagelark::runtime {

namespace {

constexpr char kInvalidApplication[] = "This is not a valid Windows application";
constexpr char kRunningExecutable[] = "/proc/self/exe";

// A name in the temporary folder that nothing uses yet. It is registered for deletion before
// the file is made, so the copy is cleaned up whichever way the process ends normally.
std::string NewTemporaryPath() {
    const std::string folder = shared::TemporaryFolder();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + utf::Utf16ToUtf8(shared::TStrUtils::RandomString(10));
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    throw Exception("Cannot create a temporary file name in \"" + folder + "\"");
}

// Made exclusively and owner-only, so no file or link planted under the name is written to.
void CreateExclusively(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Exception("Cannot create file \"" + path + "\". " + std::strerror(errno));
    ::close(fd);
}

}  // namespace

TExeHtmlSite::TExeHtmlSite(shared::TTemporalFiles* temporalFiles) : FTemporalFiles(temporalFiles) { Build(nullptr); }

TExeHtmlSite::TExeHtmlSite(const std::string& packedFile, shared::TTemporalFiles* temporalFiles)
    : FTemporalFiles(temporalFiles) {
    Build(&packedFile);
}

TExeHtmlSite::TExeHtmlSite(const TFolderRun& run) {
    FIniFile = std::make_unique<shared::TMemIniFile>();
    FIniFile->LoadFromBytes(run.Settings);
    FFolder = std::make_unique<TFolderSiteArchive>(run.Folder, ReadString("RootDirName", ""));
}

shared::TSiteArchive& TExeHtmlSite::Archive() {
    return FFolder ? static_cast<shared::TSiteArchive&>(*FFolder) : *FArchive;
}

void TExeHtmlSite::Build(const std::string* packedFile) {
    FZipFile = std::make_unique<archive::TAbZipKit>();
    FArchivePath = NewTemporaryPath();
    if (FTemporalFiles) FTemporalFiles->Add(FArchivePath);

    FZipFile->Password = build::kArchivePassword;
    FZipFile->ArchiveType = archive::TArchiveType::Zip;
    FZipFile->ForceType = true;
    FZipFile->CompressionMethodToUse = archive::TCompressionMethod::Deflate;
    FZipFile->MaxExtractSize = kMaxExtractSize;

    FIniFile = std::make_unique<shared::TMemIniFile>();

    bool created = false;
    try {
        CreateExclusively(FArchivePath);
        created = true;
        exeutils::TExeUtils exe;
        if (packedFile) {
            if (!exe.ExtractZipFromFile(*packedFile, FArchivePath)) throw Exception(kInvalidApplication);
        } else {
            // ExtractZipFromExe would end the process on the spot when nothing is appended,
            // past the owners up the stack that still have to delete this copy; the same check
            // made here lets them run first.
            if (!exe.ExtractZipFromFile(kRunningExecutable, FArchivePath)) {
                exeutils::TExeUtils::ShowInvalidApplicationMessage(kInvalidApplication);
                throw EApplicationHalt{0};
            }
        }
        FZipFile->SetFileName(FArchivePath);

        // A missing or unreadable settings entry leaves the store empty: every key has its default.
        shared::TMemoryStream settings;
        FZipFile->ExtractToStream(kSettingsEntry, settings);
        FIniFile->LoadFromBytes(settings.Bytes());
        FArchive = std::make_unique<shared::TZipSiteArchive>(*FZipFile);
    } catch (...) {
        FIniFile.reset();
        FZipFile.reset();
        if (created) ::unlink(FArchivePath.c_str());
        throw;
    }
}

TExeHtmlSite::~TExeHtmlSite() {
    FArchive.reset();
    FIniFile.reset();
    FZipFile.reset();
    // Without a registry (tools and tests that build a site on their own) nobody else would
    // remove the copy.
    if (!FTemporalFiles && !FArchivePath.empty()) ::unlink(FArchivePath.c_str());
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

TSiteUnits::TSiteUnits() {
    if (auto run = FolderRunRequested()) {
        ForgetFolderRun();
        FSite = std::make_unique<TExeHtmlSite>(*run);
    } else {
        FSite = std::make_unique<TExeHtmlSite>(FTemporalFiles.get());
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
    std::fprintf(stderr, "%.*s: cannot start: %s\n", static_cast<int>(program.size()), program.data(), error.what());
    std::fflush(stderr);
    return 1;
}

}  // namespace pagelark::runtime
