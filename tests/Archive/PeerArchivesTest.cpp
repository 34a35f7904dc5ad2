// Archives written by tools nobody here wrote, made at test time from the same small tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Archive/AbZipKit.h"
#include "TestSupport.h"

using namespace pagelark;
using namespace pagelark::testing;

namespace {

const char kPassword[] = "9d8LYyYXOyY=CJ8jUMMbVBn9ar9vVJAcnoJD";

std::string Pseudo(size_t n) {
    std::string s;
    uint32_t x = 7;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        s += (x >> 30) ? "<p>paragraph " + std::to_string(x % 1000) + "</p>\n" : std::string(1, char(x >> 16));
    }
    s.resize(n);
    return s;
}

class PeerArchives : public ::testing::Test {
protected:
    TempDir Dir;
    std::map<std::string, std::string> Files;  // archive name -> content

    void SetUp() override {
        Files = {
            {"site/index.html", "<html><body>index</body></html>\n"},
            {"site/css/style.css", "body { color: red }\n"},
            {"site/big.js", Pseudo(600'000)},
            {"site/caf\xC3\xA9.html", "accented name\n"},
            {"site/empty.txt", ""},
        };
        for (const auto& [name, content] : Files) {
            std::filesystem::create_directories((std::filesystem::path(Dir / "tree") / name).parent_path());
            WriteBytes(Dir / ("tree/" + name), content);
        }
    }

    int Run(const std::string& command) {
        return std::system(("cd '" + (Dir / "tree").string() + "' && ( " + command + " ) >/dev/null 2>&1").c_str());
    }

    // Opens the archive and checks every file byte for byte; returns the reader for more checks.
    void ExpectAllFiles(const std::string& path, const std::string& password, uint16_t expectFlags = 0) {
        Reader r;
        r.Kit.Password = password;
        r.Kit.SetFileName(path);
        for (const auto& [name, content] : Files) {
            const int index = r.Kit.FindFile(name);
            ASSERT_GE(index, 0) << name << " in " << path;
            EXPECT_EQ(r.Kit.Item(index).Flags & expectFlags, expectFlags) << name;
            EXPECT_EQ(r.Extract(name), content) << name;
        }
        EXPECT_TRUE(r.Failures.empty()) << r.Failures.front();
        EXPECT_GE(r.Kit.FindFile("SITE/INDEX.HTML"), 0);
    }
};

}  // namespace

TEST_F(PeerArchives, InfoZip) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    const std::string plain = Dir / "plain.zip", enc = Dir / "enc.zip", streamed = Dir / "streamed.zip";
    ASSERT_EQ(Run("zip -qr '" + plain + "' site"), 0);
    ExpectAllFiles(plain, "");

    // Encrypted, with an archive comment (so the end record is not the last 22 bytes).
    ASSERT_EQ(
        Run("zip -qr -P " + std::string(kPassword) + " '" + enc + "' site && echo 'a comment' | zip -qz '" + enc + "'"),
        0);
    ExpectAllFiles(enc, kPassword, 0x01);

    // Written to a pipe: zip cannot seek back, so every entry has a data descriptor and the
    // check byte comes from the modification time.
    ASSERT_EQ(
        Run("find site -type f | sort | zip -q -P " + std::string(kPassword) + " -@ - | cat > '" + streamed + "'"), 0);
    ExpectAllFiles(streamed, kPassword, 0x09);

    // Only one byte of the header is checked, so a wrong password slips through it once in
    // 256 tries (zip's headers are random); the inflater or the CRC then catches it.
    Reader wrong;
    wrong.Kit.Password = "not the password";
    wrong.Kit.SetFileName(enc);
    EXPECT_NE(wrong.Extract("site/big.js"), Files["site/big.js"]);
    ASSERT_EQ(wrong.Failures.size(), 1u);
}

TEST_F(PeerArchives, SevenZip) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z not installed";
    const std::string enc = Dir / "7z.zip";
    ASSERT_EQ(Run("7z a -tzip -p" + std::string(kPassword) + " -mem=ZipCrypto '" + enc + "' site"), 0);
    ExpectAllFiles(enc, kPassword, 0x01);
}

TEST_F(PeerArchives, PythonZipfile) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
    const std::string out = Dir / "py.zip";
    const std::string script =
        "import sys, zipfile, os\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.comment = b'python comment'\n"
        "    for root, _, files in sorted(os.walk('site')):\n"
        "        for f in sorted(files):\n"
        "            p = os.path.join(root, f)\n"
        "            z.write(p, p, zipfile.ZIP_STORED if f.endswith('.css') else zipfile.ZIP_DEFLATED)\n";
    WriteBytes(Dir / "mk.py", script);
    ASSERT_EQ(Run("python3 '" + (Dir / "mk.py").string() + "' '" + out + "'"), 0);
    ExpectAllFiles(out, "");
}
