#pragma once
// In-memory INI settings store (TMemIniFile): parses settings text once and answers string,
// integer and Boolean reads. It is never loaded from or saved to disk by itself.
//
// Text rules: a byte order mark picks the encoding (EF BB BF UTF-8, FF FE UTF-16LE,
// FE FF UTF-16BE); without one the bytes are Windows-1252. A NUL ends the text. Lines end at
// CR LF, CR or LF. Lines are trimmed of codes 0..32; empty lines and lines starting with ";"
// are skipped; "[name]" starts a section (lines before the first one are ignored);
// "key=value" (split at the first "=", both sides trimmed, quotes kept) defines a key.
// Section and key names match with full Unicode case folding; the last section of a name
// hides earlier ones and the last line of a key wins.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::shared {

class TMemIniFile {
public:
    // The file name is kept for reference only; the runtime's store has an empty one.
    explicit TMemIniFile(std::string fileName = {});
    ~TMemIniFile();
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;
    TMemIniFile(TMemIniFile&&) noexcept;
    TMemIniFile& operator=(TMemIniFile&&) noexcept;

    const std::string& FileName() const { return FFileName; }

    // Replaces the content with the given settings text (raw bytes, encoding by the rules above).
    void LoadFromBytes(std::string_view bytes);
    // Replaces the content with already decoded lines (UTF-8, no line breaks inside).
    void SetStrings(const std::vector<std::string>& lines);
    void Clear();

    bool SectionExists(std::string_view section) const;
    // The key names of a section as first written, in order (empty when there is no section).
    std::vector<std::string> ReadSection(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view ident) const;

    // All names and values are UTF-8. A key present with an empty value gives "".
    std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) const;
    std::u16string ReadString16(std::string_view section, std::string_view ident,
                                std::u16string_view defaultValue) const;
    // Decimal with an optional sign, "$" hexadecimal, or "0x"/"0X" hexadecimal when the value
    // has at least 3 characters; values outside 32 bits and anything else give the default.
    // Hexadecimal takes up to 32 bits ("$FFFFFFFF" is -1).
    int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t defaultValue) const;
    // Integer read with default 0/1; true when not 0 ("true" is not an integer: default).
    bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const;

    // The integer rule on its own; false when the text is not an integer.
    static bool TryParseInteger(std::string_view text, int32_t& value);

private:
    struct Impl;
    std::string FFileName;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace pagelark::shared
