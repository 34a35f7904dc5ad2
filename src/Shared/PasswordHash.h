#pragma once
// The site password as the packer stores it: a salted PBKDF2-HMAC-SHA256 hash in the
// setting "AppPasswordHash", so the executable does not hand the author's password to anyone
// who lists its settings. Text form: "pbkdf2-sha256$ITERATIONS$SALT$HASH", hex salt and hash.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagelark::shared {

// The hash of password with the given salt and iteration count, in the text form above.
std::string MakePasswordHash(std::string_view password, std::span<const std::byte> salt, uint32_t iterations);

// A fresh random 16-byte salt and an iteration count tuned so one check takes about
// targetMs milliseconds on this machine (never fewer than 10000 iterations).
std::string MakePasswordHash(std::string_view password, unsigned targetMs = 15);

// Whether typed hashes to stored. False for a stored text that is not in the form above or
// asks for an unreasonable amount of work.
bool CheckPasswordHash(std::string_view stored, std::string_view typed);

}  // namespace pagelark::shared
