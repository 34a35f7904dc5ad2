// System utilities, the desktop shell and process start.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <signal.h>

#include <clocale>
#include <filesystem>
#include <thread>

#include "PlatformFixture.h"
#include "Platform/Processes.h"
#include "Shared/StrUtils.h"
#include "Shared/SysUtils.h"
#include "Shared/Utf.h"

namespace pagelark::test {
namespace {

using shared::TSysUtils;
namespace fs = std::filesystem;

// The script prints each argument it gets in brackets, which makes word boundaries visible. Quotes
// and backslashes are honoured but nothing is expanded: "$(touch x) ;rm" arrives as three plain
// words. The space in the program's own name shows that only the argument text is split.
TEST(ShellExec, SplitsArgumentsLikeAShellAndRunsTheProgramDirectly) {
    TTempDir tmp;
    const std::string out = tmp.Path + "/args.txt";
    const std::string prog = tmp.Path + "/show args";
    WriteBytes(prog, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n", 0755);
    // The output path travels through the environment, since the argument list is what is being
    // tested.
    setenv("OUT", out.c_str(), 1);
    struct TCase {
        std::string Args, Seen;
    };
    for (const auto& c : std::vector<TCase>{{"a b", "[a][b]"},
                                            {"'a b' \"c d\" e\\ f", "[a b][c d][e f]"},
                                            {"$(touch x) ;rm", "[$(touch][x)][;rm]"},
                                            {"", ""},
                                            {"   ", ""}}) {
        // The last two cases both expect an empty file, so one left by the earlier case would pass
        // for the later one's output.
        unlink(out.c_str());
        ASSERT_TRUE(TSysUtils::ShellExec(prog, c.Args)) << c.Args;
        // The shell creates the file before the loop writes to it, so the wait compares content as
        // well as existence. A timeout is not checked here because the next comparison prints what
        // was actually written.
        WaitFor([&] { return access(out.c_str(), F_OK) == 0 && ReadBytes(out) == c.Seen; });
        EXPECT_EQ(ReadBytes(out), c.Seen) << c.Args;
    }
    // The program itself has just run, so only the argument text can make this fail.
    EXPECT_FALSE(TSysUtils::ShellExec(prog, "'unclosed"));
    EXPECT_FALSE(TSysUtils::ShellExec("", ""));
    unsetenv("OUT");
}

TEST(ShellOpen, RunsAnExecutableFileWithoutArguments) {
    TTempDir tmp;
    const std::string out = tmp.Path + "/ran";
    WriteBytes(tmp.Path + "/prog", "#!/bin/sh\necho \"$#\" > \"" + out + "\"\n", 0755);
    ASSERT_TRUE(TSysUtils::ShellOpen(tmp.Path + "/prog"));
    // "$#" is the argument count. Waiting for the text and not just the file avoids reading it
    // between its creation and the echo.
    ASSERT_TRUE(WaitFor([&] { return ReadBytes(out) == "0\n"; }));
}

TEST(Processes, ExitCodesSignalsAndStartFailures) {
    TTempDir tmp;
    WriteBytes(tmp.Path + "/kill.sh", "#!/bin/sh\nkill -9 $$\n", 0755);
    // The script kills its own shell, so the run counts as started but has no normal exit to
    // report.
    const auto killed = platform::RunAndWait(platform::ProgramArgv(tmp.Path + "/kill.sh"), {}, false);
    EXPECT_TRUE(killed.Started);
    EXPECT_FALSE(killed.Exited);
    EXPECT_FALSE(TSysUtils::ExecAndWait(tmp.Path + "/kill.sh", 1));
    EXPECT_FALSE(platform::RunAndWait({tmp.Path + "/missing"}, {}, true).Started);
    EXPECT_FALSE(TSysUtils::ExecAndWait(tmp.Path + "/missing", 0));
    // Neither the program nor the working folder exists. A failed start gives empty text and no
    // exception, unlike the output overflow tested further down.
    EXPECT_EQ(TSysUtils::GetDosOutput(tmp.Path + "/x", tmp.Path + "/no/such/folder", 1), u"");
    // Relative paths are taken against the current folder, not the working folder.
    WriteBytes(tmp.Path + "/rel.sh", "echo rel\n");
    // A bare name is passed in, and the two resulting entries are the interpreter and an absolute
    // path to the script.
    const auto argv = platform::ProgramArgv("rel.sh");
    EXPECT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "/bin/sh");
    EXPECT_EQ(argv[1].front(), '/');
}

TEST(Processes, BinaryOutputIsKeptWhole) {
    TTempDir tmp;
    // A zero byte and a character split across any chunking survive.
    WriteBytes(tmp.Path + "/bin.sh",
               "#!/bin/sh\nprintf 'a\\000b'\nhead -c 100000 /dev/zero | tr '\\000' 'x'\nprintf '\\303\\251'\n", 0755);
    const std::u16string out = TSysUtils::GetDosOutput(tmp.Path + "/bin.sh", {}, 0);
    // "a", zero and "b" make 3 units, then come 100000 letters, and the last two bytes decode to
    // one unit. The total exceeds the usual 64 KiB pipe buffer on Linux, so the output has to be
    // read while the program still runs.
    ASSERT_EQ(out.size(), 3u + 100000u + 1u);
    EXPECT_EQ(out.substr(0, 3), std::u16string(u"a\0b", 3));
    EXPECT_EQ(out.back(), u'\u00E9');
}

// A program that records its pid and then runs until it is ended.
std::string Sleeper(const TTempDir& tmp) {
    const std::string prog = tmp.Path + "/sleeper.sh";
    // The exec makes sleep take over the shell's pid, so the recorded pid is that of the process
    // which must end. Without it, killing the shell could leave sleep running.
    WriteBytes(prog, "#!/bin/sh\necho $$ > \"" + tmp.Path + "/pid\"\nexec sleep 300\n", 0755);
    return prog;
}

// Signal 0 delivers nothing and only probes the pid. An ended child that nobody has waited for
// still exists, so true also means it was reaped. The text must start with a number, or stol
// throws.
bool ProcessGone(const std::string& pidText) {
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(Processes, AnInterruptEndsTheProgramWaitedForAndEveryLaterWait) {
    TTempDir tmp;
    const std::string prog = Sleeper(tmp);
    for (const bool collect : {false, true}) {
        unlink((tmp.Path + "/pid").c_str());
        // A raised interrupt stays raised, so each pass needs a new one; a shared one would keep
        // the second pass from starting its program.
        platform::TWaitInterrupt interrupt;
        platform::TRunOptions options;
        options.CollectOutput = collect;
        options.Interrupt = &interrupt;
        // Raised from another thread, as a signal handler on the main loop would.
        std::thread raiser([&] {
            // More than one byte means a digit and the newline are there, so the program is surely
            // running when the interrupt is raised.
            WaitFor([&] { return ReadBytes(tmp.Path + "/pid").size() > 1; });
            interrupt.Raise(SIGTERM);
        });
        const auto started = std::chrono::steady_clock::now();
        const auto r = platform::RunAndWait(platform::ProgramArgv(prog), options);
        // The thread uses the interrupt by reference and must finish before it goes out of scope;
        // destroying an unjoined thread would also terminate the test process.
        raiser.join();
        // The program sleeps for 300 seconds, so returning within 10 shows that it was ended
        // early.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_TRUE(r.Started);
        EXPECT_FALSE(r.Exited);
        EXPECT_EQ(r.InterruptedBy, SIGTERM);
        EXPECT_TRUE(ProcessGone(ReadBytes(tmp.Path + "/pid")));

        // With the old pid file gone, its absence after the second run proves that the program was
        // never started.
        unlink((tmp.Path + "/pid").c_str());
        const auto later = platform::RunAndWait(platform::ProgramArgv(prog), options);
        EXPECT_FALSE(later.Started);
        EXPECT_EQ(later.InterruptedBy, SIGTERM);
        EXPECT_FALSE(fs::exists(tmp.Path + "/pid"));
    }
}

TEST(Processes, ATerminationSignalInterruptsTheWaitThroughTheMainContext) {
    TTempDir tmp;
    const std::string prog = Sleeper(tmp);
    platform::TWaitInterrupt interrupt;
    // The watch must be in place before the thread sends SIGHUP, whose default action would end
    // the test process itself.
    interrupt.WatchTerminationSignals();
    std::thread signaller([&] {
        WaitFor([&] { return ReadBytes(tmp.Path + "/pid").size() > 1; });
        kill(getpid(), SIGHUP);
    });
    platform::TRunOptions options;
    options.Interrupt = &interrupt;
    const auto r = platform::RunAndWait(platform::ProgramArgv(prog), options);
    signaller.join();
    EXPECT_EQ(r.InterruptedBy, SIGHUP);
    EXPECT_TRUE(ProcessGone(ReadBytes(tmp.Path + "/pid")));
    // The interrupt is still raised from the first run, so both calls fail without sitting through
    // the 300 seconds.
    EXPECT_FALSE(TSysUtils::ExecAndWait(prog, 1, &interrupt));
    EXPECT_EQ(TSysUtils::GetDosOutput(prog, {}, 1, &interrupt), u"");
}

TEST(Processes, OutputBeyondTheLimitEndsTheProgram) {
    TTempDir tmp;
    const std::string prog = tmp.Path + "/flood.sh";
    WriteBytes(prog, "#!/bin/sh\necho $$ > \"" + tmp.Path + "/pid\"\nexec yes 0123456789abcdef\n", 0755);
    platform::TRunOptions options;
    options.CollectOutput = true;
    // This is 3145728 bytes. The program never stops writing by itself, so the limit is what ends
    // the run, and the output kept is cut to exactly this size.
    options.OutputLimit = 3 << 20;
    const auto r = platform::RunAndWait(platform::ProgramArgv(prog), options);
    EXPECT_TRUE(r.OutputLimitReached);
    EXPECT_FALSE(r.Exited);
    EXPECT_EQ(r.Output.size(), options.OutputLimit);
    // One line is 16 characters and a newline; it is the start of the output that is kept.
    EXPECT_EQ(r.Output.substr(0, 17), "0123456789abcdef\n");
    EXPECT_TRUE(ProcessGone(ReadBytes(tmp.Path + "/pid")));
    // Exactly at the limit is still whole.
    WriteBytes(prog, "#!/bin/sh\nhead -c 1024 /dev/zero\n", 0755);
    // Output as long as the limit is not an overflow: 1024 bytes against 1024 still end in a
    // normal exit.
    options.OutputLimit = 1024;
    const auto exact = platform::RunAndWait(platform::ProgramArgv(prog), options);
    EXPECT_FALSE(exact.OutputLimitReached);
    EXPECT_TRUE(exact.Exited);
    EXPECT_EQ(exact.Output.size(), 1024u);
}

TEST(Processes, RunawayOutputFailsGetDosOutputWithAMessage) {
    TTempDir tmp;
    const std::string prog = tmp.Path + "/flood.sh";
    WriteBytes(prog, "#!/bin/sh\nexec yes\n", 0755);
    try {
        TSysUtils::GetDosOutput(prog, {}, 0);
        // Reached only if the call returns; without this line the test would pass when nothing is
        // thrown.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("128 MiB"), std::string::npos) << e.what();
    }
}

TEST(Processes, TheChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
    TTempDir tmp;
    const std::string prog = tmp.Path + "/state.sh";
    WriteBytes(prog, "#!/bin/sh\ngrep -E '^(SigBlk|SigIgn)' /proc/self/status; ls /proc/self/fd | wc -l\n", 0755);
    // What the application may have set up: an ignored and a blocked signal, a leaked descriptor.
    signal(SIGPIPE, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // Blocked and ignored signals survive both fork and exec, so the child would inherit them
    // unless they are reset before the program starts.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    const auto r = platform::RunAndWait(platform::ProgramArgv(prog), {}, true);
    // The test's own state is put back before the checks, so a failed assertion cannot leave it
    // changed for later tests.
    close(leaked);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Signals 1..31 only: the C library keeps its own (32, 33) to itself. File descriptors: 0, 1,
    // 2 and the one ls lists its folder with.
    unsigned long long blocked = 0, ignored = 0;
    int fds = 0;
    ASSERT_EQ(std::sscanf(r.Output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n%d", &blocked, &ignored, &fds), 3)
        << r.Output;
    // Signal n is bit n-1 of the mask, so these 31 bits cover signals 1 to 31. On common Linux
    // machines a leaked SIGUSR1, number 10, would show as 0x200.
    EXPECT_EQ(blocked & 0x7FFFFFFF, 0u);
    EXPECT_EQ(ignored & 0x7FFFFFFF, 0u);
    EXPECT_EQ(fds, 4);
}

TEST(SysUtils, DeleteDirectoryRemovesTreesAndReportsMissingOnes) {
    TTempDir tmp;
    const std::string root = tmp.Path + "/t";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/a").c_str(), 0755);
    mkdir((root + "/a/b").c_str(), 0555);  // read-only folders are emptied too
    WriteBytes(root + "/a/b/f", "x");
    WriteBytes(tmp.Path + "/keep", "k");
    // The link points outside the tree: it must be removed itself and not followed, so "keep" has
    // to survive.
    symlink((tmp.Path + "/keep").c_str(), (root + "/a/link").c_str());
    EXPECT_TRUE(TSysUtils::DeleteDirectory(root));
    EXPECT_NE(access(root.c_str(), F_OK), 0);
    EXPECT_EQ(ReadBytes(tmp.Path + "/keep"), "k");
    EXPECT_FALSE(TSysUtils::DeleteDirectory(root));
    EXPECT_FALSE(TSysUtils::DeleteDirectory(""));
    EXPECT_FALSE(TSysUtils::DeleteDirectory("/"));
}

TEST(SysUtils, FoldersNamesAndSizes) {
    EXPECT_EQ(TSysUtils::GetTemporalDir().back(), '/');
    EXPECT_EQ(TSysUtils::GetUserDocumentsDirPath().back(), '/');
    EXPECT_EQ(TSysUtils::GetUserDesktopDirPath().back(), '/');
    EXPECT_EQ(TSysUtils::GetUserAppDataDirPath().back(), '/');
    EXPECT_FALSE(TSysUtils::GetUserFromWindows().empty());
    EXPECT_FALSE(TSysUtils::GetComputerNetName().empty());
    EXPECT_EQ(TSysUtils::GetExeFolder().back(), '/');
    // The folder ends in a slash, so the two parts join directly. The name is that of this test
    // binary and must change with it.
    EXPECT_EQ(TSysUtils::GetExeFolder() + "test_Platform", TSysUtils::GetExePath());
    EXPECT_EQ(TSysUtils::GetParentDirPath("/a/b"), "/a/");
    // A trailing slash does not count as a level of its own, and the root is its own parent.
    EXPECT_EQ(TSysUtils::GetParentDirPath("/a/b/"), "/a/");
    EXPECT_EQ(TSysUtils::GetParentDirPath("/"), "/");

    TTempDir tmp;
    const std::string big = tmp.Path + "/big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The size is 5 * 2^30, more than 32 bits can hold; a truncated result would read 1073741824.
    ASSERT_EQ(ftruncate(fd, 5368709120LL), 0);  // sparse
    close(fd);
    EXPECT_EQ(TSysUtils::GetSizeOfFile(big), 5368709120LL);
    EXPECT_EQ(TSysUtils::GetSizeOfFile(tmp.Path + "/missing"), -1);

    mkdir((tmp.Path + "/d2").c_str(), 0755);
    mkdir((tmp.Path + "/d1").c_str(), 0755);
    // The old entry must vanish: the list is replaced, not extended, leaving two folders and one
    // file. A missing folder empties it as well.
    std::vector<std::string> list{"stale"};
    TSysUtils::GetDirectoryFiles(tmp.Path, true, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.back(), big);  // folders first
    TSysUtils::GetDirectoryFiles(tmp.Path, false, list);
    EXPECT_EQ(list, std::vector<std::string>{big});
    TSysUtils::GetDirectoryFiles(tmp.Path + "/missing", true, list);
    EXPECT_TRUE(list.empty());
}

TEST(SysUtils, FormatByteSize) {
    std::setlocale(LC_NUMERIC, "C");
    struct TCase {
        int64_t Bytes;
        std::u16string Text;
    };
    // A unit is left only when its value exceeds 1024, so 1048576 is still "1024 KB" and one byte
    // more is "1 MB". At most two decimals are shown, without trailing zeros: 1234567 / 1048576 is
    // 1.177, giving "1.18 MB".
    for (const auto& c : std::vector<TCase>{{0, u"0 bytes"},
                                            {1024, u"1024 bytes"},
                                            {1536, u"1.5 KB"},
                                            {1048576, u"1024 KB"},
                                            {1048577, u"1 MB"},
                                            {5368709120LL, u"5 GB"},
                                            {1234567, u"1.18 MB"},
                                            {-5, u"-5 bytes"},
                                            {1152, u"1.13 KB"}})  // 1.125 rounds half away from zero
        EXPECT_EQ(TSysUtils::FormatByteSize(c.Bytes), c.Text) << c.Bytes;
    // The user's locale gives the separator here (TStrUtils keeps the system default ".").
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        // Both locales write a decimal comma. Where neither is installed, this part is skipped.
        EXPECT_EQ(TSysUtils::FormatByteSize(1152), u"1,13 KB");
        EXPECT_EQ(shared::TStrUtils::FormatByteSize(1152), u"1.13 KB");
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST(SysUtils, RemoveUtf8MarkFromFile) {
    TTempDir tmp;
    const std::string with = tmp.Path + "/with", without = tmp.Path + "/without", shortFile = tmp.Path + "/short";
    // The last escape ends at "h" because that is no hex digit; a text starting with a to f would
    // be read as part of it.
    WriteBytes(with, "\xEF\xBB\xBFhello");
    WriteBytes(without, "hello world");
    WriteBytes(shortFile, "hi");
    TSysUtils::RemoveUTFBoomFromFile(with);
    TSysUtils::RemoveUTFBoomFromFile(without);
    EXPECT_EQ(ReadBytes(with), "hello");
    EXPECT_EQ(ReadBytes(without), "hello world");
    // Two bytes cannot hold the three-byte mark, and that is an error, whereas a longer file
    // without the mark is left as it is.
    EXPECT_THROW(TSysUtils::RemoveUTFBoomFromFile(shortFile), std::exception);
    EXPECT_THROW(TSysUtils::RemoveUTFBoomFromFile(tmp.Path + "/missing"), std::exception);
}

TEST(SysUtils, ValidFilePaths) {
    EXPECT_TRUE(TSysUtils::IsValidFilePath("/tmp/a b/c.txt"));
    EXPECT_TRUE(TSysUtils::IsValidFilePath("relative/name"));
    EXPECT_FALSE(TSysUtils::IsValidFilePath(""));
    // Linux file systems commonly allow 255 bytes for one name, and this one has 256.
    EXPECT_FALSE(TSysUtils::IsValidFilePath("/tmp/" + std::string(256, 'a')));
    // The explicit length keeps the zero byte in the string; without it the path would be just
    // "a".
    EXPECT_FALSE(TSysUtils::IsValidFilePath(std::string("a\0b", 3)));
}

TEST(SysUtils, CommandLineFromTheProcess) {
    // Without an override the process's own argv is used; this binary gets no arguments
    // from ctest other than gtest's own.
    EXPECT_GE(TSysUtils::ParamCount(), 0);
    EXPECT_EQ(TSysUtils::ParamStr(0), TSysUtils::GetExePath());
    // The count leaves out the program itself, so this is the first index past the end, and it
    // gives an empty string.
    EXPECT_EQ(TSysUtils::ParamStr(TSysUtils::ParamCount() + 1), "");
}

}  // namespace
}  // namespace pagelark::test
