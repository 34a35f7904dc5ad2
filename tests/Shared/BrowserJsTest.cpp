// Lookup, argument and result rules of window.external, against a host that records calls.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>

#include "BridgeFixture.h"
#include "Shared/Exceptions.h"
#include "Shared/JsConstants.h"
#include "Shared/SysUtils.h"

namespace pagelark::test {
namespace {

using shared::TBrowserJs;
using shared::TJsValue;

// Records every operation with its arguments as one line of text.
class TRecordingHost : public shared::TGlobalMainForm {
public:
    // One line per host operation in call order, so an exact comparison also catches a call that
    // should not have happened.
    std::vector<std::string> Log;
    // Shared answer of the yes/no operations, apart from HandleDownloableFiles, which returns
    // false whatever this holds.
    bool FlagAnswer = true;
    std::u16string TextAnswer = u"answer";
    // Makes the next operation that goes through Note fail; it stays set until a test clears it.
    bool Throw = false;

    // Logs before throwing, so a failed operation still leaves its line. Overrides call this
    // first, which means that with Throw set they never reach their own return.
    void Note(std::string s) {
        Log.push_back(std::move(s));
        if (Throw) throw pagelark::Exception("Cannot create file \"x\". No such file or directory");
    }
    static std::string S(const std::u16string& s) { return utf::Utf16ToUtf8(s); }

