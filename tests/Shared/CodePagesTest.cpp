/*
 * Checks the conversions between single-byte text and Unicode, and the password cipher of the
 * archive code. One string with all 256 byte values feeds both code pages, so a position in the
 * result equals the byte it came from. The cipher works in place on copies of one text.
 */
#include <gtest/gtest.h>

#include "Archive/PkCipher.h"
#include "Shared/CodePages.h"

using namespace pagelark;

TEST(CodePages, AnsiPreservesEveryByteAndOemIsCp437) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string ansi = shared::AnsiToUtf16(all);
    EXPECT_EQ(ansi[0x80], u'\u20AC');
    EXPECT_EQ(ansi[0x9F], u'\u0178');
    EXPECT_EQ(ansi[0xE9], u'\u00E9');
    // Windows-1252 assigns no character to these five bytes, so each keeps its own number;
    // otherwise the round trip below would lose them.
    for (int hole : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(ansi[hole], char16_t(hole));
    EXPECT_EQ(shared::Utf16ToAnsi(ansi), all);  // round trip keeps all 256 bytes
    EXPECT_EQ(shared::AnsiToUtf8("caf\xE9"), "caf\xC3\xA9");
    // Characters without an ANSI byte become one question mark each, even the surrogate pair.
    EXPECT_EQ(shared::Utf16ToAnsi(u"\u0416x\U0001F600"), "?x?");

    const std::u16string oem = shared::OemToUtf16(all);
    EXPECT_EQ(oem[0x41], u'A');
    EXPECT_EQ(oem[0x80], u'\u00C7');
    EXPECT_EQ(oem[0xC9], u'\u2554');
    EXPECT_EQ(oem[0xE1], u'\u00DF');
    EXPECT_EQ(oem[0xFF], u'\u00A0');
    EXPECT_EQ(shared::OemToUtf8("\x9C"), "\xC2\xA3");
}

TEST(PkCipher, EncryptThenDecryptRestoresTheBytesAndKeysDependOnThePassword) {
    std::string plain = "The quick brown fox jumps over the lazy dog";
    std::string a = plain, b = plain;
    archive::TPkCipher(std::string_view("pw")).Encrypt(std::as_writable_bytes(std::span(a.data(), a.size())));
    archive::TPkCipher(std::string_view("pW")).Encrypt(std::as_writable_bytes(std::span(b.data(), b.size())));
    EXPECT_NE(a, plain);
    EXPECT_NE(a, b);
    archive::TPkCipher d("pw");
    d.Decrypt(std::as_writable_bytes(std::span(a.data(), a.size())));
    EXPECT_EQ(a, plain);
}
