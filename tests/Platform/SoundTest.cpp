// Sounds played from memory, captured through the redirected sink.
#include <gtest/gtest.h>

#include <cstdint>

#include "PlatformFixture.h"
#include "Platform/Sound.h"
#include "Shared/SysUtils.h"

namespace pagelark::test {
namespace {

// A mono 16-bit PCM WAVE image of `samples` samples at 8000 Hz.
std::string Wav(uint32_t samples, int16_t value = 1000) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t data = samples * 2;
    std::string w = "RIFF";
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);
    le(w, 1, 2);
    le(w, 8000, 4);
    le(w, 16000, 4);
    le(w, 2, 2);
    le(w, 16, 2);
    w += "data";
    le(w, data, 4);
    for (uint32_t i = 0; i < samples; ++i) le(w, static_cast<uint16_t>(value), 2);
    return w;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        Capture = Tmp.Path + "/captured.raw";
        const std::string sink =
            "audio/x-raw,format=S16LE,channels=1,rate=8000 ! filesink sync=true location=" + Capture;
        setenv("PAGELARK_AUDIO_SINK", sink.c_str(), 1);
    }
    void TearDown() override {
        platform::StopSound();
        unsetenv("PAGELARK_AUDIO_SINK");
    }
    size_t Captured() { return ReadBytes(Capture).size(); }
    TTempDir Tmp;
    std::string Capture;
};

TEST_F(Sound, PlaysOnceAsynchronously) {
    ASSERT_TRUE(platform::PlaySound(Wav(800), false));  // 0.1 s
    EXPECT_TRUE(platform::IsSoundPlaying());
    ASSERT_TRUE(WaitFor([] { return !platform::IsSoundPlaying(); }));
    EXPECT_EQ(Captured(), 1600u);
}

TEST_F(Sound, LoopsUntilStopped) {
    shared::TMemoryStream wav(Wav(400));  // 0.05 s
    ASSERT_TRUE(shared::TSysUtils::PlaySoundFromStream(wav, true));
    // Four passes reached the sink: it loops.
    ASSERT_TRUE(WaitFor([&] { return Captured() >= 4u * 800; }));
    EXPECT_TRUE(platform::IsSoundPlaying());
    EXPECT_TRUE(shared::TSysUtils::StopCurrentSound());
    EXPECT_FALSE(platform::IsSoundPlaying());
    const size_t bytes = Captured();
    EXPECT_GE(bytes, 4u * 800);
    EXPECT_EQ(bytes % 2, 0u);
    // Nothing more after the stop.
    EXPECT_FALSE(WaitFor([&] { return Captured() != bytes; }, std::chrono::milliseconds(150)));
}

TEST_F(Sound, ANewSoundEndsThePreviousOne) {
    ASSERT_TRUE(platform::PlaySound(Wav(400), true));
    ASSERT_TRUE(WaitFor([&] { return Captured() > 0; }));  // the first one is playing
    ASSERT_TRUE(platform::PlaySound(Wav(800, 7), false));
    ASSERT_TRUE(WaitFor([] { return !platform::IsSoundPlaying(); }));
    const std::string out = ReadBytes(Capture);
    ASSERT_EQ(out.size(), 1600u);  // the sink of the new sound holds only the new sound
    EXPECT_EQ(out.substr(0, 2), std::string("\x07\x00", 2));
}

// A file sink takes bytes as fast as it is given them; the sound must still arrive at its own
// pace, or a looping sound fills the disk. 0.5 s of sound cannot have come in less time.
TEST_F(Sound, ARedirectedSinkReceivesTheSoundInRealTime) {
    setenv(
        "PAGELARK_AUDIO_SINK",
        ("audio/x-raw,format=S16LE,channels=1,rate=8000 ! filesink buffer-mode=unbuffered location=" + Capture).c_str(),
        1);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::PlaySound(Wav(400), true));  // 0.05 s, looping
    ASSERT_TRUE(WaitFor([&] { return Captured() >= 8000; }, std::chrono::seconds(10)));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(platform::StopSound());
    EXPECT_GE(elapsed, std::chrono::milliseconds(450));
}

TEST_F(Sound, BytesThatAreNoSoundAreRejectedQuietly) {
    EXPECT_FALSE(platform::PlaySound("", false));
    EXPECT_FALSE(platform::PlaySound("RIFF....WAVEjunk", false));
    EXPECT_FALSE(platform::PlaySound(Wav(800).substr(0, 30), true));
    EXPECT_FALSE(platform::PlaySound(Wav(0), false));  // no sound data
    std::string noFormat = Wav(800);
    noFormat.replace(12, 4, "junk");
    EXPECT_FALSE(platform::PlaySound(noFormat, false));
    EXPECT_FALSE(platform::IsSoundPlaying());
    EXPECT_TRUE(platform::StopSound());
}

TEST(SoundWithoutDevice, FallsBackToASilentSink) {
    unsetenv("PAGELARK_AUDIO_SINK");
    // Whatever audio the machine has (often none in a test run), playing succeeds.
    EXPECT_TRUE(platform::PlaySound(Wav(800), false));
    EXPECT_TRUE(WaitFor([] { return !platform::IsSoundPlaying(); }));
}

}  // namespace
}  // namespace pagelark::test
