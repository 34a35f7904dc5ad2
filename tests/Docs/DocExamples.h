// Reading the examples of docs/functions.md and building the application they describe: a
// folder beside the "executable" with a few files and programs, a site archive, scripted
// dialogs, and the real host operations over them.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Dialogs.h"
#include "Shared/BrowserJs.h"
#include "Shared/HostOperations.h"
#include "Shared/JsConstants.h"
#include "Shared/SysUtils.h"
#include "Shared/Utf.h"

namespace fs = std::filesystem;
using namespace pagelark;
using shared::TJsValue;

namespace doctest {

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The back is trimmed first and the front by index, so a string of nothing but white space ends up
// empty and `substr(0)` returns the empty string. The cast to unsigned char is needed because
// `std::isspace` is undefined for negative values, which UTF-8 bytes may be as plain char.
inline std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at each position.
inline void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The literals the examples use: JSON strings, numbers, true, false, null; nothing else.
class TLiteralReader {
public:
    // The reader keeps a view, not a copy: the text must outlive it and anything `Rest()`
    // returned.
    explicit TLiteralReader(std::string_view text) : S(text) {}
    bool AtEnd() {
        Skip();
        return I >= S.size();
    }
    // Moves on only when `c` is next; on a mismatch just the spaces before it are consumed, so the
    // caller can try something else.
    bool Take(char c) {
        Skip();
        if (I < S.size() && S[I] == c) {
            ++I;
            return true;
        }
        return false;
    }
    std::string_view Rest() {
        Skip();
        return S.substr(I);
    }

    // Reads one literal and leaves the position right behind it. What follows is the caller's to
    // check: in `true x` the value is true and ` x` remains for `AtEnd()` or `Take()` to refuse.
    // No literal at the position gives nullopt.
    std::optional<TJsValue> Value() {
        Skip();
        if (I >= S.size()) return std::nullopt;
        if (S[I] == '"') {
            auto text = String();
            if (!text) return std::nullopt;
            return TJsValue::Text(*text);
        }
        for (auto [word, value] : {std::pair{"true", TJsValue::Boolean(true)},
                                   {"false", TJsValue::Boolean(false)},
                                   {"null", TJsValue::Null()},
                                   {"undefined", TJsValue::Undefined()}}) {
            if (S.substr(I, std::strlen(word)) == word) {
                I += std::strlen(word);
                return value;
            }
        }
        // A number is a run of digits, minus signs and points, so `-2.5` is taken whole, while
        // `1e3` gives 1 and leaves `e3` unread.
        size_t end = I;
        while (end < S.size() && (std::isdigit(static_cast<unsigned char>(S[end])) || S[end] == '-' || S[end] == '.'))
            ++end;
        if (end == I) return std::nullopt;
        const double d = std::stod(std::string(S.substr(I, end - I)));
        I = end;
        return TJsValue::Number(d);
    }

