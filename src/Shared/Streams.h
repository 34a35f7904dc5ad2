#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagelark::shared {

// The byte streams the system passes around (archive extraction targets, request
// content). Bytes are held in std::string so they can be viewed as text without copies.
class TStream {
public:
    virtual ~TStream() = default;
    virtual void Write(std::span<const std::byte> data) = 0;
    void Write(std::string_view data) { Write(std::as_bytes(std::span(data.data(), data.size()))); }
    // Returns the number of bytes read (0 at the end).
    virtual size_t Read(std::span<std::byte> into) = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t pos) = 0;
    virtual int64_t Size() const = 0;
};

class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : FData(std::move(bytes)) {}

    void Write(std::span<const std::byte> data) override;
    using TStream::Write;
    size_t Read(std::span<std::byte> into) override;
    int64_t Position() const override { return static_cast<int64_t>(FPos); }
    void SetPosition(int64_t pos) override;
    int64_t Size() const override { return static_cast<int64_t>(FData.size()); }

    const std::string& Bytes() const { return FData; }
    std::string& Bytes() { return FData; }
    std::string TakeBytes() {
        FPos = 0;
        return std::move(FData);
    }
    void Clear() {
        FData.clear();
        FPos = 0;
    }

private:
    std::string FData;
    size_t FPos = 0;
};

}  // namespace pagelark::shared
