// GLib, GIO and GStreamer keep process-lifetime allocations (type system, plugin registry,
// the player thread) that the leak checker would otherwise report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libgstreamer-1.0\nleak:libgstbase-1.0\n"
           "leak:libgstaudio-1.0\nleak:libgstcoreelements\nleak:libgstwavparse\nleak:libgstaudioconvert\n"
           "leak:libgstaudioresample\nleak:libgstautodetect\nleak:libgstgio\nleak:libgstpulseaudio\n"
           "leak:libgstalsa\nleak:libpulse\nleak:libasound\nleak:PlaySound\n";
}
