#pragma once
// System utilities: the runtime's direct uses of the operating system that are not tied to
// one window. Paths are UTF-8; folder getters end with "/".
#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Streams.h"

namespace pagelark::platform {
class TWaitInterrupt;
}

namespace pagelark::shared {

class TSysUtils {
public:
    TSysUtils() = delete;

    // Runs the program at CommandLine (a path; a file without execute permission is run by
    // /bin/sh) and waits for it, keeping the GLib main context running. True only when it
    // started and ended with exit code 0. ShowW is accepted and has no effect on Linux.
    // Once `interrupt` is raised the program is ended and the call gives false at once.
    static bool ExecAndWait(const std::string& CommandLine, uint16_t ShowW,
                            const platform::TWaitInterrupt* interrupt = nullptr);
    // Same start rules; runs in Work when not empty; returns everything written to standard
    // output and standard error, decoded as UTF-8 once at the end (malformed bytes: U+FFFD).
    // Throws pagelark::Exception when the program writes more than platform::kMaxProgramOutput
    // (the program is then ended); an interrupted wait gives "".
    static std::u16string GetDosOutput(const std::string& CommandLine, const std::string& Work, uint16_t ShowW,
                                       const platform::TWaitInterrupt* interrupt = nullptr);

    static bool ShellOpen(const std::string& path);
    static bool ShellExec(const std::string& path, const std::string& arguments);
    static bool ShellExplore(const std::string& path);
    // Deletes a file or a folder tree; symbolic links are removed, never followed.
    static bool DeleteDirectory(const std::string& DirPath);

    static std::string GetTemporalDir();
    static std::string GetUserDocumentsDirPath();
    static std::string GetUserDesktopDirPath();
    static std::string GetUserAppDataDirPath();
    static std::string GetProgramFilesDirPath();
    static std::string GetComputerNetName();  // empty when unknown
    static std::string GetUserFromWindows();  // "Unknown" when unknown

    // Plays a RIFF WAVE image asynchronously (the bytes are copied), ending any sound playing.
    static bool PlaySoundFromStream(const TMemoryStream& stream, bool loop);
    static bool StopCurrentSound();

    static void PressKey(int32_t vKey);
    static void RefreshSystemIcons();
    static void RestartApplication();
    static std::string GetLnkFilePath(const std::string& LnkFilePath);
    static bool ExtractExeIcon(const std::string& path);
    static int32_t TrueFontWidth(const std::string& fontDescription, const std::u16string& str);
    static void GetDirectoryFiles(const std::string& rootDir, bool includeDirs, std::vector<std::string>& fileList);
    static std::string GetParentDirPath(const std::string& path);
    static int64_t GetSizeOfFile(const std::string& filePath);
    static std::u16string FormatByteSize(int64_t bytes);
    static bool IsValidFilePath(const std::string& FileName);
    static void RemoveUTFBoomFromFile(const std::string& filePath);

    // The running executable (/proc/self/exe) and its folder with a trailing "/".
    static std::string GetExePath();
    static std::string GetExeFolder();
    // The command line as pages see it: ParamStr(0) is the executable's full path, 1..count
    // the arguments. Taken from /proc/self/cmdline unless SetCommandLine was called.
    static int ParamCount();
    static std::string ParamStr(int index);
    static void SetCommandLine(std::vector<std::string> argv);
};

// The running executable's file name without its folder ("" when unknown): what per-program
// settings and folders are named after.
std::string ExecutableFileName();

// Whether the path names a regular file / a folder (links followed); false for "".
bool IsFile(const std::string& path);
bool IsDir(const std::string& path);
// The whole content of a file. Throws pagelark::Exception: "Cannot open file "<path>". <reason>"
// when it cannot be opened, "Cannot read file "<path>". <reason>" when a read fails (a folder).
std::string ReadWholeFile(const std::string& path);

}  // namespace pagelark::shared
