/*
 * Carries out the file, program, sound and registry requests that a page makes of its host.
 * Reading and opening a file follow one order: ResolveLocalPath tries the path as given and then
 * the executable folder, and when that finds nothing FindInArchive looks for an entry, which is
 * read into memory or copied to a temporary file that another program can open. Other operations
 * use only part of that order, so check each before relying on a fallback. Strings arrive as
 * UTF-16 and are converted to UTF-8 for the system. A sound is stopped before FLastSound, its
 * buffer, is replaced or cleared.
 */
#include "Shared/HostOperations.h"
#include "Shared/TemporalFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <glib.h>

#include "Platform/RegistryStore.h"
#include "Shared/DownloadableFiles.h"
#include "Shared/Exceptions.h"
#include "Shared/StrUtils.h"
#include "Shared/SysUtils.h"
#include "Shared/Utf.h"

namespace pagelark::shared {
namespace {

std::string U8(std::u16string_view s) { return utf::Utf16ToUtf8(s); }
std::u16string U16(std::string_view s) { return utf::Utf8ToUtf16(s); }

// Makes a path fit to append to a folder that ends in "/": "/img/a.png/" becomes "img/a.png".
// Slashes inside stay, and a path of slashes alone becomes empty.
std::u16string RemoveSideSlashes(std::u16string_view s) {
    while (!s.empty() && s.front() == u'/') s.remove_prefix(1);
    while (!s.empty() && s.back() == u'/') s.remove_suffix(1);
    return std::u16string(s);
}

// Must be called straight after the failing call, before another one can change errno.
std::string ErrorText() { return std::strerror(errno); }

// Writes all of bytes to fd, which was opened for path.
void WriteAll(int fd, const std::string& path, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, since retrying it could loop for ever.
        if (n <= 0) {
            const std::string err = ErrorText();
            throw Exception("Cannot write file \"" + path + "\". " + err);
        }
        // A write may take only part of the bytes; the next round goes on from there.
        done += static_cast<size_t>(n);
    }
}

int CreateForWriting(const std::string& path, int flags, mode_t mode) {
    // O_CLOEXEC keeps the descriptor out of programs started while it is open. The mode matters
    // only when the file is new, and the umask still applies to it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
    if (fd < 0) throw Exception("Cannot create file \"" + path + "\". " + ErrorText());
    return fd;
}

void CloseWritten(int fd, const std::string& path) {
    // Some file systems report a failed write only at close, so the result counts as part of the
    // writing.
    if (close(fd) != 0) throw Exception("Cannot write file \"" + path + "\". " + ErrorText());
}

void WriteWholeFile(const std::string& path, std::string_view bytes, int flags = O_TRUNC, mode_t mode = 0666) {
    const int fd = CreateForWriting(path, flags, mode);
    try {
        WriteAll(fd, path, bytes);
    } catch (...) {
        close(fd);
        throw;
    }
    // Stays outside the try block: after a failed close the handler would close the same number
    // again, and by then it could belong to another file.
    CloseWritten(fd, path);
}

// The extension of an archive path, dot included: from the last "." after the last "/",
// "\" and ":"; empty when there is none.
std::string ArchiveExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    const auto sep = name.find_last_of("/\\:");
    // In "docs.v2/readme" the last dot (4) comes before the slash (7), so there is no extension;
    // "docs/a.tar.gz" gives ".gz".
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    return std::string(name.substr(dot));
}

// Lines end at CR LF, a lone CR or a lone LF; a final break adds no empty line.
std::string ToBomCrLfUtf8(std::u16string_view contents) {
    // The mark is written even for empty contents, which give a file of just these three bytes.
    std::string out = "\xEF\xBB\xBF";
    size_t start = 0;
    const size_t n = contents.size();
    while (start < n) {
        size_t end = start;
        while (end < n && contents[end] != u'\r' && contents[end] != u'\n') ++end;
        out += U8(contents.substr(start, end - start));
        out += "\r\n";
        // Steps over the LF of a pair so that it counts as one break. In "a\r\nb" end moves from 1
        // to 2 and the next line starts at 3. A last line without a break still gets one in the
        // output.
        if (end < n && contents[end] == u'\r' && end + 1 < n && contents[end + 1] == u'\n') ++end;
        start = end + 1;
    }
    return out;
}

