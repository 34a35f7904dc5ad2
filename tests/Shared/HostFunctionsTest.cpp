// Programs, registry, sound, opening files and zoom through ExecuteFunction.
#include <gtest/gtest.h>
#include <glib.h>

#include "BridgeFixture.h"
#include "Platform/RegistryStore.h"

namespace pagelark::test {
namespace {

using HostFunctions = BridgeTest;

// The result is 1 or 0, so a page cannot tell a program that failed from one that was never found:
// exit code 3 and a missing file both give 0.
TEST_F(HostFunctions, ExecAndWaitGivesOneOnlyForExitCodeZero) {
    WriteBytes(App + "ok.sh", "#!/bin/sh\nexit 0\n", 0755);
    WriteBytes(App + "three.sh", "#!/bin/sh\nexit 3\n", 0755);
    // This script lies in the current folder while the others lie beside the executable, so both
    // places are searched.
    WriteBytes(Cwd + "plain.sh", "exit 0\n", 0644);  // not executable: run by /bin/sh
    EXPECT_EQ(Call(u"appExecAndWait", {T(u"ok.sh")}), N(1));
    // The optional second argument is accepted and leaves the result unchanged.
    EXPECT_EQ(Call(u"appExecAndWait", {T(u"/ok.sh"), TJsValue::Boolean(true)}), N(1));
    EXPECT_EQ(Call(u"appExecAndWait", {T(u"three.sh")}), N(0));
    EXPECT_EQ(Call(u"appExecAndWait", {T(u"plain.sh")}), N(1));
    EXPECT_EQ(Call(u"appExecAndWait", {T(u"missing.sh")}), N(0));
    EXPECT_EQ(Call(u"appExecAndWait", {T(u"ok.sh --flag")}), N(0));  // no arguments: that names no file
}

TEST_F(HostFunctions, GetCmdOutputCollectsBothStreamsInOrderAndHonoursTheWorkingFolder) {
    // The doubled backslashes leave the octal escapes to the script's printf: 303 251 is the UTF-8
    // form of é, and 342 202 254 that of the euro sign. Writing in turns to both streams makes any
    // reordering visible, and exit code 4 shows that a failing program still delivers its output.
    WriteBytes(App + "both.sh",
               "#!/bin/sh\necho out1\necho err1 >&2\nprintf 'caf\\303\\251 '\nprintf '\\342\\202\\254' >&2\n"
               "echo; pwd\nexit 4\n",
               0755);
    const std::string work = Tmp.Path + "/work";
    mkdir(work.c_str(), 0755);
    // The third argument sets the folder that pwd reports; the program itself is still found
    // beside the executable.
    EXPECT_EQ(Call(u"appGetCmdOutput", {T(u"both.sh"), N(1), T(utf::Utf8ToUtf16(work))}),
              T(u"out1\nerr1\ncaf\u00E9 \u20AC\n" + utf::Utf8ToUtf16(work) + u"\n"));
    // With one or two arguments the command runs in the current folder.
    char buf[4096];
    // The expected text comes from getcwd because the script prints the folder it inherits from
    // this process.
    const std::u16string cwd = utf::Utf8ToUtf16(getcwd(buf, sizeof buf));
    EXPECT_EQ(Call(u"appGetCmdOutput", {T(u"both.sh")}), T(u"out1\nerr1\ncaf\u00E9 \u20AC\n" + cwd + u"\n"));
    EXPECT_EQ(Call(u"appGetCmdOutput", {T(u"missing.sh")}), T(u""));
}

TEST_F(HostFunctions, ProgramPathsAreNeverInterpretedByAShell) {
    // The name holds a space, a semicolon, a command substitution and both kinds of quote. If a
    // shell ever parsed it, one of the touch commands could leave a file behind.
    const std::string odd = "a b;touch pwned$(touch pwned2)'\".sh";
    WriteBytes(App + odd, "#!/bin/sh\necho \"$0\"\n", 0755);
    const TJsValue r = Call(u"appGetCmdOutput", {T(utf::Utf8ToUtf16(odd))});
    // $0 is the path the script was started with, so the full odd name coming back proves it
    // travelled as one piece.
    EXPECT_EQ(r, T(utf::Utf8ToUtf16(App + odd + "\n")));
    EXPECT_FALSE(Exists(Cwd + "pwned"));
    EXPECT_FALSE(Exists(Cwd + "pwned2"));
    // A leading "-" is not taken for an option of /bin/sh.
    WriteBytes(Cwd + "-x.sh", "echo dash\n", 0644);
    // The file is not executable and therefore goes through /bin/sh, where a bare "-x.sh" would be
    // read as options.
    EXPECT_EQ(Call(u"appGetCmdOutput", {T(u"-x.sh")}), T(u"dash\n"));
}

TEST_F(HostFunctions, WaitingForAProgramKeepsTheMainContextRunning) {
    WriteBytes(App + "slow.sh", "#!/bin/sh\nsleep 0.3\n", 0755);
    int ticks = 0;
    // The timer can fire only while the main context is being run, so the ticks show that the call
    // dispatches events as it waits.
    const guint id = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    EXPECT_EQ(Call(u"appExecAndWait", {T(u"slow.sh")}), N(1));
    // The source holds a pointer to the local ticks and must be removed before the test returns.
    g_source_remove(id);
    // At 20 ms a tick, 0.3 s allows about 15; asking for 5 leaves room for a busy machine.
    EXPECT_GE(ticks, 5);
}

TEST_F(HostFunctions, OutputIsCollectedUntilEveryHolderOfThePipeHasEnded) {
    // The script ends right after "early", but its background subshell inherits the pipe and
    // writes 0.2 s later. Collecting must run to the end of the pipe, not to the exit of the
    // program, or "late" is lost.
    WriteBytes(App + "bg.sh", "#!/bin/sh\n(sleep 0.2; echo late) &\necho early\n", 0755);
    EXPECT_EQ(Call(u"appGetCmdOutput", {T(u"bg.sh")}), T(u"early\nlate\n"));
}

TEST_F(HostFunctions, RegistryRoundTrip) {
    EXPECT_EQ(Call(u"appWriteReg", {T(u"Software\\Demo"), T(u"Name"), T(u"x\u00E9")}), N(1));
    // Key paths and value names are matched without regard to case.
    EXPECT_EQ(Call(u"appReadReg", {T(u"software\\DEMO"), T(u"NAME")}), T(u"x\u00E9"));
    EXPECT_EQ(Call(u"appWriteReg", {T(u"Software\\Demo\\Sub"), T(u"N2"), T(u"y")}), N(1));
    EXPECT_EQ(Call(u"appReadReg", {T(u"Software\\Demo"), T(u"Missing")}), T(u""));
    // A missing key reads the same as a missing value: empty text, no error.
    EXPECT_EQ(Call(u"appReadReg", {T(u"Software\\Nothing"), T(u"Name")}), T(u""));
    EXPECT_EQ(Call(u"appRemoveReg", {T(u"Software\\Demo"), T(u"Name")}), N(1));
    // The value is already gone; removal reports 1 only when something was removed.
    EXPECT_EQ(Call(u"appRemoveReg", {T(u"Software\\Demo"), T(u"Name")}), N(0));
    EXPECT_EQ(Call(u"appRemoveReg", {T(u"Software\\Nothing"), T(u"Name")}), N(0));
    // A blank value name removes the whole key with its subkeys.
    EXPECT_EQ(Call(u"appRemoveReg", {T(u"Software\\Demo"), T(u" \t")}), N(1));
    // This value lived in the subkey, so its absence shows that the whole branch went.
    EXPECT_EQ(Call(u"appReadReg", {T(u"Software\\Demo\\Sub"), T(u"N2")}), T(u""));
    EXPECT_EQ(Call(u"appRemoveReg", {T(u"Software\\Demo"), T(u"")}), N(0));
    // The doubled separator leaves an empty key name in the path, which is refused with 0.
    EXPECT_EQ(Call(u"appWriteReg", {T(u"Software\\\\Bad"), T(u"N"), T(u"v")}), N(0));  // not a key
    // The store really is the file named in the services.
    platform::TRegistryStore store(Services.RegistryPath);
    // Removing Software\Demo leaves its parent in place.
    EXPECT_TRUE(store.KeyExists("SOFTWARE"));
    EXPECT_FALSE(store.KeyExists("Software\\Demo"));
}

TEST_F(HostFunctions, RegistryValuesOfOtherTypesAreErrors) {
    {
        // The inner block closes this store before the calls below read the same file.
        platform::TRegistryStore store(Services.RegistryPath);
        store.WriteValue("Software\\T", "Count", platform::TRegValue::DWord(5));
        // The length of 11 counts 6 for %HOME%, 1 for the zero byte and 4 for "tail"; without it
        // the string would end at the zero byte.
        store.WriteValue("Software\\T", "Path", platform::TRegValue::ExpandString(std::string("%HOME%\0tail", 11)));
        store.WriteValue("Software\\T", "Empty", platform::TRegValue::Binary(""));
    }
    const TJsValue r = Call(u"appReadReg", {T(u"Software\\T"), T(u"Count")});
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.TextValue(), u"Invalid data type for 'Count'");
    // The text stops at the first zero byte, and the variable is handed over unexpanded.
    EXPECT_EQ(Call(u"appReadReg", {T(u"Software\\T"), T(u"Path")}), T(u"%HOME%"));
    // Empty binary data reads as empty text, while the number above is an error.
    EXPECT_EQ(Call(u"appReadReg", {T(u"Software\\T"), T(u"Empty")}), T(u""));
}

// Every call fails as for a key that cannot be opened; why is said once on standard error.
TEST_F(HostFunctions, RegistryThatCannotBeOpenedGivesZeroAndEmptyText) {
    // The three paths fail in different ways: a parent that is a plain file, a file that is no
    // database, and a folder in the place of the file.
    WriteBytes(Tmp.Path + "/notadir", "x");
    WriteBytes(Tmp.Path + "/garbage.sqlite3", std::string(4096, 'g'));
    mkdir((Tmp.Path + "/folder.sqlite3").c_str(), 0700);
    for (const std::string& path :
         {Tmp.Path + "/notadir/registry.sqlite3", Tmp.Path + "/garbage.sqlite3", Tmp.Path + "/folder.sqlite3"}) {
        SCOPED_TRACE(path);
        Services.RegistryPath = path;
        // The host is made anew for each path, so each one gets its own first failure to report.
        MakeHost();
        testing::internal::CaptureStderr();
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(Call(u"appWriteReg", {T(u"K"), T(u"N"), T(u"V")}), N(0));
            EXPECT_EQ(Call(u"appReadReg", {T(u"K"), T(u"N")}), T(u""));
            EXPECT_EQ(Call(u"appRemoveReg", {T(u"K"), T(u"")}), N(0));
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(path), std::string::npos) << said;
        // The first and the last occurrence being the same means the path was printed once over
        // all six calls.
        EXPECT_EQ(said.find(path), said.rfind(path)) << said;
    }
}

