// pagelark deb: a Debian package that installs a packed app as /opt/NAME/NAME with a link in
// /usr/bin, a desktop entry and its icon, depending on the shared libraries the runtime needs as
// dpkg-shlibdeps computes them, with the copyright file and changelog Debian packages carry.
#include "Tools/Commands.h"
#include "Tools/DesktopFiles.h"
#include "Tools/ToolSupport.h"

#include "Shared/Exceptions.h"
#include "Shared/TemporalFiles.h"

#include <glib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace fs = std::filesystem;

namespace pagelark::tools {
namespace {

// GLib strings must be released with g_free, not delete; unique_ptr does not call this for null.
struct TGFree {
    void operator()(gchar* p) const { g_free(p); }
};
using TGString = std::unique_ptr<gchar, TGFree>;

// A scratch folder removed again whatever happens.
class TScratchFolder {
public:
    // mkdtemp replaces the X's inside the pattern itself, so the path is taken only after the
    // call. If it fails, the constructor throws and the destructor never runs.
    TScratchFolder() {
        std::string pattern = (fs::path(shared::TemporaryFolder()) / "pagelark-deb-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw Exception("cannot create a temporary folder");
        FPath = pattern;
    }
    // The error_code form keeps a failed removal from throwing out of a destructor that may be
    // running while another exception unwinds.
    ~TScratchFolder() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Creates missing parent folders and replaces an existing file. The flush brings out write errors,
// such as a full disk, that buffering would hide, and the mode is set explicitly so that the umask
// does not decide it.
void WriteFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw Exception("cannot write \"" + path.string() + "\"");
    out.close();
    fs::permissions(path, mode);
}

// Runs a program (no shell); its standard output, or an error with its standard error.
std::string RunProgram(const std::vector<std::string>& args, const fs::path& folder) {
    // The pointers borrow the strings in args, which must stay alive until the program has ended;
    // the list ends with a null pointer as exec expects.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool started = g_spawn_sync(folder.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                      &err, &status, &error);
    // Owned before the checks below, so both buffers are freed whether this returns or throws.
    TGString outText(out), errText(err);
    if (!started) {
        std::string message = error ? error->message : "cannot start";
        if (error) g_error_free(error);
        throw Exception(args[0] + ": " + message);
    }
    // A successful start says nothing about the outcome: a nonzero exit or a death by signal is
    // found here.
    if (!g_spawn_check_wait_status(status, nullptr))
        throw Exception(args[0] + " failed: " + std::string(errText ? errText.get() : ""));
    return outText ? outText.get() : "";
}

// Debian's name for the machine of an ELF file (e_machine at offset 18, little-endian).
std::string DebianArchitecture(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened, or ends before offset 18, leaves zeros here; machine 0 then
    // falls to the default case and throws.
    unsigned char header[20] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // The low byte comes first: bytes B7 00 give 183, so arm64.
    const int machine = header[18] | (header[19] << 8);
    switch (machine) {
        case 62: return "amd64";
        case 183: return "arm64";
        case 3: return "i386";
        case 40: return "armhf";
        case 243: return "riscv64";
        case 21: return "ppc64el";
        case 22: return "s390x";
        default: throw Exception("\"" + file + "\": unknown machine type " + std::to_string(machine));
    }
}

// Debian package names: lower case letters, digits, "+", "-" and ".", starting with a letter or
// digit, at least two characters.
std::string PackageNameFrom(const std::string& fileName) {
    // Each run of other characters becomes one "-", and punctuation is trimmed from both ends: "My
    // App_2.bin" gives "my-app-2.bin", and "_Notes!" gives "notes". The result can be empty or a
    // single character, which RunDeb's name check refuses.
    std::string name;
    for (char c : fileName) {
        const char lower = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
        const bool ok = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '+' ||
                        lower == '-' || lower == '.';
        if (ok)
            name += lower;
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && !std::isalnum(static_cast<unsigned char>(name.front()))) name.erase(name.begin());
    while (!name.empty() && !std::isalnum(static_cast<unsigned char>(name.back()))) name.pop_back();
    return name;
}

// One line per regular file: the checksum, two spaces and the path relative to root without a
// leading slash, such as "opt/notes/notes". Links are skipped because is_regular_file follows
// them, and the one in usr/bin points outside this tree.
std::string Md5Sums(const fs::path& root) {
    std::string sums;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
    // Directory iteration has no defined order; sorting gives the same list for the same files.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        gchar* bytes = nullptr;
        gsize size = 0;
        if (!g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) throw Exception("cannot read " + file.string());
        TGString owned(bytes);
        TGString sum(g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(bytes), size));
        sums += std::string(sum.get()) + "  " + file.lexically_relative(root).string() + "\n";
    }
    return sums;
}

// gzip at the highest level with no file name or time in the header, as Debian wants for
// files under /usr/share/doc (the same bytes from the same text).
std::string GzipBest(const std::string& text) {
    // The zeroed fields select zlib's default allocators.
    z_stream z{};
    // 15 is the largest window (32 KB), and adding 16 asks for a gzip wrapper instead of a zlib
    // one.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception("cannot compress the changelog");
    // The bound is the worst case for these settings, so it is asked for after deflateInit2, and
    // one deflate call with Z_FINISH can complete the stream. The string is cut to the bytes
    // really written afterwards.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw Exception("cannot compress the changelog");
    return out;
}

// The changelog's date (RFC 5322, in English whatever the locale): SOURCE_DATE_EPOCH when set,
// so that builds can be reproduced, else now.
std::string ChangelogDate() {
    std::time_t when = std::time(nullptr);
    // An empty variable counts as unset. A value of 0 gives "Thu, 01 Jan 1970 00:00:00 +0000": the
    // time is broken down as UTC, which is why the offset is fixed.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) when = std::strtoll(epoch, nullptr, 10);
    std::tm t{};
    gmtime_r(&when, &t);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// A license's short name and, as its text, where its words are (or that they are not here).
std::string LicenseParagraph(const std::string& name, const std::string& whose) {
    // Text lines after the "License:" line start with a space, which marks them as its
    // continuation. The folder of common licenses is looked up on the machine that builds the
    // package.
    std::string text = "License: " + name + "\n";
    if (name == "unknown")
        text += " The license of " + whose + " was not given.\n";
    else if (fs::exists("/usr/share/common-licenses/" + name))
        text +=
            " On Debian systems, the complete text of this license is in\n /usr/share/common-licenses/" + name + ".\n";
    else
        text += " The license of " + whose + "; its text is not part of this package.\n";
    return text;
}

// debian/copyright in the machine-readable format. The one file installed is the runtime with
// the site appended, so both licenses apply to it.
std::string CopyrightFile(const std::string& name, const std::string& title, const std::string& copyright,
                          const std::string& license) {
    const std::string runtimeLicense = PAGELARK_RUNTIME_LICENSE;
    // With equal licenses one paragraph covers both parts. Otherwise the Files paragraph joins the
    // names with "and", and each name gets its own License paragraph.
    const bool oneLicense = license == runtimeLicense;
    std::string text = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n";
    text += "Upstream-Name: " + name + "\n";
    text += "Comment: /opt/" + name + "/" + name + " is the Pagelark runtime with the site of \"" + title +
            "\"\n appended to it: the site is under the app's license, the runtime under Pagelark's.\n\n";
    text += "Files: *\nCopyright: " + copyright + "\n";
    text += "License: " + (oneLicense ? license : license + " and " + runtimeLicense) + "\n\n";
    text += LicenseParagraph(license, oneLicense ? "the site and the Pagelark runtime" : "the site");
    if (!oneLicense) text += "\n" + LicenseParagraph(runtimeLicense, "the Pagelark runtime");
    return text;
}

// Every file is rounded up to whole kilobytes before adding: 1 byte counts as 1, 1025 bytes as 2,
// an empty file as 0. Links add nothing.
uintmax_t InstalledKilobytes(const fs::path& root) {
    uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) total += (entry.file_size() + 1023) / 1024;
    return total;
}

}  // namespace

