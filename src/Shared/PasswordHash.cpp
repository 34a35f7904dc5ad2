/*
 * Creates and checks password records, each a single text holding everything a later check needs.
 * Creation picks a salt and an iteration count, derives the hash and joins the parts with "$".
 * Checking splits the record, derives again from the typed password with the record's own salt and
 * count, and compares the results. Both directions go through Derive, so a change there makes
 * existing records stop matching.
 */
#include "Shared/PasswordHash.h"

#include "Shared/SystemRandom.h"

#include <nettle/pbkdf2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <vector>

namespace pagelark::shared {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kHashBytes = 32;
// Applies to counts chosen by timing; CheckPasswordHash itself accepts 1 and up.
constexpr uint32_t kMinIterations = 10000;
// A stored count above this would freeze the prompt on every keystroke: refused instead.
constexpr uint32_t kMaxIterations = 20'000'000;

std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Accepts either letter case, though Hex writes lower case. On failure out may hold the bytes read
// so far, so use it only after true.
bool FromHex(std::string_view text, std::vector<uint8_t>& out) {
    if (text.empty() || text.size() % 2) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::array<uint8_t, kHashBytes> Derive(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations) {
    std::array<uint8_t, kHashBytes> out{};
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), iterations, salt.size(),
                       salt.data(), out.size(), out.data());
    return out;
}

}  // namespace

// Nothing is checked here: for CheckPasswordHash to accept the result, the salt must not be empty
// and the count must lie in 1..kMaxIterations.
std::string MakePasswordHash(std::string_view password, std::span<const std::byte> salt, uint32_t iterations) {
    const auto* s = reinterpret_cast<const uint8_t*>(salt.data());
    const auto hash = Derive(password, std::span(s, salt.size()), iterations);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(std::span(s, salt.size())) + "$" +
           Hex(hash);
}

std::string MakePasswordHash(std::string_view password, unsigned targetMs) {
    std::array<std::byte, 16> salt{};
    FillRandom(salt);
    // Time a probe run and scale it to the target.
    constexpr uint32_t kProbe = 20000;
    const auto start = std::chrono::steady_clock::now();
    // Only the time matters; the derived hash is dropped.
    Derive(password, std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()), kProbe);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // If the 20000 probe rounds take 5 ms and the target is 15 ms, this gives 60000. A reading of
    // 0 ms would divide by zero, so the probe count is used as it is.
    const double scaled = ms > 0 ? kProbe * (targetMs / ms) : kProbe;
    // The ceiling is 5,000,000, a quarter of what the check accepts, so a tuned record is not
    // refused for its count.
    const auto iterations = static_cast<uint32_t>(std::clamp<double>(scaled, kMinIterations, kMaxIterations / 4.0));
    return MakePasswordHash(password, salt, iterations);
}

bool CheckPasswordHash(std::string_view stored, std::string_view typed) {
    std::string_view parts[4];
    for (size_t i = 0; i < 4; ++i) {
        const size_t dollar = stored.find('$');
        // The first three parts must end in "$" and the fourth must contain none, so both too few
        // and too many parts are refused.
        if ((i < 3) != (dollar != std::string_view::npos)) return false;
        parts[i] = stored.substr(0, dollar);
        stored = i < 3 ? stored.substr(dollar + 1) : std::string_view();
    }
    if (parts[0] != kScheme) return false;
    uint32_t iterations = 0;
    const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    // The end test refuses trailing characters such as "20000x"; a number too big for 32 bits is
    // reported through ec.
    if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations == 0 || iterations > kMaxIterations)
        return false;
    std::vector<uint8_t> salt, expected;
    // The length test also protects the comparison loop, which reads kHashBytes bytes of expected.
    if (!FromHex(parts[2], salt) || !FromHex(parts[3], expected) || expected.size() != kHashBytes) return false;
    const auto got = Derive(typed, salt, iterations);
    // Compared without an early exit, so the time taken says nothing about how much matched.
    uint8_t diff = 0;
    // Differing bits pile up in diff, which stays 0 only if all 32 bytes agree.
    for (size_t i = 0; i < kHashBytes; ++i) diff |= static_cast<uint8_t>(got[i] ^ expected[i]);
    return diff == 0;
}

}  // namespace pagelark::shared
