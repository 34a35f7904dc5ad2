/*
 * Drains GIO streams built by NewEntryInputStream from a reader and a length, and checks the
 * bytes, the cut at that length and the way a reader's exception surfaces as a GError.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Platform/EntryInputStream.h"
#include "Shared/HttpServe.h"

using pagelark::platform::NewEntryInputStream;
namespace shared = pagelark::shared;

namespace {

// Gives its bytes, then fails instead of ending.
class FailingReader final : public shared::TEntryReader {
public:
    size_t Read(std::span<std::byte> buffer) override {
        // The second call throws, so a stream promised 100 bytes gets one and then a failure.
        if (FGiven) throw std::runtime_error("Disk is on fire");
        FGiven = true;
        buffer[0] = std::byte{'x'};
        return 1;
    }

private:
    bool FGiven = false;
};

// Everything the stream gives, read in small pieces; the error text when a read fails.
std::string ReadAll(GInputStream* stream, std::string* error = nullptr) {
    std::string out;
    // Three bytes are fewer than either text, so the stream must keep its position from one read
    // to the next.
    char piece[3];
    for (;;) {
        GError* e = nullptr;
        const gssize n = g_input_stream_read(stream, piece, sizeof piece, nullptr, &e);
        if (n < 0) {
            // The text is copied before g_error_free releases it; bytes read earlier are still
            // returned.
            if (error) *error = e->message;
            g_error_free(e);
            break;
        }
        if (n == 0) break;
        out.append(piece, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

TEST(EntryInputStream, GivesTheReaderUpToTheLengthAndReportsFailures) {
    GInputStream* whole = NewEntryInputStream(std::make_unique<shared::TMemoryReader>("abcdefgh"), 8);
    EXPECT_EQ(ReadAll(whole), "abcdefgh");
    g_object_unref(whole);

    // The reader holds eight bytes, but the stream must end after five.
    GInputStream* capped = NewEntryInputStream(std::make_unique<shared::TMemoryReader>("abcdefgh"), 5);
    EXPECT_EQ(ReadAll(capped), "abcde");
    EXPECT_TRUE(g_input_stream_close(capped, nullptr, nullptr));
    g_object_unref(capped);

    std::string error;
    GInputStream* failing = NewEntryInputStream(std::make_unique<FailingReader>(), 100);
    EXPECT_EQ(ReadAll(failing, &error), "x");
    EXPECT_EQ(error, "Disk is on fire");
    g_object_unref(failing);
}
