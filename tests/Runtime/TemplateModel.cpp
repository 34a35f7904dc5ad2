// The template expander as it was before it became linear, kept verbatim as the model that
// the differential test compares the resolver with: one replacement at a time over the whole
// working text, exactly as the rules read.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "TemplateModel.h"

#include <glib.h>
#include <pcre2.h>

#include <array>
#include <new>
#include <unordered_map>
#include <vector>

#include "Shared/CodePages.h"
#include "Shared/Exceptions.h"
#include "Shared/Utf.h"

namespace pagelark::model {
namespace {

using shared::TMemoryStream;

struct CodeDeleter {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

std::string PcreMessage(int code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? "Regular expression error " + std::to_string(code)
                 : std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// The directive: "." stops at every Unicode line break, so a directive never spans lines.
class DirectivePattern {
public:
    DirectivePattern() {
        std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
        static constexpr char kPattern[] = "<!--template:(.+?)-->";
        int error = 0;
        PCRE2_SIZE offset = 0;
        FCode.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_CASELESS, &error, &offset, context.get()));
        if (!FCode) throw pagelark::Exception(PcreMessage(error));
        pcre2_jit_compile(FCode.get(), PCRE2_JIT_COMPLETE);  // optional speed-up; falls back when absent
    }

    MatchData NewMatchData() const {
        MatchData data(pcre2_match_data_create_from_pattern(FCode.get(), nullptr));
        if (!data) throw std::bad_alloc();
        return data;
    }

    // Next match in subject from offset; false when there is none.
    bool Match(std::string_view subject, size_t offset, pcre2_match_data* data) const {
        // The subject always comes from a code page decode, so it is valid UTF-8.
        const int rc = pcre2_match(FCode.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                                   PCRE2_NO_UTF_CHECK, data, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc < 0) throw pagelark::Exception(PcreMessage(rc));
        return true;
    }

private:
    std::unique_ptr<pcre2_code, CodeDeleter> FCode;
};

const DirectivePattern& Pattern() {
    static const DirectivePattern pattern;
    return pattern;
}

std::string_view Group(std::string_view subject, pcre2_match_data* data, int group) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    return subject.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
}

// Simple (one unit to one unit) upper-casing, as a case-insensitive string replace compares.
const std::array<char16_t, 0x10000>& UpperTable() {
    static const auto table = [] {
        std::array<char16_t, 0x10000> t{};
        for (uint32_t c = 0; c < 0x10000; ++c) {
            const gunichar u = (c >= 0xD800 && c <= 0xDFFF) ? c : g_unichar_toupper(c);
            t[c] = static_cast<char16_t>(u <= 0xFFFF ? u : c);
        }
        return t;
    }();
    return table;
}

std::u16string Upper(std::u16string_view s) {
    const auto& table = UpperTable();
    std::u16string out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i) out[i] = table[s[i]];
    return out;
}

// The working copy of a pass with its upper-cased shadow, for replacements that ignore letter
// case. The shadow is kept in step with the text, so it is computed once per pass rather than
// once per directive.
class TWorkText {
public:
    explicit TWorkText(std::u16string text) : FText(std::move(text)), FUpper(Upper(FText)) {}

    const std::u16string& Text() const { return FText; }

    // Whether a copy of the directive may be present. A directive found absent stays absent
    // until the text changes, so a page that names the same few fragments many times is
    // searched only a few times.
    bool MayContain(const std::u16string& upperPattern) {
        const auto known = FAbsentAt.find(upperPattern);
        if (known != FAbsentAt.end() && known->second == FVersion) return false;
        if (FUpper.find(upperPattern) != std::u16string::npos) return true;
        FAbsentAt[upperPattern] = FVersion;
        return false;
    }

