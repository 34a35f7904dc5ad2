#pragma once
// The traditional PKWARE stream cipher (APPNOTE 6.1). It only keeps content from casual
// reading; anyone holding the archive and the runtime can recover the key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pagelark::archive {

class TPkCipher {
public:
    static constexpr size_t kHeaderSize = 12;

    TPkCipher() = default;
    explicit TPkCipher(std::string_view password) { Init(password); }

    void Init(std::string_view password);

    uint8_t DecryptByte(uint8_t c) {
        const uint8_t p = static_cast<uint8_t>(c ^ KeyStream());
        UpdateKeys(p);
        return p;
    }
    uint8_t EncryptByte(uint8_t p) {
        const uint8_t c = static_cast<uint8_t>(p ^ KeyStream());
        UpdateKeys(p);
        return c;
    }
    void Decrypt(std::span<std::byte> data);
    void Encrypt(std::span<std::byte> data);
    // Moves the keys on as decrypting or encrypting these plain bytes would: the state at any
    // point of a stream follows from an earlier state and the plain bytes in between.
    void Advance(std::span<const std::byte> plain);

private:
    uint8_t KeyStream() const {
        const uint32_t t = (FKey2 | 2u) & 0xFFFFu;
        return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
    }
    void UpdateKeys(uint8_t p);

    uint32_t FKey0 = 0x12345678u;
    uint32_t FKey1 = 0x23456789u;
    uint32_t FKey2 = 0x34567890u;
};

}  // namespace pagelark::archive
