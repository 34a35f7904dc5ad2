// The reference in docs/ read back by the code it describes:
// - every example line of docs/functions.md runs through the script bridge (name lookup and
//   dispatch of TBrowserJs with the real host operations), against the fixture application
//   the page describes, and must give the result written after "// →";
// - every function of the table and every settings key the runtime reads is documented.
#include "DocExamples.h"

using namespace doctest;

namespace {

TEST_F(DocExamples, EveryFunctionExampleGivesWhatTheDocumentationSays) {
    const auto blocks = ReadExampleBlocks(ReadAll(Docs("functions.md")));
    ASSERT_FALSE(blocks.empty());
    std::set<std::string> documented;
    for (const auto& block : blocks) {
        // Each block shows its own function (other calls may set the scene).
        bool showsItsFunction = false;
        for (const auto& line : block.lines)
            showsItsFunction |= Trim(line.text).rfind("external." + block.function + "(", 0) == 0;
        EXPECT_TRUE(showsItsFunction) << "the example under " << block.function << " does not call it";
        if (showsItsFunction) documented.insert(block.function);
        for (const auto& line : block.lines) {
            const std::string fault = Check(line);
            EXPECT_TRUE(fault.empty()) << fault;
        }
        EXPECT_TRUE(dialogs.Answers.empty()) << "a dialog answer of " << block.function << " was not used";
        dialogs.Answers.clear();
    }
    EXPECT_EQ(dialogs.Unexpected, 0) << "a dialog opened without an answer in the example";
    for (const auto& f : shared::JsFunctions)
        EXPECT_TRUE(documented.count(utf::Utf16ToUtf8(f.Name))) << utf::Utf16ToUtf8(f.Name) << " has no example";

    // What the page cannot see, but the examples claim happened.
    ASSERT_FALSE(shell.Calls.empty());
    EXPECT_EQ(shell.Calls.front(), "open " + exeFolder + "notes.txt");
    EXPECT_EQ(sound.Calls, (std::vector<std::string>{"12", "12 loop"}));
    EXPECT_TRUE(fs::exists(exeFolder + "out.txt"));
}

// The example checker must fail a wrong documentation line, not pass everything.
TEST_F(DocExamples, AWrongResultInTheDocumentationIsCaught) {
    const struct {
        const char* line;
        const char* fault;
    } cases[] = {
        {R"(external.appGetZoomLevel()   // → 100)", "gave text \"100\""},
        {R"(external.appFileExists("notes.txt")   // → true)", "gave 1"},
        {R"(external.appReadFile()   // → "")", "gave undefined"},
        {R"(external.appCreateDir("")   // → throws "Other")", "gave throws \"Unable to create directory\""},
        {R"(external.appNoSuch()   // → undefined)", "appNoSuch is not a function"},
        {R"(external.appReadFile("a" 1)   // → "")", "separated by commas"},
        {R"(external.appGetZoomLevel())", "not of the form"},
    };
    for (const auto& c : cases) {
        const std::string fault = Check({"appGetZoomLevel", 1, c.line});
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.line << " -> " << fault;
    }
}

// Each settings key the code reads has a row in docs/settings.md, with its type and default.
TEST(DocSettings, EveryKeyTheRuntimeReadsIsDocumentedWithItsTypeAndDefault) {
    const std::string settings = ReadAll(Docs("settings.md"));
    const std::regex read(R"re(Read(String|Integer|Bool)\("([A-Za-z]+)", ([^)]*)\))re");
    int keys = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(PAGELARK_SOURCE_DIR) / "src")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string code = ReadAll(entry.path());
        for (std::sregex_iterator m(code.begin(), code.end(), read), end; m != end; ++m) {
            const std::string kind = (*m)[1], key = (*m)[2], def = (*m)[3];
            if (key == "Pagelark") continue;  // the section, in a read that names it
            ++keys;
            const std::regex row("\\| `" + key + "` \\| ([a-z]+) \\| ([^|]*) \\|");
            std::smatch r;
            if (!std::regex_search(settings, r, row)) {
                ADD_FAILURE() << key << " (read in " << entry.path().filename() << ") has no row in docs/settings.md";
                continue;
            }
            const std::string type = r[1], docDefault = Trim(r[2]);
            EXPECT_EQ(type, kind == "String" ? "text" : kind == "Integer" ? "integer" : "flag") << key;
            std::string want;  // empty: a default the table words in its own way
            if (kind == "Bool") want = def == "true" ? "1" : "0";
            if (kind == "Integer") want = def;
            if (kind == "String" && def.size() > 2 && def.front() == '"')
                want = "`" + def.substr(1, def.size() - 2) + "`";
            if (!want.empty()) { EXPECT_EQ(docDefault, want) << key; }
        }
    }
    EXPECT_GE(keys, 20);
}

}  // namespace