    // Replaces every copy of the pattern (letter case ignored) by replacement, left to right,
    // without rescanning what was inserted. Fails before the text would exceed maxSize units
    // (one unit is one byte of the page in its single-byte code page).
    void ReplaceAll(const std::u16string& upperPattern, std::u16string_view replacement, int64_t maxSize) {
        std::vector<size_t> hits;
        for (size_t at = FUpper.find(upperPattern); at != std::u16string::npos;
             at = FUpper.find(upperPattern, at + upperPattern.size())) {
            hits.push_back(at);
        }
        if (hits.empty()) return;
        const int64_t newSize = static_cast<int64_t>(FText.size()) +
                                static_cast<int64_t>(hits.size()) * (static_cast<int64_t>(replacement.size()) -
                                                                     static_cast<int64_t>(upperPattern.size()));
        if (newSize > maxSize) {
            throw pagelark::Exception("The expanded page exceeds " + std::to_string(maxSize) + " bytes");
        }
        const std::u16string upperReplacement = Upper(replacement);
        std::u16string text, upper;
        text.reserve(static_cast<size_t>(newSize));
        upper.reserve(static_cast<size_t>(newSize));
        size_t from = 0;
        for (size_t at : hits) {
            text.append(FText, from, at - from);
            text.append(replacement);
            upper.append(FUpper, from, at - from);
            upper.append(upperReplacement);
            from = at + upperPattern.size();
        }
        text.append(FText, from, std::u16string::npos);
        upper.append(FUpper, from, std::u16string::npos);
        FText = std::move(text);
        FUpper = std::move(upper);
        ++FVersion;
    }

private:
    std::u16string FText;
    std::u16string FUpper;
    uint64_t FVersion = 0;
    std::unordered_map<std::u16string, uint64_t> FAbsentAt;
};

std::string_view TrimControls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

bool IsPage(std::string_view path) {
    const size_t at = path.find_last_of(".\\:");
    if (at == std::string_view::npos || path[at] != '.') return false;
    const std::string_view ext = path.substr(at);
    return ext == ".htm" || ext == ".html";
}

struct TModel {
    shared::TSiteArchive& FFiles;
    std::string FAppRootDir;
    int64_t FMaxPageSize;

    int32_t FindTemplateFile(std::string_view path) const { return IsPage(path) ? FFiles.FindFile(path) : -1; }
    std::string IncludePath(std::string_view name) const {
        std::string joined = FAppRootDir;
        joined += '/';
        joined += name;
        return std::string(TrimControls(joined));
    }

    bool ExpandOnce(TMemoryStream& page, bool& ran) {
        ran = false;
        page.SetPosition(0);
        const std::string& bytes = page.Bytes();
        if (bytes.find("<!--template") == std::string::npos) return false;
        ran = true;

        const DirectivePattern& pattern = Pattern();
        const MatchData match = pattern.NewMatchData();
        const std::u16string text = shared::AnsiToUtf16(bytes);
        const std::string subject = utf::Utf16ToUtf8(text);

        TWorkText work(text);
        TMemoryStream scratch;
        size_t offset = 0;
        while (offset <= subject.size() && pattern.Match(subject, offset, match.get())) {
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
            offset = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
            const int32_t index = FindTemplateFile(IncludePath(Group(subject, match.get(), 1)));
            if (index < 0) continue;
            const std::u16string directive = Upper(utf::Utf8ToUtf16(Group(subject, match.get(), 0)));
            if (!work.MayContain(directive)) continue;
            scratch.Clear();
            FFiles.ExtractToStream(index, scratch);
            work.ReplaceAll(directive, shared::AnsiToUtf16(scratch.Bytes()), FMaxPageSize);
        }

        std::string expanded = shared::Utf16ToAnsi(work.Text());
        page.Clear();
        page.Bytes() = std::move(expanded);

        const std::string next = utf::Utf16ToUtf8(work.Text());
        if (!pattern.Match(next, 0, match.get())) return false;
        return FindTemplateFile(IncludePath(Group(next, match.get(), 1))) >= 0;
    }
};

}  // namespace

TModelResult ExpandWithModel(shared::TSiteArchive& files, std::string rootDir, std::string page, int64_t maxGrowth) {
    TModel model{files, std::move(rootDir), static_cast<int64_t>(page.size()) + maxGrowth};
    TMemoryStream stream(page);
    TModelResult result;
    try {
        while (result.passes < runtime::kMaxTemplatePasses) {
            bool ran = false;
            const bool again = model.ExpandOnce(stream, ran);
            if (!ran) break;
            ++result.passes;
            if (!again) break;
        }
    } catch (const std::exception&) { result.failed = true; }
    result.page = stream.Bytes();
    return result;
}

}  // namespace pagelark::model