    // Gives nullopt for a missing opening or closing quote, an unknown escape or one cut short.
    // Spaces inside the quotes are kept, because the loop reads the characters directly and does
    // not call `Skip()`.
    std::optional<std::u16string> String() {
        if (!Take('"')) return std::nullopt;
        std::u16string out;
        // Converted as a whole run, since a character of several bytes cannot be converted one
        // byte at a time.
        std::string raw;  // UTF-8 run between escapes
        auto flush = [&] {
            out += utf::Utf8ToUtf16(raw);
            raw.clear();
        };
        while (I < S.size() && S[I] != '"') {
            if (S[I] != '\\') {
                raw += S[I++];
                continue;
            }
            // The text before an escape goes out first to keep the order: `a\nb` appends `a`, then
            // the line feed, and `b` with the last flush.
            flush();
            if (++I >= S.size()) return std::nullopt;
            const char e = S[I++];
            switch (e) {
                case 'n': out += u'\n'; break;
                case 'r': out += u'\r'; break;
                case 't': out += u'\t'; break;
                case '"':
                case '\\':
                case '/': out += static_cast<char16_t>(e); break;
                case 'u':
                    if (I + 4 > S.size()) return std::nullopt;
                    out += static_cast<char16_t>(std::stoi(std::string(S.substr(I, 4)), nullptr, 16));
                    I += 4;
                    break;
                default: return std::nullopt;
            }
        }
        flush();
        // The loop also ends when the text runs out, which means the closing quote never came.
        if (I >= S.size()) return std::nullopt;
        ++I;
        return out;
    }

private:
    void Skip() {
        while (I < S.size() && S[I] == ' ') ++I;
    }
    std::string_view S;
    size_t I = 0;
};

// Used for the failure message, not for comparing. Numbers have the stream's default six digits,
// so 1234567 is shown as 1.23457e+06 although `Check` compares the full value.
inline std::string Show(const TJsValue& v) {
    switch (v.Kind()) {
        case TJsValue::TKind::Undefined: return "undefined";
        case TJsValue::TKind::Number: {
            std::ostringstream s;
            s << v.NumberValue();
            return s.str();
        }
        case TJsValue::TKind::Text: return "text \"" + utf::Utf16ToUtf8(v.TextValue()) + "\"";
        case TJsValue::TKind::Error: return "throws \"" + utf::Utf16ToUtf8(v.TextValue()) + "\"";
        default: return "another kind";
    }
}

// One line of an example block: a call, with its expected result, or a dialog answer.
struct TExample {
    std::string function;  // the heading it stands under
    int line = 0;
    std::string text;
};

struct TExampleBlock {
    std::string function;
    std::vector<TExample> lines;
};

// Walks the page once with two pieces of state, the latest heading and whether a block is open.
// Line numbers start at 1 and count each line of the file, blank ones too, so that a fault can be
// found in the page.
inline std::vector<TExampleBlock> ReadExampleBlocks(const std::string& markdown) {
    std::vector<TExampleBlock> blocks;
    std::istringstream in(markdown);
    std::string line, heading;
    bool inBlock = false;
    for (int n = 1; std::getline(in, line); ++n) {
        // Inside a block a line starting with `### ` is example text and leaves the heading alone.
        if (!inBlock && line.rfind("### ", 0) == 0) heading = Trim(line.substr(4));
        if (!inBlock && Trim(line) == "```js example") {
            inBlock = true;
            // The block takes the heading as it stands now, so two blocks under one heading both
            // carry that name.
            blocks.push_back({heading, {}});
            continue;
        }
        if (inBlock && Trim(line) == "```") {
            inBlock = false;
            continue;
        }
        if (inBlock && !Trim(line).empty()) blocks.back().lines.push_back({heading, n, line});
    }
    return blocks;
}

// The dialogs, answered as the example says the user does.
class TScriptedDialogs final : public platform::TDialogs {
public:
    // One queue serves the three kinds of dialog, so answers must be queued in the order the
    // dialogs open. A nullopt in it is a user who cancels.
    std::deque<std::optional<std::string>> Answers;
    int Unexpected = 0;

protected:
    std::optional<std::string> Next() {
        if (Answers.empty()) {
            // A dialog without an answer is cancelled too, but counted, so a test can tell it from
            // a scripted cancel.
            ++Unexpected;
            return std::nullopt;
        }
        auto a = Answers.front();
        Answers.pop_front();
        return a;
    }
    std::optional<std::string> DoOpenFile(const platform::TFileDialogOptions&) override { return Next(); }
    std::optional<std::string> DoSaveFile(const platform::TFileDialogOptions&) override { return Next(); }
    std::optional<std::string> DoSelectFolder(const platform::TFileDialogOptions&) override { return Next(); }
};

// Opening files with the desktop and playing sounds are recorded, not done.
struct TRecordingShell final : shared::THostShell {
    std::vector<std::string> Calls;
    bool Open(const std::string& path) override {
        Calls.push_back("open " + path);
        return true;
    }
    bool Exec(const std::string& path, const std::string& args) override {
        Calls.push_back("exec " + path + " " + args);
        return true;
    }
};
struct TRecordingSound final : shared::THostSound {
    std::vector<std::string> Calls;
    bool Play(const shared::TMemoryStream& wav, bool loop) override {
        // The size stands for the sound: the 12 bytes of `site/beep.wav` are recorded as `12`, or
        // `12 loop` when repeated.
        Calls.push_back(std::to_string(wav.Size()) + (loop ? " loop" : ""));
        return true;
    }
    bool Stop() override { return true; }
};

// The site archive of the fixture: names compared with A-Z folded.
class TFixtureArchive final : public shared::TSiteArchive {
public:
    std::vector<std::pair<std::string, std::string>> Entries;
    // Gives the position in `Entries`, which the other two methods take as index, or -1. The first
    // match wins if two names differ only in case.
    int FindFile(std::string_view name) const override {
        auto fold = [](std::string s) {
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c += 32;
            return s;
        };
        for (size_t i = 0; i < Entries.size(); ++i)
            if (fold(Entries[i].first) == fold(std::string(name))) return static_cast<int>(i);
        return -1;
    }
    uint64_t EntrySize(int index) const override { return Entries.at(static_cast<size_t>(index)).second.size(); }
    void ExtractToStream(int index, shared::TStream& to) override {
        const std::string& bytes = Entries[static_cast<size_t>(index)].second;
        to.Write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    }
};

// The application the examples describe, built in a temporary folder.
class DocExamples : public ::testing::Test {
protected:
    fs::path root;
    // Both end in a slash, which `Localise` and the paths put together here rely on.
    std::string exeFolder, docsFolder;
    TFixtureArchive archive;
    TScriptedDialogs dialogs;
    TRecordingShell shell;
    TRecordingSound sound;
    // Holds pointers to the members above, so it must not outlive them.
    std::unique_ptr<shared::THostOperations> host;