    bool IsRuntime() override {
        Note("IsRuntime");
        return FlagAnswer;
    }
    std::u16string ReadFile(const std::u16string& p) override {
        Note("ReadFile(" + S(p) + ")");
        return TextAnswer;
    }
    bool DoFileExists(const std::u16string& p) override {
        Note("DoFileExists(" + S(p) + ")");
        return FlagAnswer;
    }
    bool CreateDir(const std::u16string& p) override {
        Note("CreateDir(" + S(p) + ")");
        return FlagAnswer;
    }
    bool RemoveFile(const std::u16string& p) override {
        Note("RemoveFile(" + S(p) + ")");
        return FlagAnswer;
    }
    bool DirExists(const std::u16string& p) override {
        Note("DirExists(" + S(p) + ")");
        return FlagAnswer;
    }
    void WriteFile(const std::u16string& p, const std::u16string& c) override {
        Note("WriteFile(" + S(p) + "," + S(c) + ")");
    }
    bool OpenFile(const std::u16string& p) override {
        Note("OpenFile(" + S(p) + ")");
        return FlagAnswer;
    }
    bool OpenFileWith(const std::u16string& e, const std::u16string& f) override {
        Note("OpenFileWith(" + S(e) + "," + S(f) + ")");
        return FlagAnswer;
    }
    bool PlayWavSound(const std::u16string& p, bool loop) override {
        Note("PlayWavSound(" + S(p) + "," + (loop ? "true" : "false") + ")");
        return FlagAnswer;
    }
    bool HandleDownloableFiles(const std::u16string& u) override {
        Note("HandleDownloableFiles(" + S(u) + ")");
        return false;
    }
    bool WriteRegistry(const std::u16string& k, const std::u16string& n, const std::u16string& v) override {
        Note("WriteRegistry(" + S(k) + "," + S(n) + "," + S(v) + ")");
        return FlagAnswer;
    }
    std::u16string ReadRegistry(const std::u16string& k, const std::u16string& n) override {
        Note("ReadRegistry(" + S(k) + "," + S(n) + ")");
        return TextAnswer;
    }
    bool RemoveRegistry(const std::u16string& k, const std::u16string& n) override {
        Note("RemoveRegistry(" + S(k) + "," + S(n) + ")");
        return FlagAnswer;
    }
    std::u16string GetPCName() override {
        Note("GetPCName");
        return TextAnswer;
    }
    std::u16string GetPCUserName() override {
        Note("GetPCUserName");
        return TextAnswer;
    }
    std::u16string GetUserDocsDir() override {
        Note("GetUserDocsDir");
        return TextAnswer;
    }
    // The host answers with a number, but the script receives text: 100 here comes back from
    // appGetZoomLevel as "100".
    int32_t GetZoomLevel() override {
        Note("GetZoomLevel");
        return Zoom;
    }
    void SetZoomLevel(int32_t l) override { Note("SetZoomLevel(" + std::to_string(l) + ")"); }
    bool ExecAndWait(const std::u16string& p, uint16_t w) override {
        Note("ExecAndWait(" + S(p) + "," + std::to_string(w) + ")");
        return FlagAnswer;
    }
    std::u16string GetCmdOutput(const std::u16string& p, const std::u16string& d, uint16_t w) override {
        Note("GetCmdOutput(" + S(p) + "," + S(d) + "," + std::to_string(w) + ")");
        return TextAnswer;
    }
    void StopWav() override { Note("StopWav"); }
    void ShellExec(const std::u16string& p, const std::u16string& a) override {
        Note("ShellExec(" + S(p) + "," + S(a) + ")");
    }
    void Minimize() override { Note("Minimize"); }
    void Restore() override { Note("Restore"); }
    // Does not call Note, so asking for the dialogs leaves no line in Log and cannot be made to
    // throw. Tests look at the dialogs object itself instead.
    platform::TDialogs* Dialogs() override { return FileDialogs; }
    int32_t Zoom = 100;
    // Null until a test points it at a local object. It is not owned, so that object must outlive
    // the calls that use it.
    platform::TDialogs* FileDialogs = nullptr;
};

// Keeps a log apart from the host's, so a test can tell that the find and preview functions
// reached the browser and left the host alone.
class TRecordingBrowser : public shared::TJsBrowser {
public:
    std::vector<std::string> Log;
    void ShowFindDialog() override { Log.push_back("find"); }
    void PrintPreview() override { Log.push_back("preview"); }
};

// Runs functions by their script name against recording objects. googletest builds a new fixture
// for each test, so logs, answers and the Throw flag never carry over from one test to the next.
class BrowserJsTest : public ::testing::Test {
protected:
    // Goes the way a script call does: name to ID, then ID to execution. The ID check does not
    // stop the test, so an unknown name is reported and -1 is still executed. Each call builds its
    // own TBrowserJs, so whatever must last between calls has to live in Host or Browser.
    TJsValue Call(std::u16string_view name, std::vector<TJsValue> args = {}) {
        const int32_t id = TBrowserJs::FunctionIDByName(name);
        EXPECT_NE(id, -1);
        return TBrowserJs(HostGiven).ExecuteFunction(&Browser, id, args);
    }
    TRecordingHost Host;
    // Kept apart from Host so that a test can hand over no host at all and still inspect Host.Log
    // for calls that slipped through.
    shared::TGlobalMainForm* HostGiven = &Host;
    TRecordingBrowser Browser;
};

TEST(JsFunctionTable, LookupFoldsOnlyAsciiAndNeverTrims) {
    EXPECT_EQ(TBrowserJs::FunctionIDByName(u"APPREADFILE"), 11);
    EXPECT_EQ(TBrowserJs::FunctionIDByName(u"appreadfile"), 11);
    EXPECT_EQ(TBrowserJs::FunctionIDByName(u"AppReadFile"), 11);
    EXPECT_EQ(TBrowserJs::FunctionIDByName(u"sayhello"), 9999);
    EXPECT_EQ(TBrowserJs::FunctionIDByName(std::string_view("APPGETCMDOUTPUT")), 32);
    // Near misses that must not match: a bare prefix, a space at either end, empty text and
    // letters outside ASCII. The explicit length 12 takes in the NUL after the 11 letters, so a
    // lookup that stopped at the NUL would wrongly find the function.
    for (std::u16string_view miss :
         {std::u16string_view(u"appRead"), std::u16string_view(u"appReadFile "), std::u16string_view(u" appReadFile"),
          std::u16string_view(u""), std::u16string_view(u"appReadFil\u0130"), std::u16string_view(u"appReadFile\0", 12),
          std::u16string_view(u"\u212Aelp")})
        EXPECT_EQ(TBrowserJs::FunctionIDByName(miss), -1) << utf::Utf16ToUtf8(miss);
    EXPECT_EQ(TBrowserJs::FunctionIDByName(u"webFind"), 1);
    // The last letter is U+00E4 in UTF-8. Clearing its high bit leaves 0x64, the letter d, so a
    // lookup that narrowed characters to 7 bits would take this for webFind.
    EXPECT_EQ(TBrowserJs::FunctionIDByName(std::string_view("webFin\xC3\xA4")), -1);
}

TEST(JsFunctionTable, HoldsThirtyThreeRowsWithTheirIdentifiers) {
    std::set<int32_t> ids;
    for (size_t i = 0; i < shared::JsFunctions.size(); ++i) {
        const auto& f = shared::JsFunctions[i];
        // IDs follow row order: row 0 has ID 1, row 10 has ID 11, row 31 has ID 32, and what comes
        // after has 9999. Inserting or moving a row in the middle therefore breaks this check.
        EXPECT_EQ(f.ID, i < 32 ? static_cast<int32_t>(i + 1) : 9999);
        // The two lookups must undo each other for every row, and the name has to come back in the
        // table's own spelling, although lookup by name ignores ASCII case.
        EXPECT_EQ(TBrowserJs::FunctionNameByID(f.ID), f.Name);
        EXPECT_EQ(TBrowserJs::FunctionIDByName(f.Name), f.ID);
        ids.insert(f.ID);
    }
    // The set drops repeats, so this counts distinct IDs and not just rows.
    EXPECT_EQ(ids.size(), 33u);
    // IDs on either side of the run 1 to 32 give an empty name instead of an error.
    EXPECT_EQ(TBrowserJs::FunctionNameByID(0), u"");
    EXPECT_EQ(TBrowserJs::FunctionNameByID(33), u"");
}

// Each row is one script call with the single host line and the result it must produce. A wrong
// argument count shows up as no host line and an undefined result.
TEST_F(BrowserJsTest, ArgumentsReachTheHostInScriptOrderWithTheirCounts) {
    struct TCase {
        std::u16string Name;
        std::vector<TJsValue> Args;
        std::string Logged;  // empty: no host operation may run
        TJsValue Result;
    };
    // A default-made value is what a function returns when it has nothing to say, either because
    // the operation has no result or because the argument count was wrong.
    const TJsValue undef;
    // Some rows look odd but are intended. The loop flag of appPlayWav is false for 65536, whose
    // low 16 bits are zero, and true for -1. The second argument of appExecAndWait and
    // appGetCmdOutput reaches the host inverted: true or 1 becomes 0, while false, 0 or a missing
    // argument becomes 1. Zoom -2.9 is cut towards zero to -2, and 5000 is passed on without a
    // limit. appOpenFile, appOpenFileWith and appPlayWav return undefined although the host
    // answers with a flag.
    const std::vector<TCase> cases = {
        {u"appReadFile", {T(u"a.txt")}, "ReadFile(a.txt)", T(u"answer")},
        {u"appReadFile", {}, "", undef},
        {u"appReadFile", {T(u"a.txt"), N(1)}, "", undef},
        {u"appWriteFile", {T(u"p"), T(u"c")}, "WriteFile(p,c)", undef},
        {u"appWriteFile", {T(u"p")}, "", undef},
        {u"appFileExists", {T(u"f")}, "DoFileExists(f)", N(1)},
        {u"appCreateDir", {T(u"d")}, "CreateDir(d)", N(1)},
        {u"appDirExists", {T(u"d")}, "DirExists(d)", N(1)},
        {u"appRemoveFile", {T(u"d")}, "RemoveFile(d)", N(1)},
        {u"appRemoveFile", {T(u"d"), T(u"e")}, "", undef},
        {u"appOpenFile", {T(u"m.pdf")}, "OpenFile(m.pdf)", undef},
        {u"appOpenFileWith", {T(u"v.exe"), T(u"d.txt")}, "OpenFileWith(v.exe,d.txt)", undef},
        {u"appOpenFileWith", {T(u"v.exe")}, "", undef},
        {u"appPlayWav", {T(u"b.wav")}, "PlayWavSound(b.wav,false)", undef},
        {u"appPlayWav", {T(u"b.wav"), TJsValue::Boolean(true)}, "PlayWavSound(b.wav,true)", undef},
        {u"appPlayWav", {T(u"b.wav"), N(65536)}, "PlayWavSound(b.wav,false)", undef},
        {u"appPlayWav", {T(u"b.wav"), N(-1)}, "PlayWavSound(b.wav,true)", undef},
        {u"appPlayWav", {}, "", undef},
        {u"appPlayWav", {T(u"a"), N(1), N(1)}, "", undef},
        {u"appWriteReg", {T(u"K"), T(u"N"), T(u"V")}, "WriteRegistry(K,N,V)", N(1)},
        {u"appWriteReg", {T(u"K"), T(u"N")}, "", undef},
        {u"appReadReg", {T(u"K"), T(u"N")}, "ReadRegistry(K,N)", T(u"answer")},
        {u"appRemoveReg", {T(u"K"), T(u" ")}, "RemoveRegistry(K, )", N(1)},
        {u"appRemoveReg", {T(u"K")}, "", undef},
        {u"appComputerName", {N(1), N(2)}, "GetPCName", T(u"answer")},
        {u"appUserName", {}, "GetPCUserName", T(u"answer")},
        {u"appDocsDir", {}, "GetUserDocsDir", T(u"answer")},
        {u"appIsRuntime", {T(u"ignored")}, "IsRuntime", N(1)},
        {u"appSetZoomLevel", {N(5000)}, "SetZoomLevel(5000)", undef},
        {u"appSetZoomLevel", {N(-2.9)}, "SetZoomLevel(-2)", undef},
        {u"appSetZoomLevel", {}, "", undef},
        {u"appGetZoomLevel", {}, "GetZoomLevel", T(u"100")},
        {u"appExecAndWait", {T(u"t.sh")}, "ExecAndWait(t.sh,1)", N(1)},
        {u"appExecAndWait", {T(u"t.sh"), TJsValue::Boolean(true)}, "ExecAndWait(t.sh,0)", N(1)},
        {u"appExecAndWait", {T(u"t.sh"), TJsValue::Boolean(false)}, "ExecAndWait(t.sh,1)", N(1)},
        {u"appExecAndWait", {}, "", undef},
        {u"appGetCmdOutput", {T(u"c.sh")}, "GetCmdOutput(c.sh,,1)", T(u"answer")},
        {u"appGetCmdOutput", {T(u"c.sh"), N(1)}, "GetCmdOutput(c.sh,,0)", T(u"answer")},
        {u"appGetCmdOutput", {T(u"c.sh"), N(0), T(u"/w")}, "GetCmdOutput(c.sh,/w,1)", T(u"answer")},
        {u"appGetCmdOutput", {T(u"c.sh"), N(0), T(u"/w"), T(u"x")}, "", undef},
    };
    for (const auto& c : cases) {
        // The host is shared by all rows, so its log has to be emptied or the exact comparison
        // below would see lines from earlier rows.
        Host.Log.clear();
        const TJsValue result = Call(c.Name, c.Args);
        // Names the failing row by function and argument count, since the same function appears in
        // several rows.
        const std::string what = utf::Utf16ToUtf8(c.Name) + " with " + std::to_string(c.Args.size()) + " arguments";
        EXPECT_EQ(result, c.Result) << what;
        // The log must equal exactly one line, so a second host operation fails the row just as a
        // missing one does.
        if (c.Logged.empty())
            EXPECT_TRUE(Host.Log.empty()) << what;
        else
            EXPECT_EQ(Host.Log, std::vector<std::string>{c.Logged}) << what;
    }
}

// Converts in two directions: to text, seen through the path that appReadFile hands to the host,
// and to a 32-bit integer, asked of the value directly.
TEST_F(BrowserJsTest, NonTextArgumentsConvertTheWayAScriptWould) {
    struct TCase {
        TJsValue Arg;
        std::string Path;
    };
    // Null and undefined become empty text, not the words. Numbers follow script formatting: minus
    // zero loses its sign, 0.000001 stays decimal while 1e-7 takes an exponent, and so does 1e21.
    // The last row is 10 units long, "a.txt", a NUL and "evil", and the host must see only what
    // comes before the NUL.
    const std::vector<TCase> cases = {
        {TJsValue::Null(), ""},
        {TJsValue::Undefined(), ""},
        {N(2), "2"},
        {N(1.5), "1.5"},
        {N(-0.0), "0"},
        {N(1e21), "1e+21"},
        {N(0.000001), "0.000001"},
        {N(1e-7), "1e-7"},
        {N(123456789012), "123456789012"},
        {TJsValue::Boolean(true), "true"},
        {TJsValue::Other(u"[object Object]"), "[object Object]"},
        {T(std::u16string(u"a.txt\0evil", 10)), "a.txt"},
    };
    for (const auto& c : cases) {
        Host.Log.clear();
        Call(u"appReadFile", {c.Arg});
        EXPECT_EQ(Host.Log, std::vector<std::string>{"ReadFile(" + c.Path + ")"});
    }
    struct TIntCase {
        TJsValue Arg;
        int32_t Expected;
    };
    // Numbers wrap modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, while 2147483648 is 2^31 and
    // gives the lowest int32_t. That one is written as -2147483647 - 1 because 2147483648 does not
    // fit an int literal. Text is trimmed and may be hexadecimal or have an exponent; text that is
    // no number, NaN and null give 0.
    for (const auto& c : std::vector<TIntCase>{{T(u" 42 "), 42},
                                               {T(u"0x10"), 16},
                                               {T(u"abc"), 0},
                                               {N(4294967297.0), 1},
                                               {N(NAN), 0},
                                               {TJsValue::Null(), 0},
                                               {TJsValue::Boolean(true), 1},
                                               {N(2147483648.0), -2147483647 - 1},
                                               {T(u""), 0},
                                               {T(u"1e3"), 1000}})
        EXPECT_EQ(c.Arg.ToInt32(), c.Expected) << utf::Utf16ToUtf8(c.Arg.ToText());
}

// An exception from the host must not escape ExecuteFunction. It turns into an error value that
// carries the exception's message unchanged.
TEST_F(BrowserJsTest, HostErrorsComeBackAsErrorValuesAndLaterCallsWork) {
    Host.Throw = true;
    const TJsValue failed = Call(u"appWriteFile", {T(u"/no/such/x.txt"), T(u"x")});
    // Stops the test here if no error came back, since the text below only means something for an
    // error value.
    ASSERT_TRUE(failed.IsError());
    EXPECT_EQ(failed.TextValue(), u"Cannot create file \"x\". No such file or directory");
    Host.Throw = false;
    EXPECT_EQ(Call(u"appReadFile", {T(u"a")}), T(u"answer"));
    // A false flag reaches the script as the number 0, which is distinct from the undefined result
    // of a call that did not run.
    Host.FlagAnswer = false;
    EXPECT_EQ(Call(u"appFileExists", {T(u"a")}), N(0));
}

// Covers functions answered without any host operation; the check of Host.Log at the end holds for
// all calls above it.
TEST_F(BrowserJsTest, FunctionsOutsideTheHost) {
    EXPECT_EQ(Call(u"SayHello"), T(u"Hello!"));
    EXPECT_EQ(Call(u"SayHello", {T(u"Ann")}), T(u"Hello Ann!"));
    // Only a single argument is used as a name. With two, the greeting is the same as with none.
    EXPECT_EQ(Call(u"SayHello", {T(u"a"), T(u"b")}), T(u"Hello!"));
    EXPECT_EQ(Call(u"SayHello", {N(7)}), T(u"Hello 7!"));

    // Sets static state, not a member of the fixture, so it outlasts this call. The first entry is
    // the program itself and is not counted, which leaves 2 parameters.
    shared::TSysUtils::SetCommandLine({"prog", "a b", "c"});
    EXPECT_EQ(Call(u"appParamCount"), T(u"2"));
    EXPECT_EQ(Call(u"appParamStr", {N(1)}), T(u"a b"));
    EXPECT_EQ(Call(u"appParamStr", {N(2)}), T(u"c"));
    // One past the last parameter gives undefined, whereas -1 gives empty text, so a script can
    // tell the two apart.
    EXPECT_EQ(Call(u"appParamStr", {N(3)}), TJsValue());
    EXPECT_EQ(Call(u"appParamStr", {N(-1)}), T(u""));
    EXPECT_EQ(Call(u"appParamStr", {N(65537)}), T(u"a b"));  // read as 16 bits
    // Index 0 is compared with the executable's path and not with the "prog" entry set above.
    EXPECT_EQ(Call(u"appParamStr", {N(0)}), T(utf::Utf8ToUtf16(shared::TSysUtils::GetExePath())));
    // Also leaves the static command line without parameters once this test is over.
    shared::TSysUtils::SetCommandLine({"prog"});
    EXPECT_EQ(Call(u"appParamCount"), T(u"0"));

    // Keeps everything up to and including the last slash, so "a//b.txt" gives "a//" with both
    // slashes. Without a slash, and for empty text, the result is "/".
    for (auto [in, out] : std::vector<std::pair<std::u16string, std::u16string>>{{u"/a/b.txt", u"/a/"},
                                                                                 {u"/b.txt", u"/"},
                                                                                 {u"/a/", u"/a/"},
                                                                                 {u"b.txt", u"/"},
                                                                                 {u"a/b.txt", u"a/"},
                                                                                 {u"a//b.txt", u"a//"},
                                                                                 {u"", u"/"}})
        EXPECT_EQ(Call(u"appExtractFileDir", {T(in)}), T(out)) << utf::Utf16ToUtf8(in);

    // webFind ignores a surplus argument and still opens the dialog, unlike the functions that
    // check their count.
    EXPECT_EQ(Call(u"webFind", {N(1)}), TJsValue());
    EXPECT_EQ(Call(u"webPreview"), TJsValue());
    EXPECT_EQ(Browser.Log, (std::vector<std::string>{"find", "preview"}));
    // ID 0 belongs to no row, and ID 1 is webFind, which needs the browser that is null here. Both
    // must return undefined without touching the null pointer.
    EXPECT_EQ(TBrowserJs(&Host).ExecuteFunction(nullptr, 0, {}), TJsValue());
    EXPECT_EQ(TBrowserJs(&Host).ExecuteFunction(nullptr, 1, {}), TJsValue());
    EXPECT_TRUE(Host.Log.empty());
}

TEST_F(BrowserJsTest, DesktopAndWindowFunctionsGoToTheHostGiven) {
    EXPECT_EQ(Call(u"appStopWav"), TJsValue());
    EXPECT_EQ(Call(u"appShellExec", {T(u"/bin/prog")}), TJsValue());
    EXPECT_EQ(Call(u"appShellExec", {T(u"/bin/prog"), T(u"-x y")}), TJsValue());
    EXPECT_EQ(Call(u"appShellExec", {T(u"a"), T(u"b"), T(u"c")}), TJsValue());  // wrong count: not run
    EXPECT_EQ(Call(u"appMinimize"), TJsValue());
    EXPECT_EQ(Call(u"appRestore"), TJsValue());
    // Three lines are missing on purpose or easy to misread: the call with three arguments leaves
    // none, and the call with a path alone passes empty arguments, hence the trailing comma.
    EXPECT_EQ(Host.Log, (std::vector<std::string>{"StopWav", "ShellExec(/bin/prog,)", "ShellExec(/bin/prog,-x y)",
                                                  "Minimize", "Restore"}));
}

TEST_F(BrowserJsTest, WithoutAHostNothingRuns) {
    // Host itself still exists and records, so its empty log below shows that nothing fell back to
    // it.
    HostGiven = nullptr;
    TFakeDialogs dialogs;
    // Connected to the Host that is not handed over. A dialog function that reached it anyway
    // would leave an entry in Shown.
    Host.FileDialogs = &dialogs;
    // appIsRuntime accepts a surplus argument and answers 1 when a host is present, so its
    // undefined result here comes from the missing host and not from the count.
    for (std::u16string_view name : {u"appReadFile", u"appIsRuntime", u"appStopWav", u"appShellExec", u"appMinimize",
                                     u"appFileOpenDialog", u"appDirOpenDialog"})
        EXPECT_EQ(Call(name, {T(u"a")}), TJsValue()) << utf::Utf16ToUtf8(name);
    EXPECT_TRUE(Host.Log.empty());
    EXPECT_TRUE(dialogs.Shown.empty());
    // The functions that need no host still answer.
    EXPECT_EQ(Call(u"appExtractFileDir", {T(u"/a/b.txt")}), T(u"/a/"));
}

// Six calls show six dialogs. The return values are checked first, then what each dialog was asked
// to show, by its position in Shown.
TEST_F(BrowserJsTest, DialogsTakeTheirFilterAndDefaultExtensionByCount) {
    TFakeDialogs dialogs;
    Host.FileDialogs = &dialogs;
    // One answer per dialog, in the order of the calls below; nullopt stands for a cancelled
    // dialog. Adding a call means adding its answer at the same position.
    dialogs.Answers = {std::string("/home/u/a.txt"), std::nullopt,
                       std::string("/home/u/notes"), std::string("/home/u/x.md"),
                       std::string("/home/u/dir"),   std::string("/")};
    // Entries are split at commas and trimmed around both parts. "Bad" has no bar and "a|b|c" has
    // two, so both are dropped, while the semicolon in the image patterns stays as it is.
    EXPECT_EQ(Call(u"appFileOpenDialog", {T(u"Text files|*.txt, All files | *.* ,Bad,a|b|c,Images|*.png;*.jpg")}),
              T(u"/home/u/a.txt"));
    EXPECT_EQ(Call(u"appFileOpenDialog", {T(u"Text|*.txt"), T(u"ignored")}), TJsValue());  // cancelled
    // The chosen name has no extension and gets the default one, giving notes.txt. The next call
    // keeps x.md as chosen.
    EXPECT_EQ(Call(u"appFileSaveDialog", {T(u"Text|*.txt"), T(u"txt")}), T(u"/home/u/notes.txt"));
    EXPECT_EQ(Call(u"appFileSaveDialog", {T(u"Text|*.txt"), T(u"txt")}), T(u"/home/u/x.md"));
    // A folder comes back with a closing slash, added to "/home/u/dir" but not doubled for "/".
    EXPECT_EQ(Call(u"appDirOpenDialog", {T(u"ignored")}), T(u"/home/u/dir/"));
    EXPECT_EQ(Call(u"appDirOpenDialog"), T(u"/"));
    // Must stop the test on a mismatch, because the lines below index into Shown.
    ASSERT_EQ(dialogs.Shown.size(), 6u);
    EXPECT_EQ(
        dialogs.Shown[0].second.FileTypes,
        (std::vector<platform::TFileType>{{"Text files", "*.txt"}, {"All files", "*.*"}, {"Images", "*.png;*.jpg"}}));
    // The second call had two arguments, and an open dialog takes its filter only when there is
    // exactly one, so no file types were set even though a valid filter was given.
    EXPECT_TRUE(dialogs.Shown[1].second.FileTypes.empty());
    EXPECT_EQ(dialogs.Shown[2].first, "save");
    EXPECT_EQ(dialogs.Shown[2].second.DefaultExt, "txt");
    EXPECT_EQ(dialogs.Shown[4].first, "folder");
}

TEST(DialogRules, DefaultExtensionOnlyForNamesWithoutOne) {
    using platform::ApplyDefaultExtension;
    // Only a dot inside the file name counts, and not at its start or end: the dot in the folder
    // "d.v2" is ignored, ".bashrc" still gets ".txt", and "notes." becomes "notes.txt" without a
    // second dot. An empty default leaves the path alone.
    EXPECT_EQ(ApplyDefaultExtension("/d/notes", "txt"), "/d/notes.txt");
    EXPECT_EQ(ApplyDefaultExtension("/d/notes.md", "txt"), "/d/notes.md");
    EXPECT_EQ(ApplyDefaultExtension("/d.v2/notes", "txt"), "/d.v2/notes.txt");
    EXPECT_EQ(ApplyDefaultExtension("/d/.bashrc", "txt"), "/d/.bashrc.txt");
    EXPECT_EQ(ApplyDefaultExtension("/d/notes", ""), "/d/notes");
    EXPECT_EQ(ApplyDefaultExtension("/d/notes.", "txt"), "/d/notes.txt");
    EXPECT_EQ(platform::ParseFilterText(u""), std::vector<platform::TFileType>{});
}

}  // namespace
}  // namespace pagelark::test