TEST_F(HostFunctions, OpenFileUsesTheDiskThenATemporaryCopyOfTheArchiveEntry) {
    WriteBytes(App + "local.pdf", "L");
    mkdir((Cwd + "folder").c_str(), 0755);
    Archive.Entries["site/docs/manual.pdf"] = "PDF";
    Archive.Entries["site/dir.v2/readme"] = "R";
    Call(u"appOpenFile", {T(u"local.pdf")});
    Call(u"appOpenFile", {T(u"folder")});
    EXPECT_EQ(Call(u"appOpenFile", {T(u"/docs/manual.pdf")}), TJsValue());
    Call(u"appOpenFile", {T(u"docs/manual.pdf")});
    EXPECT_EQ(Call(u"appOpenFile", {T(u"dir.v2/readme")}), TJsValue());
    Call(u"appOpenFile", {T(u"missing.pdf")});
    // Six calls were made; missing.pdf is neither on disk nor in the archive and never reaches the
    // shell.
    ASSERT_EQ(Shell.Calls.size(), 5u);
    EXPECT_EQ(Shell.Calls[0].Path, App + "local.pdf");
    // An item found from the current folder is passed on as given, while one found beside the
    // executable gets its full path.
    EXPECT_EQ(Shell.Calls[1].Path, "folder");
    // Each call makes a fresh copy, named with ten letters and the entry's extension.
    for (int i : {2, 3}) {
        const std::string& copy = Shell.Calls[i].Path;
        EXPECT_EQ(copy.rfind(TempFolder, 0), 0u) << copy;
        // Ten letters plus the four characters of ".pdf" make 14.
        EXPECT_EQ(copy.size(), TempFolder.size() + 14) << copy;
        EXPECT_EQ(copy.substr(copy.size() - 4), ".pdf");
        EXPECT_EQ(Shell.Calls[i].Contents, "PDF");
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        // The copy is readable and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_NE(Shell.Calls[2].Path, Shell.Calls[3].Path);
    // The dot in "dir.v2" belongs to the folder and must not be taken for the start of an
    // extension.
    EXPECT_EQ(Shell.Calls[4].Path.size(), TempFolder.size() + 10);  // no extension, no folder in the name
    // Files opened straight from the disk are not registered, only the three copies, in the order
    // they were made.
    EXPECT_EQ(Registered, (std::vector<std::string>{Shell.Calls[2].Path, Shell.Calls[3].Path, Shell.Calls[4].Path}));
}

TEST_F(HostFunctions, EntriesAboveTheBoundOfWholeExtractionFailReadsAndStillCopy) {
    Archive.Entries["site/big.txt"] = std::string(100, 'b');
    Archive.Entries["site/small.txt"] = "s";
    // The bound of 10 lies between the two entries, of 1 and 100 bytes, so only the larger one is
    // refused.
    Archive.MaxExtractSize = 10;
    EXPECT_EQ(Call(u"appReadFile", {T(u"small.txt")}), T(u"s"));
    const TJsValue read = Call(u"appReadFile", {T(u"big.txt")});
    ASSERT_TRUE(read.IsError());  // never an empty text that looks like the entry
    EXPECT_NE(read.TextValue().find(u"larger than the allowed size of 10 bytes"), std::u16string::npos)
        << utf::Utf16ToUtf8(read.TextValue());
    // A copy is read in pieces, so the bound does not stop it.
    Call(u"appOpenFile", {T(u"big.txt")});
    ASSERT_EQ(Shell.Calls.size(), 1u);
    EXPECT_EQ(Shell.Calls[0].Contents, std::string(100, 'b'));
}

TEST_F(HostFunctions, OpenFileWithPassesTheFileAsOneArgument) {
    WriteBytes(App + "viewer", "#!/bin/sh\n", 0755);
    WriteBytes(App + "my doc.txt", "d");
    EXPECT_EQ(Call(u"appOpenFileWith", {T(u"viewer"), T(u"my doc.txt")}), TJsValue());
    ASSERT_EQ(Shell.Calls.size(), 1u);
    EXPECT_EQ(Shell.Calls[0].Verb, "exec");
    EXPECT_EQ(Shell.Calls[0].Path, App + "viewer");
    // The quotes keep the space in "my doc.txt" from splitting the argument.
    EXPECT_EQ(Shell.Calls[0].Args, "'" + App + "my doc.txt'");
    EXPECT_TRUE(Registered.empty());

    // Both only in the archive: the copy of the viewer gets the copy of the document.
    Shell.Calls.clear();
    Archive.Entries["site/tools/view.exe"] = "VIEWER";
    Archive.Entries["site/doc.txt"] = "DOC";
    Call(u"appOpenFileWith", {T(u"tools/view.exe"), T(u"doc.txt")});
    ASSERT_EQ(Shell.Calls.size(), 1u);
    EXPECT_EQ(Shell.Calls[0].Contents, "VIEWER");
    ASSERT_EQ(Registered.size(), 2u);
    // The document is copied first and the viewer second, which fixes their places in Registered.
    EXPECT_EQ(Shell.Calls[0].Path, Registered[1]);
    EXPECT_EQ(Shell.Calls[0].Args, "'" + Registered[0] + "'");
    EXPECT_EQ(ReadBytes(Registered[0]), "DOC");
    struct stat st;
    ASSERT_EQ(stat(Registered[1].c_str(), &st), 0);
    // The copied program needs the execute bit, unlike a copied document, which gets 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A document only on disk is not handed to a program from the archive.
    Shell.Calls.clear();
    Call(u"appOpenFileWith", {T(u"tools/view.exe"), T(u"my doc.txt")});
    ASSERT_EQ(Shell.Calls.size(), 1u);
    // The program still starts, only without an argument, though "my doc.txt" lies beside the
    // executable.
    EXPECT_EQ(Shell.Calls[0].Args, "");
}

TEST_F(HostFunctions, PlayWavTakesTheFileAsGivenOrTheArchiveEntry) {
    WriteBytes(Cwd + "a.wav", "RIFF-A");
    // The contents differ from the archive's b.wav, so the bytes played reveal which of the two
    // was chosen.
    WriteBytes(App + "b.wav", "RIFF-B-beside");
    Archive.Entries["site/b.wav"] = "RIFF-B";
    Call(u"appPlayWav", {T(u"a.wav")});
    Call(u"appPlayWav", {T(u"b.wav"), TJsValue::Boolean(true)});  // the executable's folder is not tried
    Call(u"appPlayWav", {T(u"missing.wav")});
    // The optional second argument is passed on to the player and counts as false when left out;
    // the missing file plays nothing.
    EXPECT_EQ(Sound.Played, (std::vector<std::pair<std::string, bool>>{{"RIFF-A", false}, {"RIFF-B", true}}));
    EXPECT_EQ(Sound.Stops, 2);

    // An error while taking the sound from the archive is shown, not thrown.
    Archive.Open = false;
    // The failure reaches the user as a message, and the page gets the same result as after a
    // normal call.
    EXPECT_EQ(Call(u"appPlayWav", {T(u"b.wav")}), TJsValue());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], u"File \"b.wav\" can't be read. Error message: Archive does not exist - Filename is blank.");
}

