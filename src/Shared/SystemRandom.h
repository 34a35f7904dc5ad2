#pragma once
// The system's random source (getrandom), for temporary names, cipher headers and secrets.
#include <cstddef>
#include <span>
#include <string>

namespace pagelark::shared {

// Fills the buffer; throws pagelark::Exception when the source cannot be read.
void FillRandom(std::span<std::byte> out);
// `bytes` random bytes as lower-case hexadecimal (2 * bytes characters).
std::string RandomHex(size_t bytes);

}  // namespace pagelark::shared
