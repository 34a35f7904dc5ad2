#pragma once
#include <ostream>
// Test fixtures: Windows executables linked at test time by MinGW, icon files written byte by
// byte, and readers that go through icoutils and binutils rather than our own parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Support/TestSupport.h"

namespace icontest {

namespace fs = std::filesystem;

inline bool HaveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command, returning its standard output; `status` receives the exit status.
inline std::string Capture(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

using pagelark::test::ReadBytes;
using pagelark::test::TTempDir;
using pagelark::test::WriteBytes;

inline void Put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline uint16_t Get16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t Get32(const std::string& b, size_t at) {
    return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// Image bytes that differ from one image (seed) to the next.
inline std::string ImageBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

struct TIcoImage {
    uint8_t Width;
    std::string Bytes;
};

// An icon file laid out as icoutils lays one out when it rebuilds a group: directory, then
// the images in order.
inline std::string MakeIco(const std::vector<TIcoImage>& images) {
    std::string ico(6 + 16 * images.size(), '\0');
    Put16(ico, 2, 1);
    Put16(ico, 4, static_cast<uint16_t>(images.size()));
    uint32_t offset = static_cast<uint32_t>(ico.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t e = 6 + 16 * i;
        ico[e] = static_cast<char>(images[i].Width);
        ico[e + 1] = static_cast<char>(images[i].Width);
        Put16(ico, e + 4, 1);
        Put16(ico, e + 6, 32);
        Put32(ico, e + 8, static_cast<uint32_t>(images[i].Bytes.size()));
        Put32(ico, e + 12, offset);
        offset += static_cast<uint32_t>(images[i].Bytes.size());
    }
    for (const auto& img : images) ico += img.Bytes;
    return ico;
}

inline std::string IcoImage(const std::string& ico, size_t i) {
    return ico.substr(Get32(ico, 6 + 16 * i + 12), Get32(ico, 6 + 16 * i + 8));
}

// A group icon resource naming the given image identifiers.
inline std::string MakeGroup(const std::vector<uint16_t>& ids) {
    std::string g(6 + 14 * ids.size(), '\0');
    Put16(g, 2, 1);
    Put16(g, 4, static_cast<uint16_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        g[6 + 14 * i] = 16;
        g[6 + 14 * i + 1] = 16;
        Put16(g, 6 + 14 * i + 4, 1);
        Put16(g, 6 + 14 * i + 6, 32);
        Put32(g, 6 + 14 * i + 8, 64);
        Put16(g, 6 + 14 * i + 12, ids[i]);
    }
    return g;
}

enum class TArch { Pe32Plus, Pe32 };
inline void PrintTo(TArch arch, std::ostream* os) { *os << (arch == TArch::Pe32 ? "PE32" : "PE32+"); }

inline std::string Prefix(TArch arch) { return arch == TArch::Pe32 ? "i686-w64-mingw32-" : "x86_64-w64-mingw32-"; }

inline bool HaveMingw(TArch arch) {
    return HaveTool(Prefix(arch) + "gcc") && HaveTool(Prefix(arch) + "windres") && HaveTool(Prefix(arch) + "objdump");
}

// Links a small program with the resource script `rc` (files it names are written into
// `dir` beforehand). Returns the executable's path, or an empty path when linking failed.
inline fs::path BuildExe(const fs::path& dir, const std::string& name, const std::string& rc, TArch arch,
                         const std::string& linkFlags = {}) {
    WriteBytes(dir / "main.c", "int main(void) { return 0; }\n");
    const fs::path exe = dir / name;
    std::string cmd = "cd '" + dir.string() + "' && ";
    std::string objects = "main.c";
    if (!rc.empty()) {
        WriteBytes(dir / (name + ".rc"), rc);
        cmd += Prefix(arch) + "windres " + name + ".rc -O coff -o " + name + ".res.o && ";
        objects += " " + name + ".res.o";
    }
    cmd += Prefix(arch) + "gcc -o " + name + " " + objects + " " + linkFlags + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return exe;
}

// One line of `wrestool -l`: type, name, language -> size.
struct TListed {
    std::string Type, Name;
    int Language;
    friend bool operator<(const TListed& a, const TListed& b) {
        return std::tie(a.Type, a.Name, a.Language) < std::tie(b.Type, b.Name, b.Language);
    }
    friend bool operator==(const TListed&, const TListed&) = default;
};

inline std::map<TListed, int> ListResources(const fs::path& exe) {
    std::map<TListed, int> out;
    std::istringstream in(Capture("wrestool -l '" + exe.string() + "'"));
    std::string line;
    while (std::getline(in, line)) {
        TListed key;
        auto field = [&](const std::string& tag) {
            const size_t at = line.find(tag);
            if (at == std::string::npos) return std::string();
            const size_t from = at + tag.size();
            std::string v = line.substr(from, line.find(' ', from) - from);
            if (!v.empty() && v.front() == '\'') v = v.substr(1, v.size() - 2);
            return v;
        };
        key.Type = field("--type=");
        key.Name = field("--name=");
        key.Language = std::atoi(field("--language=").c_str());
        out[key] = std::atoi(field("size=").c_str());
    }
    return out;
}

// The raw bytes of one resource as icoutils reads them.
inline std::string RawResource(const fs::path& exe, const std::string& type, const std::string& name, int language) {
    return Capture("wrestool -x --raw --type=" + type + " --name=" + name + " --language=" + std::to_string(language) +
                   " '" + exe.string() + "'");
}

}  // namespace icontest