    void SetUp() override {
        // `mkdtemp` writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/pagelark-docs-XXXXXX";
        root = mkdtemp(pattern);
        exeFolder = (root / "notes").string() + "/";
        fs::create_directories(exeFolder + "data");
        fs::create_directories(exeFolder + "tools");
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before anything reads it.
        std::ofstream(exeFolder + "notes.txt") << "Notes beside the app";
        Program("ok.sh", "exit 0");
        Program("fail.sh", "exit 3");
        Program("hello.sh", "echo 'hello from a tool'");
        docsFolder = shared::TSysUtils::GetUserDocumentsDirPath();
        // The length is given because the sound holds zero bytes; without it the string would end
        // after `RIFF`.
        archive.Entries = {{"site/hello.txt", "Hello from the archive"},
                           {"site/beep.wav", std::string("RIFF\0\0\0\0WAVE", 12)}};

        shared::THostServices services;
        services.Archive = &archive;
        services.AppRootDir = u"site";
        services.ExeFolder = exeFolder;
        services.Shell = &shell;
        services.Sound = &sound;
        services.Dialogs = &dialogs;
        services.RegistryPath = (root / "registry.sqlite3").string();
        host = std::make_unique<shared::THostOperations>(std::move(services));
        // The command line is state of the whole process, so it is set anew for each test. `a b`
        // is one argument with a space in it.
        shared::TSysUtils::SetCommandLine({exeFolder + "notes", "--fresh", "a b"});
    }
    void TearDown() override {
        // The host goes first because its registry file lies in the folder removed next. With the
        // error code, a folder that cannot be removed does not fail the test.
        host.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Program(const std::string& name, const std::string& body) {
        const std::string path = exeFolder + "tools/" + name;
        // The file must be closed again before the script is started, as Linux refuses to run a
        // file that is open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    }
    // The documented folders stand for the fixture's.
    // The executable's own path is that of this test program.
    std::string Localise(std::string text) const {
        // The quoted program path comes before the folder rule, which would otherwise turn it into
        // a path in the fixture's folder. The quotes keep `/opt/notes/notes.txt` out of this rule.
        ReplaceAll(text, "\"/opt/notes/notes\"", "\"" + shared::TSysUtils::GetExePath() + "\"");
        ReplaceAll(text, "/opt/notes/", exeFolder);
        ReplaceAll(text, "/home/ann/Documents/", docsFolder);
        // The folder named without its final slash is not met by the rule above, so it gets the
        // real path with the slash cut off.
        ReplaceAll(text, "\"/home/ann/Documents\"", "\"" + docsFolder.substr(0, docsFolder.size() - 1) + "\"");
        return text;
    }

    // How a call is run: by default through TBrowserJs here; the engine test hands in the
    // results its page reported.
    using TEvaluate = std::function<TJsValue(int32_t id, const std::vector<TJsValue>& args)>;
    TJsValue Dispatch(int32_t id, const std::vector<TJsValue>& args) {
        return shared::TBrowserJs(host.get()).ExecuteFunction(nullptr, id, args);
    }

    // Runs one example line; an empty string when it gave what the documentation says.
    std::string Check(const TExample& example, const TEvaluate& evaluate = {}) {
        const std::string where = "functions.md:" + std::to_string(example.line) + ": ";
        std::string text = Trim(Localise(example.text));
        if (text.rfind("// user: ", 0) == 0) {
            const std::string action = text.substr(9);
            TLiteralReader r(action);
            if (r.Rest() == "cancels")
                dialogs.Answers.push_back(std::nullopt);
            else if (r.Rest().rfind("chooses ", 0) == 0) {
                TLiteralReader path(r.Rest().substr(8));
                auto chosen = path.String();
                if (!chosen) return where + "unreadable dialog answer";
                dialogs.Answers.push_back(utf::Utf16ToUtf8(*chosen));
            } else {
                return where + "unknown user action";
            }
            return {};
        }
        const size_t arrow = text.find("// \xE2\x86\x92 ");  // "// → "
        if (text.rfind("external.", 0) != 0 || arrow == std::string::npos)
            return where + "not of the form external.NAME(ARGS)  // → RESULT";
        // `external.` has 9 characters, and `// → ` counts 6 bytes up to its last space, the arrow
        // being 3. So `external.appReadFile()   // → undefined` gives the call `appReadFile()` and
        // the result `undefined`.
        const std::string call = Trim(text.substr(9, arrow - 9));
        const std::string expected = Trim(text.substr(arrow + 6));
        const size_t open = call.find('(');
        if (open == std::string::npos || call.back() != ')') return where + "unreadable call";
        const std::string name = call.substr(0, open);

        std::vector<TJsValue> args;
        // Leaves out both parentheses: `appFileExists("notes.txt")` has 26 characters with the
        // opening one at 13, so 26 - 13 - 2 = 11 remain, the quoted name.
        TLiteralReader r(std::string_view(call).substr(open + 1, call.size() - open - 2));
        while (!r.AtEnd()) {
            auto v = r.Value();
            if (!v) return where + "unreadable argument";
            args.push_back(*v);
            // After a value comes the end or a comma, so `"a" 1` is refused instead of being read
            // as two arguments.
            if (!r.AtEnd() && !r.Take(',')) return where + "arguments are separated by commas";
        }
        const int32_t id = shared::TBrowserJs::FunctionIDByName(name);
        if (id < 0) return where + name + " is not a function of window.external";
        const TJsValue got = evaluate ? evaluate(id, args) : Dispatch(id, args);

        bool ok = false;
        if (expected == "undefined") {
            ok = got.IsUndefined();
        } else if (expected == "text") {
            ok = got.IsText();
        } else if (expected.rfind("throws ", 0) == 0) {
            TLiteralReader m(std::string_view(expected).substr(7));
            auto message = m.String();
            if (!message) return where + "unreadable message";
            static const std::u16string kEllipsis = u"\u2026";
            // A message ending in `…` states just its beginning: `Unable to create…` accepts the
            // error `Unable to create directory`. The ellipsis is one UTF-16 unit, so cutting one
            // unit removes it.
            const bool prefix = message->size() >= 1 && message->ends_with(kEllipsis);
            if (prefix) message->resize(message->size() - 1);
            ok = got.IsError() && (prefix ? got.TextValue().starts_with(*message) : got.TextValue() == *message);
        } else {
            TLiteralReader e(expected);
            auto want = e.Value();
            if (!want || !e.AtEnd()) return where + "unreadable result '" + expected + "'";
            // The kind counts as well as the content: the text `"100"` does not satisfy 100, nor
            // does the number 1 satisfy true.
            ok = got == *want;
        }
        if (ok) return {};
        return where + call + " gave " + Show(got) + ", the documentation says " + expected;
    }
};

inline fs::path Docs(const char* name) { return fs::path(PAGELARK_SOURCE_DIR) / "docs" / name; }

}  // namespace doctest
