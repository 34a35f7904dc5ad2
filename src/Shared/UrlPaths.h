#pragma once
// Archive names inside "plk:" addresses, both ways: what a setting names made fit for the
// engine, and what the engine hands back read as the name it stands for.
#include <string>
#include <string_view>

namespace pagelark::shared {

// An address as an author writes it ("My Notes/café.html?x=1#top") made one the engine accepts
// as written: space, control and non-ASCII bytes, and the characters a URL's host or path cannot
// hold literally ("\"<>\\^`{|}", "[]", ":" and "@" that the first segment would read as port,
// user or IPv6 parts) become %XX escapes of their UTF-8 bytes. "?" and "#" keep their URL
// meaning, escapes already written stay as they are ("%20" stays "%20"), and a "%" that starts
// no escape becomes "%25". The input is UTF-8.
std::string EscapeAddress(std::string_view address);

// Text that TStrUtils::UrlDecode gave (one character per escape) as the name it stands for, in
// UTF-8: the engine escapes a non-ASCII name as its UTF-8 bytes, so characters that are all
// bytes and together form UTF-8 are read as UTF-8; anything else (a Latin-1 escape such as
// "%E9", or text holding a literal character above U+00FF) keeps the characters it holds.
std::string DecodedToUtf8(std::u16string_view decoded);

// Request text with its escapes decoded, as the resolver reads a request: TStrUtils::UrlDecode
// ("+" is a space, each %XX one character), then DecodedToUtf8. The result is UTF-8; a
// malformed escape gives "".
std::string DecodeUrlText(std::u16string_view text);

// The archive name a "plk:" link names: query and fragment cut first (so "a.zip?dl=1" names
// "a.zip"), every "plk://" removed (letter case ignored), escapes decoded as DecodeUrlText does,
// side slashes removed. "" when an escape is malformed.
std::u16string LinkedEntryPath(std::u16string_view url);

}  // namespace pagelark::shared
