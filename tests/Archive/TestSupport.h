/*
 * Gives the archive tests a ZIP reader that gathers per-item failures into a list, and a check for
 * whether a command-line tool can be found.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Archive/AbZipKit.h"
#include "Support/TestSupport.h"
#include "ZipFixture.h"

namespace pagelark::testing {

using TempDir = test::TTempDir;
using test::ReadBytes;
using test::WriteBytes;

// A reader with its item failures collected.
struct Reader {
    archive::TAbZipKit Kit;
    std::vector<std::string> Failures;
    Reader() {
        // The handler captures this, so a Reader has to stay where it was constructed for its
        // failures to land in its own list.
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