// Checks every option first, then lays out the installed tree in a scratch folder, asks
// dpkg-shlibdeps for the dependencies, writes the control files and lets dpkg-deb build the
// package. Problems are thrown as exceptions, so the only value returned is 0.
int RunDeb(TArgList args) {
    TParsedArgs parsed(args,
                       {{"-o", "--output"},
                        {"--output", "--output"},
                        {"--name", "--name"},
                        {"--version", "--version"},
                        {"--maintainer", "--maintainer"},
                        {"--license", "--license"},
                        {"--copyright", "--copyright"},
                        {"--password", "--password"}},
                       1, "deb");
    if (!parsed.Has("--output")) throw UsageError("no output given (-o FILE.deb)");
    const std::string app = parsed.Positional()[0];
    const fs::path output = parsed.Get("--output");
    const TPackedAppInfo info = ReadPackedApp(app, PasswordOption(parsed));

    // A name given with --name is taken as written and refused below if it does not fit; only the
    // one derived from the file name is adapted.
    const std::string name = parsed.Has("--name") ? parsed.Get("--name") : PackageNameFrom(fs::path(app).filename());
    // The whole name must match. It has no slash and no leading dot, so it can serve as a folder,
    // file and link name below.
    if (!std::regex_match(name, std::regex("[a-z0-9][a-z0-9+.-]+")))
        throw Exception("the package name \"" + name +
                        "\" is not one Debian allows (lower case letters, digits, "
                        "\"+\", \"-\", \".\", starting with a letter or digit); pass --name NAME");
    const std::string version = parsed.Get("--version", "1.0");
    // No colon is accepted, so a version cannot carry an epoch, and no line break can reach the
    // control file.
    if (!std::regex_match(version, std::regex("[0-9][A-Za-z0-9.+~-]*")))
        throw Exception("the version \"" + version + "\" is not a Debian version (it starts with a digit)");
    const std::string license = parsed.Get("--license", "unknown");
    if (!std::regex_match(license, std::regex("[A-Za-z0-9][A-Za-z0-9.+_-]*")))
        throw Exception("the license \"" + license +
                        "\" is not a short license name (letters, digits, \".\", \"+\", \"-\", \"_\"; "
                        "for example MIT or GPL-3+)");
    const std::string copyright = parsed.Get("--copyright", "unknown");
    if (copyright.empty() || copyright.find('\n') != std::string::npos)
        throw Exception("the copyright must be one line");
    std::string maintainer = parsed.Get("--maintainer");
    if (maintainer.empty()) {
        const char* fullName = std::getenv("DEBFULLNAME");
        const char* email = std::getenv("DEBEMAIL");
        maintainer = std::string(fullName && *fullName ? fullName : "Pagelark packager") + " <" +
                     (email && *email ? email : "packager@localhost") + ">";
        // Fine for a package that stays on this machine; lintian calls it a bogus address.
        if (!email || !*email)
            PrintError("warning: no --maintainer and no $DEBEMAIL; the package's maintainer is \"" + maintainer +
                       "\", an address that reaches no one");
    }
    // The maintainer is written into both control files and the changelog's signature line, each
    // of which is a single line.
    if (maintainer.find('\n') != std::string::npos) throw Exception("the maintainer must be one line");

    // Holds two trees: "root" becomes the package, while "debian" beside it serves dpkg-shlibdeps
    // and is not packed.
    TScratchFolder scratch;
    const fs::path root = scratch.Path() / "root";
    const fs::path installed = root / "opt" / name / name;
    fs::create_directories(installed.parent_path());
    fs::copy_file(app, installed);
    // Mode 0755 whatever the mode of the source file, so that every user can run the installed
    // app.
    fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root / "usr/bin");
    // The target is the path after installation; a link may be created before its target exists.
    fs::create_symlink("/opt/" + name + "/" + name, root / "usr/bin" / name);
    const fs::perms file =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    // The bare name is enough as the command because the link in /usr/bin puts it on the search
    // path.
    WriteFile(root / "usr/share/applications" / (info.AppId + ".desktop"), DesktopEntry(info, name, name), file);
    for (const auto& [path, bytes] : HicolorIcons(info.Icon, info.AppId))
        WriteFile(root / "usr/share/icons/hicolor" / path, bytes, file);
    const fs::path doc = root / "usr/share/doc" / name;
    WriteFile(doc / "copyright", CopyrightFile(name, info.Title, copyright, license), file);
    // A version without a Debian revision makes a native package, whose changelog has the plain
    // name; with one, the changelog is the Debian packaging's.
    const bool native = version.find('-') == std::string::npos;
    // Version "1.0" gives changelog.gz and "1.0-2" gives changelog.Debian.gz. The signature line
    // needs its leading " -- " and the two spaces before the date to be read as a changelog entry.
    WriteFile(doc / (native ? "changelog.gz" : "changelog.Debian.gz"),
              GzipBest(name + " (" + version + ") unstable; urgency=medium\n\n  * " + info.Title + " " + version +
                       ", packed with Pagelark.\n\n -- " + maintainer + "  " + ChangelogDate() + "\n"),
              file);

    // dpkg-shlibdeps reads the package names from a source tree's control file.
    WriteFile(scratch.Path() / "debian/control",
              "Source: " + name + "\nMaintainer: " + maintainer + "\n\nPackage: " + name + "\nArchitecture: any\n",
              file);
    // Run in the scratch folder because the tool looks for debian/control under its current
    // directory; "-O" prints the result instead of writing it to a substvars file.
    const std::string shlibs = RunProgram(
        {"dpkg-shlibdeps", "-O", "-e" + installed.lexically_relative(scratch.Path()).string()}, scratch.Path());
    std::string depends;
    const std::string marker = "shlibs:Depends=";
    if (const size_t at = shlibs.find(marker); at != std::string::npos) {
        // Keeps the rest of the marker's line: "shlibs:Depends=libc6 (>= 2.34)" gives "libc6 (>=
        // 2.34)".
        depends = shlibs.substr(at + marker.size());
        depends = depends.substr(0, depends.find('\n'));
    }
    if (depends.empty()) throw Exception("dpkg-shlibdeps found no shared libraries in \"" + app + "\"");

    // Composed before the DEBIAN folder exists, so Installed-Size counts only files that get
    // installed. The description's second line starts with a space to continue the field.
    std::string control = "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + DebianArchitecture(app) +
                          "\nMaintainer: " + maintainer +
                          "\nInstalled-Size: " + std::to_string(InstalledKilobytes(root)) + "\nDepends: " + depends +
                          // Sounds from pages play through GStreamer's WAV parser and audio sinks.
                          "\nRecommends: gstreamer1.0-plugins-base, gstreamer1.0-plugins-good"
                          "\nSection: misc\nPriority: optional\nDescription: " +
                          info.Title + "\n " + info.Title + ", an HTML application packed with Pagelark.\n";
    // Taken before DEBIAN is created, so that the list names installed files and not the control
    // files.
    const std::string sums = Md5Sums(root);
    WriteFile(root / "DEBIAN/control", control, file);
    WriteFile(root / "DEBIAN/md5sums", sums, file);
    // dpkg-deb refuses a control folder with a mode below 0755, which a strict umask would have
    // left.
    fs::permissions(root / "DEBIAN", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);

    // Built beside the output, for example "out/.app.deb.part" for "out/app.deb", so that the
    // final rename stays within one file system.
    const fs::path pending = output.parent_path() / ("." + output.filename().string() + ".part");
    try {
        // The path is made absolute because dpkg-deb runs in the scratch folder.
        // "--root-owner-group" records root as the owner of the files without the tool running as
        // root.
        RunProgram({"dpkg-deb", "--root-owner-group", "--build", root.string(), fs::absolute(pending).string()},
                   scratch.Path());
    } catch (...) {
        // The partial file is removed without throwing, so the caller sees the build's own error.
        std::error_code ec;
        fs::remove(pending, ec);
        throw;
    }
    // Reached only after a successful build; until then an existing output file stays as it was.
    fs::rename(pending, output);
    return 0;
}

}  // namespace pagelark::tools
