#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Archive/AbZipKit.h"
#include "ZipFixture.h"

namespace pagelark::testing {

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "plk-archive-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        FPath = tmpl;
    }
    ~TempDir() { std::error_code ec; std::filesystem::remove_all(FPath, ec); }
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// A reader with its item failures collected.
struct Reader {
    archive::TAbZipKit Kit;
    std::vector<std::string> Failures;
    Reader() {
        Kit.OnProcessItemFailure = [this](const archive::TZipItem&, const std::string& m) { Failures.push_back(m); };
    }
    std::string Extract(std::string_view name) {
        shared::TMemoryStream s;
        Kit.ExtractToStream(name, s);
        return s.Bytes();
    }
};

inline bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace pagelark::testing
