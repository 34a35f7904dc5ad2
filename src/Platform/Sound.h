#pragma once
// Plays WAV images from memory on GStreamer: giostreamsrc ! wavparse ! audioconvert !
// audioresample ! sink, on a player thread of its own. One sound at a time; a new sound ends
// the previous one; a looping sound repeats until stopped. PAGELARK_AUDIO_SINK (a gst-launch
// description such as "wavenc ! filesink location=/tmp/x.wav") replaces the audio sink. With
// no usable audio device the sound goes to a silent clock-synchronised sink.
#include <string>

namespace pagelark::platform {

// True when the bytes were accepted as a playable sound (they are copied).
bool PlaySound(std::string wavBytes, bool loop);
// Stops the sound playing, if any. True when something was stopped or nothing was playing.
bool StopSound();
// Whether a sound is playing now (ended non-looping sounds count as stopped).
bool IsSoundPlaying();

}  // namespace pagelark::platform