TEST_F(HostFunctions, ZoomRemembersTheLastRequestedLevel) {
    // The level is reported as text and starts at 100 before any request.
    EXPECT_EQ(Call(u"appGetZoomLevel"), T(u"100"));
    Call(u"appSetZoomLevel", {N(100)});
    Call(u"appSetZoomLevel", {N(5000)});
    Call(u"appSetZoomLevel", {N(5000)});
    EXPECT_EQ(Call(u"appGetZoomLevel"), T(u"5000"));
    Call(u"appSetZoomLevel", {N(-5)});
    EXPECT_EQ(Call(u"appGetZoomLevel"), T(u"-5"));
    // Five requests or fewer may reach the view: setting the level it already has, 100 at the
    // start or 5000 again, is not passed on. Values are not clamped, so 5000 and -5 go through
    // unchanged.
    EXPECT_EQ(Zooms, (std::vector<int32_t>{5000, -5}));
}

TEST_F(HostFunctions, IdentityFunctions) {
    EXPECT_EQ(Call(u"appIsRuntime"), N(1));
    const TJsValue user = Call(u"appUserName");
    ASSERT_TRUE(user.IsText());
    EXPECT_FALSE(user.TextValue().empty());
    char host[256] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
    // cut short.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(Call(u"appComputerName"), T(utf::Utf8ToUtf16(host)));
}

}  // namespace
}  // namespace pagelark::test