std::u16string TrimControls(std::u16string_view s) {
    while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
    return std::u16string(s);
}

// Creates missing parents first by calling itself on the part before the last slash: "/a/b"
// handles "/a", which in turn handles "/". A name without a slash goes straight to mkdir.
bool ForceDirectories(std::string p) {
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/" || IsDir(p)) return true;
    const auto slash = p.rfind('/');
    if (slash != std::string::npos && !ForceDirectories(p.substr(0, slash == 0 ? 1 : slash))) return false;
    // Another process may create the folder between the check and mkdir, which is fine as long as
    // the name is a folder and not a file.
    return mkdir(p.c_str(), 0777) == 0 || (errno == EEXIST && IsDir(p));
}

}  // namespace

bool THostShell::Open(const std::string& path) { return TSysUtils::ShellOpen(path); }
bool THostShell::Exec(const std::string& path, const std::string& arguments) {
    return TSysUtils::ShellExec(path, arguments);
}
bool THostSound::Play(const TMemoryStream& wav, bool loop) { return TSysUtils::PlaySoundFromStream(wav, loop); }
bool THostSound::Stop() { return TSysUtils::StopCurrentSound(); }

THostOperations::THostOperations(THostServices services) : FServices(std::move(services)) {
    FExeFolder = FServices.ExeFolder.empty() ? TSysUtils::GetExeFolder() : FServices.ExeFolder;
    // ResolveLocalPath and WriteFile append to this folder without a separator, so the slash must
    // be there.
    if (FExeFolder.empty() || FExeFolder.back() != '/') FExeFolder.push_back('/');
}

// Defined here because the header only declares TRegistryStore, and unique_ptr needs the complete
// type to delete it.
THostOperations::~THostOperations() = default;

// The service pointers are not owned, so what they point to must outlive its use here. They are
// looked up on each call, so a change made through Services() takes effect at once.
THostShell& THostOperations::Shell() { return FServices.Shell ? *FServices.Shell : FDefaultShell; }
THostSound& THostOperations::Sound() { return FServices.Sound ? *FServices.Sound : FDefaultSound; }

platform::TRegistryStore* THostOperations::Registry() {
    if (!FRegistry && !FRegistryUnusable) {
        try {
            FRegistry = std::make_unique<platform::TRegistryStore>(
                FServices.RegistryPath.empty() ? platform::TRegistryStore::DefaultPath() : FServices.RegistryPath);
        } catch (const std::exception& e) {
            // Like a key that cannot be opened, for every call of this run. A broken store
            // stays broken, so it is not opened again; the user learns why once.
            FRegistryUnusable = true;
            std::fprintf(stderr, "%s\n", e.what());
            std::fflush(stderr);
        }
    }
    // Null after a failed opening. WriteRegistry and RemoveRegistry then return false, and
    // ReadRegistry returns an empty string.
    return FRegistry.get();
}

std::string THostOperations::ResolveLocalPath(const std::u16string& path, bool acceptFolder) const {
    std::string asGiven = U8(path);
    if (IsFile(asGiven) || (acceptFolder && IsDir(asGiven))) return asGiven;
    // This result is not checked, so callers must test it themselves. With the folder "/opt/app/",
    // a missing "/data/x.txt" gives "/opt/app/data/x.txt".
    return FExeFolder + U8(RemoveSideSlashes(path));
}

std::string THostOperations::ArchiveName(const std::u16string& path) const {
    // With the root "site", "/img/a.png" is looked up as "site/img/a.png".
    return U8(FServices.AppRootDir + u"/" + RemoveSideSlashes(path));
}

