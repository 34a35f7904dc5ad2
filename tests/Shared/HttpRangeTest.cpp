/*
 * Checks how a Range header and a content size become a status, an offset, a length and a
 * Content-Range text. Each call depends on its two arguments alone, so cases can be added in any
 * order.
 */
#include <gtest/gtest.h>

#include "Shared/HttpRange.h"

using pagelark::shared::AnswerRange;
using pagelark::shared::TRangeAnswer;

// Last positions are inclusive: 10-19 gives 10 bytes. A suffix counts from the end, so -30 of 100
// starts at 70. A start equal to the size is already outside and gives 416, as does any range of
// empty content.
TEST(HttpRange, AnswersEachFormOfByteRange) {
    struct Case {
        const char* header;
        uint64_t size;
        TRangeAnswer expected;
    } cases[] = {
        {"", 100, {200, 0, 100, ""}},
        {"bytes=0-", 100, {206, 0, 100, "bytes 0-99/100"}},
        {"bytes=10-19", 100, {206, 10, 10, "bytes 10-19/100"}},
        {"bytes=90-500", 100, {206, 90, 10, "bytes 90-99/100"}},  // end beyond size is clamped
        {"bytes=-30", 100, {206, 70, 30, "bytes 70-99/100"}},
        {"bytes=-500", 100, {206, 0, 100, "bytes 0-99/100"}},  // suffix longer than content
        {"BYTES = 5-5", 100, {206, 5, 1, "bytes 5-5/100"}},
        {"bytes=100-", 100, {416, 0, 0, "bytes */100"}},
        {"bytes=-0", 100, {416, 0, 0, "bytes */100"}},
        {"bytes=0-", 0, {416, 0, 0, "bytes */0"}},
        // Ignored (whole content): no unit, other units, several ranges.
        {"0-5", 100, {200, 0, 100, ""}},
        {"items=0-5", 100, {200, 0, 100, ""}},
        {"bytes=0-5,10-20", 100, {200, 0, 100, ""}},
        // Byte ranges that cannot be read are refused rather than answered with other bytes.
        {"bytes=abc", 100, {416, 0, 0, "bytes */100"}},
        {"bytes=20-10", 100, {416, 0, 0, "bytes */100"}},
        {"bytes=+5-10", 100, {416, 0, 0, "bytes */100"}},
        {"bytes=5-x", 100, {416, 0, 0, "bytes */100"}},
        {"bytes=-", 100, {416, 0, 0, "bytes */100"}},
        {"bytes=99999999999999999999-", 100, {416, 0, 0, "bytes */100"}},
    };
    for (const auto& c : cases) EXPECT_EQ(AnswerRange(c.header, c.size), c.expected) << c.header;
}

TEST(HttpRange, LargeEntriesKeepSixtyFourBitOffsets) {
    const uint64_t size = 5'000'000'000ull;
    // The start is 2 to the power of 32, which would wrap to 0 in 32 bits; the expected length is
    // 705,032,704.
    auto a = AnswerRange("bytes=4294967296-", size);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.offset, 4294967296ull);
    EXPECT_EQ(a.length, size - 4294967296ull);
}
