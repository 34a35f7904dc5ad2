// Sound tests that fall back to the machine's own audio output load the PulseAudio or ALSA
// plugins, which keep their connection for the life of the process. Only those modules are
// listed: a leak with GLib, GStreamer or this project's own functions in its stack is reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse\nleak:libasound\nleak:libgstpulseaudio\nleak:libgstalsa\n";
}