int THostOperations::FindInArchive(const std::u16string& path) const {
    if (!FServices.Archive) return -1;
    return FServices.Archive->FindFile(ArchiveName(path));
}

std::string THostOperations::ExtractToBytes(int index) {
    if (!FServices.Archive) return {};
    // An entry refused whole would read as empty; the page must learn it is not.
    if (std::string refusal = FServices.Archive->ExtractRefusal(index); !refusal.empty()) throw Exception(refusal);
    TMemoryStream ms;
    FServices.Archive->ExtractToStream(index, ms);
    return ms.TakeBytes();
}

std::string THostOperations::MakeTemporaryCopy(int index, const std::string& extension, bool executable) {
    // Read piece by piece: a copy has no reason to hold the entry in memory, so no bound of
    // whole extraction applies to it.
    std::unique_ptr<TEntryReader> reader;
    // Opened before the temporary file is made, so an exception here leaves no file behind.
    // Without an archive the reader stays null and the copy is empty.
    if (FServices.Archive) reader = FServices.Archive->OpenEntry(index);
    std::string path = FServices.CreateTempFile ? FServices.CreateTempFile(extension, executable)
                                                : shared::CreateTemporaryFile(extension, executable);
    // Registered before anything is written, so a copy that fails halfway is known to the clean-up
    // as well.
    if (FServices.RegisterTempFile) FServices.RegisterTempFile(path);
    // The file was made exclusively a moment ago; write into that file, not through a link.
    const int fd = CreateForWriting(path, O_TRUNC | O_NOFOLLOW, executable ? 0700 : 0600);
    try {
        std::vector<std::byte> buffer(size_t(1) << 16);
        for (size_t got; reader && (got = reader->Read(buffer)) > 0;)
            WriteAll(fd, path, std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
    } catch (...) {
        close(fd);
        throw;
    }
    // The copy must be closed before it is returned: Linux refuses to run a program file that is
    // still open for writing.
    CloseWritten(fd, path);
    return path;
}

std::u16string THostOperations::ReadFile(const std::u16string& filePath) {
    const std::string candidate = ResolveLocalPath(filePath);
    if (IsFile(candidate)) return U16(ReadWholeFile(candidate));
    if (const int index = FindInArchive(filePath); index >= 0) return U16(ExtractToBytes(index));
    // A missing file and an empty one look the same to the caller.
    return {};
}

// Looks on disk only: a path that exists just in the archive gives false, although ReadFile can
// read it.
bool THostOperations::DoFileExists(const std::u16string& filePath) { return IsFile(ResolveLocalPath(filePath)); }

bool THostOperations::CreateDir(const std::u16string& dirPath) {
    // ForceDirectories would report success for an empty path, so it is turned down here. Other
    // paths are used as given, without the executable folder.
    if (dirPath.empty()) throw Exception("Unable to create directory");
    return ForceDirectories(U8(dirPath));
}

bool THostOperations::RemoveFile(const std::u16string& filePath) {
    // Only the path as given is tried; there is no fallback to the executable folder.
    const std::string p = U8(filePath);
    if (IsFile(p)) return unlink(p.c_str()) == 0;
    if (IsDir(p)) return TSysUtils::DeleteDirectory(p);
    return false;
}

bool THostOperations::DirExists(const std::u16string& dirPath) { return IsDir(U8(dirPath)); }

void THostOperations::WriteFile(const std::u16string& filePath, const std::u16string& contents) {
    // The folder decides, not the file, which may not exist yet. If the path has no folder part,
    // or that folder is missing, the target is placed under the executable folder. Missing folders
    // there are not created, and the write then throws.
    const std::u16string folder = FolderPart(filePath);
    const std::string target =
        (!folder.empty() && IsDir(U8(folder))) ? U8(filePath) : FExeFolder + U8(RemoveSideSlashes(filePath));
    WriteWholeFile(target, ToBomCrLfUtf8(contents));
}

bool THostOperations::OpenFile(const std::u16string& filePath) {
    const std::string candidate = ResolveLocalPath(filePath, true);
    if (IsFile(candidate) || IsDir(candidate)) {
        // The shell's answer is not passed on; true means that the target was found.
        Shell().Open(candidate);
        return true;
    }
    if (const int index = FindInArchive(filePath); index >= 0) {
        // The copy keeps the entry's extension, by which the desktop can choose a program.
        const std::string copy = MakeTemporaryCopy(index, ArchiveExtension(ArchiveName(filePath)), false);
        if (IsFile(copy)) {
            Shell().Open(copy);
            return true;
        }
    }
    return false;
}

bool THostOperations::OpenFileWith(const std::u16string& execPath, const std::u16string& filePath) {
    const std::string program = ResolveLocalPath(execPath);
    if (IsFile(program)) {
        const std::string asGiven = U8(filePath);
        // The program is started even if this file does not exist; it then receives the path under
        // the executable folder.
        const std::string file = IsFile(asGiven) ? asGiven : FExeFolder + U8(RemoveSideSlashes(filePath));
        // One argument, whatever characters the path holds.
        char* quoted = g_shell_quote(file.c_str());
        const std::string args = quoted;
        g_free(quoted);
        Shell().Exec(program, args);
        return true;
    }
    // With no such program on disk, the file and the program are each looked for in the archive,
    // and finding either one makes the result true.
    bool result = false;
    std::string fileCopy;
    if (const int index = FindInArchive(filePath); index >= 0) {
        const std::string copy = MakeTemporaryCopy(index, ArchiveExtension(ArchiveName(filePath)), false);
        if (IsFile(copy)) {
            fileCopy = copy;
            result = true;
        }
    }
    if (const int index = FindInArchive(execPath); index >= 0) {
        // The executable flag asks for a copy that its owner may run.
        const std::string copy = MakeTemporaryCopy(index, ArchiveExtension(ArchiveName(execPath)), true);
        if (IsFile(copy)) {
            std::string args;
            // Without a copy of the file the program starts with no arguments.
            if (!fileCopy.empty()) {
                char* quoted = g_shell_quote(fileCopy.c_str());
                args = quoted;
                g_free(quoted);
            }
            Shell().Exec(copy, args);
            result = true;
        }
    }
    return result;
}

bool THostOperations::PlayWavSound(const std::u16string& wavPath, bool loop) {
    const std::string asGiven = U8(wavPath);
    if (IsFile(asGiven)) {
        // Read before the current sound is stopped, so a failed read leaves that sound playing.
        std::string bytes = ReadWholeFile(asGiven);
        // The player was handed FLastSound by reference, so playback has to end before the buffer
        // is replaced.
        Sound().Stop();
        FLastSound = TMemoryStream(std::move(bytes));
        return Sound().Play(FLastSound, loop);
    }
    const int index = FindInArchive(wavPath);
    if (index < 0) return false;
    // Failures with an archive entry are shown as a message and become false, while those of a
    // local file above go to the caller as exceptions.
    try {
        if (!FServices.Archive) throw Exception("Archive does not exist - Filename is blank");
        std::string bytes = ExtractToBytes(index);
        Sound().Stop();
        FLastSound = TMemoryStream(std::move(bytes));
        return Sound().Play(FLastSound, loop);
    } catch (const std::exception& e) {
        if (FServices.ShowMessage)
            FServices.ShowMessage(u"File \"" + wavPath + u"\" can't be read. Error message: " + U16(e.what()) + u".");
        return false;
    }
}

// Unlike StopSound, this keeps the sound buffer.
void THostOperations::StopWav() { Sound().Stop(); }

void THostOperations::ShellExec(const std::u16string& filePath, const std::u16string& parameters) {
    // Both strings are passed on without path resolution or quoting, so parameters can hold
    // several arguments.
    Shell().Exec(U8(filePath), U8(parameters));
}

void THostOperations::StopSound() {
    Sound().Stop();
    FLastSound.Clear();
}

bool THostOperations::HandleDownloableFiles(const std::u16string& url) { return SaveOrRunLinkedFile(*this, url); }

bool THostOperations::WriteRegistry(const std::u16string& Key, const std::u16string& ValueName,
                                    const std::u16string& Value) {
    auto* reg = Registry();
    if (!reg) return false;
    try {
        // A key that cannot be created gives false, whether the store says so or throws. A value
        // that cannot be stored is reported below by an exception instead.
        if (!reg->CreateKey(U8(Key))) return false;
    } catch (const std::exception&) { return false; }
    bool stored = false;
    try {
        stored = reg->WriteValue(U8(Key), U8(ValueName), platform::TRegValue::String(U8(Value)));
    } catch (const std::exception&) { stored = false; }
    if (!stored) throw Exception("Failed to set data for '" + U8(ValueName) + "'");
    return true;
}

std::u16string THostOperations::ReadRegistry(const std::u16string& Key, const std::u16string& ValueName) {
    auto* reg = Registry();
    if (!reg || !reg->KeyExists(U8(Key))) return {};
    const auto value = reg->ReadValue(U8(Key), U8(ValueName));
    // Comes before the type check, so an empty value of another type reads as an empty string and
    // does not throw.
    if (!value || value->Data.empty()) return {};
    if (value->Type != platform::TRegDataType::String && value->Type != platform::TRegDataType::ExpandString)
        throw Exception("Invalid data type for '" + U8(ValueName) + "'");
    std::u16string text = U16(value->Data);
    // Stored text may carry terminators; the result ends before the first one, so "abc\0\0" gives
    // "abc".
    if (const auto z = text.find(u'\0'); z != std::u16string::npos) text.resize(z);
    return text;
}

bool THostOperations::RemoveRegistry(const std::u16string& Key, const std::u16string& ValueName) {
    auto* reg = Registry();
    if (!reg || !reg->KeyExists(U8(Key))) return false;
    // A name that is empty or holds only spaces and control characters means the whole key, so a
    // blank name deletes more than one value. Otherwise the name is used untrimmed.
    if (TrimControls(ValueName).empty()) return reg->DeleteKey(U8(Key));
    return reg->DeleteValue(U8(Key), U8(ValueName));
}

std::u16string THostOperations::GetPCName() { return U16(TSysUtils::GetComputerNetName()); }
std::u16string THostOperations::GetPCUserName() { return U16(TSysUtils::GetUserFromWindows()); }
std::u16string THostOperations::GetUserDocsDir() { return U16(TSysUtils::GetUserDocumentsDirPath()); }

void THostOperations::SetZoomLevel(int32_t level) {
    // The level starts at 100, so setting 100 first does nothing. It is stored before ApplyZoom
    // runs, so a callback that sets the same level again returns here.
    if (level == FZoomLevel) return;
    FZoomLevel = level;
    if (FServices.ApplyZoom) FServices.ApplyZoom(level);
}

bool THostOperations::ExecAndWait(const std::u16string& filePath, uint16_t showW) {
    const std::string candidate = ResolveLocalPath(filePath);
    if (!IsFile(candidate)) return false;
    // Programs in the archive are not tried. The interrupt lets the wait end when the application
    // is asked to close.
    return TSysUtils::ExecAndWait(candidate, showW, FServices.WaitInterrupt);
}

std::u16string THostOperations::GetCmdOutput(const std::u16string& filePath, const std::u16string& workDir,
                                             uint16_t showW) {
    const std::string candidate = ResolveLocalPath(filePath);
    // A missing program looks the same as one that printed nothing. The working folder is passed
    // on as given, without the fallback used for the program.
    if (!IsFile(candidate)) return {};
    return TSysUtils::GetDosOutput(candidate, U8(workDir), showW, FServices.WaitInterrupt);
}

}  // namespace pagelark::shared
