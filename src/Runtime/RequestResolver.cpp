#define PCRE2_CODE_UNIT_WIDTH 8
#include "Runtime/RequestResolver.h"

#include <glib.h>
#include <pcre2.h>

#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "Shared/CodePages.h"
#include "Shared/Exceptions.h"
#include "Shared/Messages.h"
#include "Shared/StrUtils.h"
#include "Shared/UrlPaths.h"
#include "Shared/Utf.h"

namespace pagelark::runtime {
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
        if (!FCode) throw Exception(PcreMessage(error));
        pcre2_jit_compile(FCode.get(), PCRE2_JIT_COMPLETE);  // optional speed-up; falls back when absent
    }

    MatchData NewMatchData() const {
        MatchData data(pcre2_match_data_create_from_pattern(FCode.get(), nullptr));
        if (!data) throw std::bad_alloc();
        return data;
    }

    // Next match in subject from offset; false when there is none.
    // anchored: only a match that starts at offset.
    bool Match(std::string_view subject, size_t offset, pcre2_match_data* data, bool anchored = false) const {
        // The subject always comes from a code page decode, so it is valid UTF-8.
        const int rc = pcre2_match(FCode.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                                   PCRE2_NO_UTF_CHECK | (anchored ? PCRE2_ANCHORED : 0), data, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc < 0) throw Exception(PcreMessage(rc));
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
    void ReplaceAll(const std::u16string& upperPattern, std::u16string_view replacement, int64_t maxSize,
                    int64_t growthLimit) {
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
            throw Exception("The expanded page grows by more than " + std::to_string(growthLimit) + " bytes");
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

// Every directive, upper-cased, begins with this. No character other than the ASCII letters
// upper-cases to these letters, so it is found in UTF-8 text by folding ASCII letters alone.
constexpr std::string_view kDirectiveStart = "<!--TEMPLATE:";

bool StartsDirective(std::string_view text, size_t at, size_t length = kDirectiveStart.size()) {
    if (at + length > text.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[at + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != kDirectiveStart[i]) return false;
    }
    return true;
}

// Where the next directive start lies in text[from, to), or npos.
size_t FindDirectiveStart(std::string_view text, size_t from, size_t to) {
    for (size_t at = text.find('<', from); at != std::string_view::npos && at < to; at = text.find('<', at + 1)) {
        if (at + kDirectiveStart.size() <= to && StartsDirective(text, at)) return at;
    }
    return std::string_view::npos;
}

// Whether text ends with the first 1..12 characters of a directive start (one that another
// text joined after it could complete).
bool EndsInPartialDirective(std::string_view text) {
    for (size_t k = 1; k < kDirectiveStart.size() && k <= text.size(); ++k) {
        if (StartsDirective(text, text.size() - k, k)) return true;
    }
    return false;
}

// Page bytes as the UTF-8 text the pattern runs on, converted into buffer when needed. The
// code page is single-byte and maps ASCII to itself, so ASCII bytes (most pages) are already
// that text and are not copied.
std::string_view ToSubject(std::string_view bytes, std::string& buffer) {
    // Eight bytes at a time: this runs over every page at least twice per pass.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    size_t i = 0;
    bool ascii = true;
    for (; ascii && i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        ascii = (word & kHighBits) == 0;
    }
    for (; ascii && i < bytes.size(); ++i) ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (ascii) return bytes;
    buffer = utf::Utf16ToUtf8(shared::AnsiToUtf16(bytes));
    return buffer;
}

// One byte range of a text and what replaces it.
struct TSplice {
    size_t from, to;
    std::string_view with;  // never inside the text
};

// Replaces the splices' ranges (in order, not overlapping) in text, giving newSize bytes. When
// every splice moves the text after it the same way (all to the left, or all to the right),
// the text is rewritten where it lies, each byte moved at most once; so a large page with a few
// directives is neither copied whole nor given a second buffer of its size. Otherwise the new
// text is built next to it.
void SpliceText(std::string& text, const std::vector<TSplice>& splices, size_t newSize) {
    bool left = true, right = true;
    int64_t shift = 0;
    for (const TSplice& s : splices) {
        shift += static_cast<int64_t>(s.with.size()) - static_cast<int64_t>(s.to - s.from);
        left = left && shift <= 0;
        right = right && shift >= 0;
    }
    if (splices.empty()) return;
    char* const data = text.data();
    if (left) {
        size_t w = splices.front().from;
        for (size_t i = 0; i < splices.size(); ++i) {
            const TSplice& s = splices[i];
            std::memcpy(data + w, s.with.data(), s.with.size());
            w += s.with.size();
            const size_t next = i + 1 < splices.size() ? splices[i + 1].from : text.size();
            std::memmove(data + w, data + s.to, next - s.to);
            w += next - s.to;
        }
        text.resize(w);
    } else if (right) {
        size_t r = text.size();
        text.resize(newSize);
        char* const grown = text.data();
        size_t w = newSize;
        for (size_t i = splices.size(); i-- > 0;) {
            const TSplice& s = splices[i];
            w -= r - s.to;
            std::memmove(grown + w, grown + s.to, r - s.to);
            w -= s.with.size();
            std::memcpy(grown + w, s.with.data(), s.with.size());
            r = s.from;
        }
    } else {
        std::string out;
        out.reserve(newSize);
        size_t from = 0;
        for (const TSplice& s : splices) {
            out.append(text, from, s.from - from);
            out.append(s.with);
            from = s.to;
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
}

std::string_view TrimControls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string RequestToArchivePath(std::u16string_view request) {
    using shared::TStrUtils;
    // Escaped UTF-8 is joined in the path alone, so a query the engine left as it was written
    // does not change how the path reads.
    return shared::DecodedToUtf8(
        TStrUtils::RemoveQueryFromUri(TStrUtils::RemoveSideSlashes(TStrUtils::UrlDecode(std::u16string(request)))));
}

bool IsTemplatePage(std::string_view path) {
    const size_t at = path.find_last_of(".\\:");
    if (at == std::string_view::npos || path[at] != '.') return false;
    const std::string_view ext = path.substr(at);
    return ext == ".htm" || ext == ".html";
}

int32_t TRequestResolver::FindTemplateFile(std::string_view path) const {
    return IsTemplatePage(path) ? FArchive.FindFile(path) : -1;
}

std::string TRequestResolver::IncludePath(std::string_view name) const {
    std::string joined = FAppRootDir;
    joined += '/';
    joined += name;
    return std::string(TrimControls(joined));
}

int CheckRequest(std::u16string_view request, std::string_view path) {
    auto hex = [](char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (size_t i = 0; i < request.size(); ++i) {
        if (request[i] != '%') continue;
        if (i + 2 >= request.size() || !hex(request[i + 1]) || !hex(request[i + 2])) return 400;
    }
    if (path.size() > kMaxRequestPath) return 414;
    if (path.find('\0') != std::string_view::npos) return 400;
    // Entries never hold these segments; a request that does is trying to leave the site.
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find_first_of("/\\", from);
        if (to == std::string_view::npos) to = path.size();
        const std::string_view segment = path.substr(from, to - from);
        if (segment == "." || segment == "..") return 400;
        from = to + 1;
    }
    return 200;
}

void TRequestResolver::ResolveRequest(shared::TInternetProtocol* /*Sender*/, const std::u16string& Request,
                                      shared::TSchemeContent& Content) {
    const std::string path = RequestToArchivePath(Request);
    Content = shared::TSchemeContent{};
    Content.Path = path;
    if (const int status = CheckRequest(Request, path); status != 200) {
        Content.Status = status;
        return;
    }
    const int32_t index = FArchive.FindFile(path);
    if (index < 0) return;
    if (!IsTemplatePage(path)) {
        try {
            Content.Body = FArchive.OpenEntry(index);
            Content.Size = FArchive.EntrySize(index);
        } catch (const std::bad_alloc&) {
            Content.Status = 500;
            Content.Error = "Out of memory";
        } catch (const std::exception& e) {
            Content.Status = 500;
            Content.Error = e.what();
        }
        if (Content.Status == 500) shared::ShowFileReadError(FShowError, path, Content.Error);
        return;
    }
    // A page is expanded in memory, so the reader's bound of whole extraction applies to it;
    // the reader would give nothing, and an empty page would look like a real one.
    if (std::string why = FArchive.ExtractRefusal(index); !why.empty()) {
        Content.Status = 500;
        Content.Error = std::move(why);
        shared::ShowFileReadError(FShowError, path, Content.Error);
        return;
    }
    TMemoryStream page;
    try {
        FArchive.ExtractToStream(index, page);
        ExpandTemplates(path, page);
    } catch (const std::bad_alloc&) {
        shared::ShowFileReadError(FShowError, path, "Out of memory");
    } catch (const std::exception& e) { shared::ShowFileReadError(FShowError, path, e.what()); }
    Content.Size = static_cast<uint64_t>(page.Size());
    Content.Body = std::make_unique<shared::TMemoryReader>(page.TakeBytes());
}

int TRequestResolver::ExpandTemplates(std::string_view /*pagePath*/, TMemoryStream& page) {
    const int64_t maxSize = page.Size() + FMaxGrowth;
    int passes = 0;
    while (passes < kMaxTemplatePasses) {
        bool ran = false;
        const bool again = ExpandOnce(page, maxSize, ran);
        if (!ran) break;
        ++passes;
        if (!again) break;
    }
    return passes;
}

bool TRequestResolver::ExpandOnce(TMemoryStream& page, int64_t maxSize, bool& ran) {
    ran = false;
    page.SetPosition(0);
    if (page.Bytes().find("<!--template") == std::string::npos) return false;
    ran = true;

    std::string buffer;
    std::string_view subject = ToSubject(page.Bytes(), buffer);
    if (!LinearPass(page.Bytes(), subject, maxSize)) {
        std::u16string expanded = StepwisePass(shared::AnsiToUtf16(page.Bytes()), subject, maxSize);
        page.Clear();
        page.Bytes() = shared::Utf16ToAnsi(expanded);
    }
    subject = ToSubject(page.Bytes(), buffer);

    // Only the first directive of the new text decides whether another pass runs.
    const DirectivePattern& pattern = Pattern();
    const MatchData match = pattern.NewMatchData();
    if (!pattern.Match(subject, 0, match.get())) return false;
    return FindTemplateFile(IncludePath(Group(subject, match.get(), 1))) >= 0;
}

// A pass replaces, for each directive of the page in turn, every copy of its text (letter
// case ignored) in the working text, including copies that earlier fragments brought in. In
// the common case the only copies are the page's own directives, and the pass is one
// left-to-right copy of the page with each resolved directive replaced by its fragment. That
// holds when none of these could bring in or hide a copy:
// - a directive start inside another directive (a copy overlapping a directive);
// - a fragment holding a directive that this pass expands (it would be replaced too);
// - a directive start cut at a seam: a fragment that ends with its first characters, or page
//   text that does so right before a replaced directive.
// A directive start that runs on past a seam cannot end in a copy: the page's own text at
// that place would already have matched as a directive. Fragments are extracted in the
// order, and the growth bound checked at the points, that the stepwise pass uses, so errors
// are the same. The code page maps each byte to one character and back, so the new page is
// built from the page's and the fragments' bytes as they are.
bool TRequestResolver::LinearPass(std::string& page, std::string_view subject, int64_t maxSize) {
    const std::string_view bytes = page;
    const auto pageUnits = static_cast<int64_t>(bytes.size());
    struct TDirective {
        std::string_view text;  // in subject
        size_t key;
        size_t from, to;  // in bytes
    };
    struct TKey {
        int32_t index = -1;  // entry of the first directive that resolves, -1 when none does
        int64_t copies = 0;
        int64_t units = 0;  // length of the directive text
        bool done = false;
        std::string fragment;  // bytes
    };
    // Subject offsets to byte offsets: one character per byte, directives found left to right.
    size_t subjectAt = 0, byteAt = 0;
    auto byteOffset = [&](size_t target) {
        while (subjectAt < target) {
            const auto b = static_cast<unsigned char>(subject[subjectAt]);
            subjectAt += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            ++byteAt;
        }
        return byteAt;
    };
    const DirectivePattern& pattern = Pattern();
    const MatchData match = pattern.NewMatchData();
    std::vector<TDirective> directives;
    std::vector<TKey> keys;
    std::unordered_map<std::u16string, size_t> keyOf;
    std::vector<int32_t> resolved;  // per directive
    size_t offset = 0;
    while (offset <= subject.size() && pattern.Match(subject, offset, match.get())) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
        offset = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        const std::string_view whole = Group(subject, match.get(), 0);
        if (FindDirectiveStart(subject, ov[0] + 1, ov[1]) != std::string_view::npos) return false;
        const std::u16string upper = Upper(utf::Utf8ToUtf16(whole));
        const auto [it, added] = keyOf.try_emplace(upper, keys.size());
        if (added) {
            keys.emplace_back();
            keys.back().units = static_cast<int64_t>(upper.size());
        }
        TKey& key = keys[it->second];
        ++key.copies;
        const int32_t index = FindTemplateFile(IncludePath(Group(subject, match.get(), 1)));
        if (index >= 0 && key.index < 0) key.index = index;
        const size_t from = byteOffset(ov[0]);
        directives.push_back({whole, it->second, from, byteOffset(ov[1])});
        resolved.push_back(index);
    }

    size_t seam = 0;
    for (const TDirective& d : directives) {
        if (keys[d.key].index < 0) continue;
        const size_t at = static_cast<size_t>(d.text.data() - subject.data());
        if (EndsInPartialDirective(subject.substr(seam, at - seam))) return false;
        seam = at + d.text.size();
    }

    // Fragments in the order the directives first name them; the page's size after each.
    int64_t size = pageUnits;
    TMemoryStream scratch;
    for (size_t i = 0; i < directives.size(); ++i) {
        TKey& key = keys[directives[i].key];
        if (resolved[i] < 0 || key.done) continue;
        key.done = true;
        ExtractFragment(resolved[i], scratch);
        key.fragment = scratch.Bytes();
        std::string fragmentBuffer;
        const std::string_view fragment = ToSubject(key.fragment, fragmentBuffer);
        if (EndsInPartialDirective(fragment)) return false;
        for (size_t p = FindDirectiveStart(fragment, 0, fragment.size()); p != std::string::npos;
             p = FindDirectiveStart(fragment, p + 1, fragment.size())) {
            if (!pattern.Match(fragment, p, match.get(), true)) return false;
            const auto inner = keyOf.find(Upper(utf::Utf8ToUtf16(Group(fragment, match.get(), 0))));
            if (inner != keyOf.end() && keys[inner->second].index >= 0) return false;
        }
        const auto units = static_cast<int64_t>(key.fragment.size());
        size += key.copies * (units - key.units);
        if (size > maxSize) {
            throw Exception("The expanded page grows by more than " + std::to_string(FMaxGrowth) + " bytes");
        }
    }

    std::vector<TSplice> splices;
    for (const TDirective& d : directives) {
        const TKey& key = keys[d.key];
        if (key.index >= 0) splices.push_back({d.from, d.to, key.fragment});
    }
    // subject may be the page's own bytes; nothing reads it from here on.
    SpliceText(page, splices, static_cast<size_t>(size));
    return true;
}

void TRequestResolver::ExtractFragment(int32_t index, TMemoryStream& to) {
    // A fragment the reader refuses whole fails the pass like any other error, instead of
    // being inserted as nothing.
    if (const std::string why = FArchive.ExtractRefusal(index); !why.empty()) throw Exception(why);
    to.Clear();
    FArchive.ExtractToStream(index, to);
}

std::u16string TRequestResolver::StepwisePass(const std::u16string& text, std::string_view subject, int64_t maxSize) {
    const DirectivePattern& pattern = Pattern();
    const MatchData match = pattern.NewMatchData();
    TWorkText work(text);
    TMemoryStream scratch;
    size_t offset = 0;
    while (offset <= subject.size() && pattern.Match(subject, offset, match.get())) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
        offset = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        const int32_t index = FindTemplateFile(IncludePath(Group(subject, match.get(), 1)));
        if (index < 0) continue;  // missing or not a page: the directive stays as written
        // With no copy left (an earlier match of the same directive replaced them all) the
        // fragment would be extracted only to replace nothing.
        const std::u16string directive = Upper(utf::Utf8ToUtf16(Group(subject, match.get(), 0)));
        if (!work.MayContain(directive)) continue;
        ExtractFragment(index, scratch);
        work.ReplaceAll(directive, shared::AnsiToUtf16(scratch.Bytes()), maxSize, FMaxGrowth);
    }
    return work.Text();
}

}  // namespace pagelark::runtime
