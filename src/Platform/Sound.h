#pragma once
// Plays WAV images from memory on GStreamer: giostreamsrc ! wavparse ! audioconvert !
// audioresample ! sink, on a player thread of its own that also starts GStreamer, so starting
// a sound never waits for it. One sound at a time; a new sound ends the previous one; a
// looping sound repeats until stopped. PAGELARK_AUDIO_SINK (a gst-launch description such as
// "wavenc ! filesink location=/tmp/x.wav") replaces the audio sink; its sinks are clocked, so
// it receives the sound in real time. With no usable audio device the sound goes to a silent
// clock-synchronised sink.
#include <string>

namespace pagelark::platform {

// Starts the player thread and GStreamer in the background, so the first sound is heard
// without the start-up delay. Optional: PlaySound does the same on first use.
void PrepareSound();
// True when the bytes were accepted as a playable sound: a RIFF WAVE image with a format
// chunk and sound data. Returns at once; a sound GStreamer cannot play after all ends quietly.
bool PlaySound(std::string wavBytes, bool loop);
// Stops the sound playing, if any. True when something was stopped or nothing was playing.
bool StopSound();
// Whether a sound is playing now: accepted and neither ended, stopped nor found unplayable.
bool IsSoundPlaying();

}  // namespace pagelark::platform
