/*
 * Runs a stream cipher whose three 32-bit keys are stirred by the plain bytes. Init derives them
 * from the password; Decrypt, Encrypt and Advance then carry them on, so data must come in stream
 * order but may be split anywhere.
 */
#include "Archive/PkCipher.h"

#include <array>

namespace pagelark::archive {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr auto kCrc = MakeCrcTable();

// One CRC-32 table step, without the usual inversion before and after.
inline uint32_t Crc(uint32_t crc, uint8_t b) { return kCrc[(crc ^ b) & 0xFF] ^ (crc >> 8); }

}  // namespace

void TPkCipher::Init(std::string_view password) {
    FKey0 = 0x12345678u;
    FKey1 = 0x23456789u;
    FKey2 = 0x34567890u;
    for (char ch : password) UpdateKeys(static_cast<uint8_t>(ch));
}

// Order matters: FKey1 takes the low byte of the new FKey0, and FKey2 the top byte of the new
// FKey1.
void TPkCipher::UpdateKeys(uint8_t p) {
    FKey0 = Crc(FKey0, p);
    FKey1 = (FKey1 + (FKey0 & 0xFF)) * 134775813u + 1u;
    FKey2 = Crc(FKey2, static_cast<uint8_t>(FKey1 >> 24));
}

// The keys live in locals across the loop so the compiler keeps them in registers.
void TPkCipher::Decrypt(std::span<std::byte> data) {
    uint32_t k0 = FKey0, k1 = FKey1, k2 = FKey2;
    for (std::byte& b : data) {
        // A 16-bit t keeps the product within 32 bits; k2 = 0x34567890 gives t = 0x7892 and key
        // byte 0xAB.
        const uint32_t t = (k2 | 2u) & 0xFFFFu;
        const uint8_t p = static_cast<uint8_t>(static_cast<uint8_t>(b) ^ ((t * (t ^ 1u)) >> 8));
        b = static_cast<std::byte>(p);
        k0 = Crc(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1u;
        k2 = Crc(k2, static_cast<uint8_t>(k1 >> 24));
    }
    FKey0 = k0;
    FKey1 = k1;
    FKey2 = k2;
}

void TPkCipher::Advance(std::span<const std::byte> plain) {
    for (std::byte b : plain) UpdateKeys(static_cast<uint8_t>(b));
}

void TPkCipher::Encrypt(std::span<std::byte> data) {
    uint32_t k0 = FKey0, k1 = FKey1, k2 = FKey2;
    for (std::byte& b : data) {
        const uint32_t t = (k2 | 2u) & 0xFFFFu;
        const uint8_t p = static_cast<uint8_t>(b);
        b = static_cast<std::byte>(p ^ ((t * (t ^ 1u)) >> 8));
        // The keys take p, since b already holds the encrypted byte.
        k0 = Crc(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1u;
        k2 = Crc(k2, static_cast<uint8_t>(k1 >> 24));
    }
    FKey0 = k0;
    FKey1 = k1;
    FKey2 = k2;
}

}  // namespace pagelark::archive
