// pagelark init: the starter site packs at once and serves its index page with the template
// expanded; the folder rules (new, empty, non-empty, a file) and bad usage.
#include "Tools/ToolTestSupport.h"
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

using namespace pagelark::tooltest;

namespace {

// Each test works in a folder of its own under the system's temporary folder. Run() keeps the
// tool's output there too, beside the sites the tests make.
class InitCommand : public ::testing::Test {
protected:
    // Stays empty when SetUp skips; TearDown relies on that.
    fs::path dir;
    struct Result {
        int code;
        std::string out, err;
    };

    void SetUp() override {
        if (!fs::exists(kTool)) GTEST_SKIP() << "the pagelark tool is not built in this tree";
        // The process id and the test name keep tests that run at the same time apart.
        dir = fs::temp_directory_path() / ("pagelark-init-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run with the same process id may have left its folder behind; the tests count
        // on finding nothing there.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    // Each argument is quoted on its own, so spaces survive the shell. Standard input is
    // /dev/null: a tool that tried to read would meet the end of input instead of waiting.
    Result Run(const std::vector<std::string>& args) {
        std::string cmd = Quote(kTool);
        for (const auto& a : args) cmd += " " + Quote(a);
        cmd += " >" + Quote((dir / "stdout").string()) + " 2>" + Quote((dir / "stderr").string()) + " </dev/null";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir / "stdout"), ReadBytes(dir / "stderr")};
    }
};

TEST_F(InitCommand, StarterSitePacksAndServesItsPageWithTheTemplateExpanded) {
    const fs::path site = dir / "new" / "myapp";  // missing parents are made
    Result init = Run({"init", site.string()});
    ASSERT_EQ(init.code, 0) << init.err;
    for (const char* name : {"index.html", "header.html", "style.css", "app.js", "pl-config"})
        EXPECT_TRUE(fs::is_regular_file(site / name)) << name;

    // pack takes a plain executable as the runtime; the app is only read back with get and cat
    // here, not started.
    fs::copy_file("/bin/true", dir / "runtime");
    const std::string app = (dir / "app").string();
    Result pack = Run({"pack", site.string(), "-o", app, "--config", (site / "pl-config").string(), "--runtime",
                       (dir / "runtime").string()});
    ASSERT_EQ(pack.code, 0) << pack.err;

    Result page = Run({"get", app, "plk://site/index.html"});
    ASSERT_EQ(page.code, 0) << page.err;
    // The marker must be gone and the heading present: an empty page would pass the first check
    // alone.
    EXPECT_EQ(page.out.find("<!--template"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("<h1>My app</h1>"), std::string::npos) << page.out;
    for (const char* linked : {"plk://site/style.css", "plk://site/app.js"}) {
        Result r = Run({"get", app, linked});
        EXPECT_EQ(r.code, 0) << linked << ": " << r.err;
        EXPECT_FALSE(r.out.empty()) << linked;
    }
    // The settings name the page the runtime opens first.
    Result config = Run({"cat", app, "pl-config"});
    // The newlines on both sides make this a match of a whole line, so a longer key or value does
    // not pass.
    EXPECT_NE(config.out.find("\nIndexPage=site/index.html\n"), std::string::npos) << config.out;
}

TEST_F(InitCommand, WritesOnlyIntoAnEmptyOrNewFolder) {
    fs::create_directories(dir / "empty");
    EXPECT_EQ(Run({"init", (dir / "empty").string()}).code, 0);

    fs::create_directories(dir / "used");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool runs.
    std::ofstream(dir / "used" / "mine.txt") << "keep me";
    Result used = Run({"init", (dir / "used").string()});
    EXPECT_EQ(used.code, 1);
    EXPECT_NE(used.err.find("is not empty"), std::string::npos) << used.err;
    EXPECT_EQ(ReadBytes(dir / "used" / "mine.txt"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "used" / "index.html"));

    std::ofstream(dir / "afile") << "x";
    // A path that is a plain file is a failure (1), not wrong usage (2) as in the calls below.
    EXPECT_EQ(Run({"init", (dir / "afile").string()}).code, 1);

    EXPECT_EQ(Run({"init"}).code, 2);
    EXPECT_EQ(Run({"init", (dir / "a").string(), (dir / "b").string()}).code, 2);
    EXPECT_EQ(Run({"init", "--force", (dir / "c").string()}).code, 2);
    // Two folders are refused before the first one is made.
    EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
