#include "Platform/Sound.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <cstdlib>
#include <mutex>

namespace pagelark::platform {
namespace {

// The player thread runs the bus watches, so looping and clean-up at the end of a sound do
// not depend on the application's main loop.
struct TPlayer {
    std::mutex Lock;
    GMainContext* Context = nullptr;
    GstElement* Pipeline = nullptr;  // the sound playing now
    GSource* BusWatch = nullptr;
    bool Loop = false;
};

TPlayer& Player() {
    static TPlayer* player = [] {
        gst_init_check(nullptr, nullptr, nullptr);
        auto* p = new TPlayer;  // lives as long as the process, like its thread
        p->Context = g_main_context_new();
        GMainLoop* loop = g_main_loop_new(p->Context, FALSE);
        g_thread_unref(g_thread_new("pagelark-sound", [](gpointer data) -> gpointer {
            auto* l = static_cast<GMainLoop*>(data);
            g_main_context_push_thread_default(g_main_loop_get_context(l));
            g_main_loop_run(l);
            return nullptr;
        }, loop));
        return p;
    }();
    return *player;
}

// Caller holds the lock.
void StopLocked(TPlayer& p) {
    if (p.BusWatch) {
        g_source_destroy(p.BusWatch);
        g_source_unref(p.BusWatch);
        p.BusWatch = nullptr;
    }
    if (p.Pipeline) {
        gst_element_set_state(p.Pipeline, GST_STATE_NULL);
        gst_object_unref(p.Pipeline);
        p.Pipeline = nullptr;
    }
}

gboolean OnBusMessage(GstBus*, GstMessage* msg, gpointer data) {
    auto* pipeline = static_cast<GstElement*>(data);
    TPlayer& p = Player();
    std::lock_guard lock(p.Lock);
    if (p.Pipeline != pipeline) return G_SOURCE_REMOVE;
    switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_SEGMENT_DONE:
            // Gapless repeat: a non-flushing segment seek back to the start.
            gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, GST_SEEK_TYPE_SET, 0,
                             GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
            return G_SOURCE_CONTINUE;
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ERROR:
            p.BusWatch = nullptr;  // this source ends by returning REMOVE
            {
                GSource* self = g_main_current_source();
                if (self) g_source_unref(self);
            }
            gst_element_set_state(p.Pipeline, GST_STATE_NULL);
            gst_object_unref(p.Pipeline);
            p.Pipeline = nullptr;
            return G_SOURCE_REMOVE;
        default: return G_SOURCE_CONTINUE;
    }
}

GstElement* BuildPipeline(GBytes* bytes, const std::string& sink) {
    const std::string desc = "giostreamsrc name=src ! wavparse ! audioconvert ! audioresample ! " + sink;
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    if (err) {
        g_error_free(err);
        if (pipeline) gst_object_unref(pipeline);
        return nullptr;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_object_set(src, "stream", stream, nullptr);
    g_object_unref(stream);
    gst_object_unref(src);
    return pipeline;
}

// Prerolls the pipeline; false when the bytes are not a playable sound or the sink fails.
bool Preroll(GstElement* pipeline) {
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return false;
    GstState state;
    return gst_element_get_state(pipeline, &state, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS &&
           state == GST_STATE_PAUSED;
}

}  // namespace

bool PlaySound(std::string wavBytes, bool loop) {
    TPlayer& p = Player();
    std::lock_guard lock(p.Lock);
    StopLocked(p);
    if (wavBytes.empty()) return false;
    GBytes* bytes = g_bytes_new(wavBytes.data(), wavBytes.size());
    const char* env = std::getenv("PAGELARK_AUDIO_SINK");
    const bool redirected = env && *env;
    GstElement* pipeline = BuildPipeline(bytes, redirected ? env : "autoaudiosink");
    bool ok = pipeline && Preroll(pipeline);
    if (!ok && !redirected) {
        // No audio device: play into a silent sink that keeps time, so looping and stopping
        // behave the same.
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        pipeline = BuildPipeline(bytes, "fakesink sync=true");
        ok = pipeline && Preroll(pipeline);
    }
    g_bytes_unref(bytes);
    if (!ok) {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        return false;
    }
    if (loop)
        gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT), GST_SEEK_TYPE_SET, 0,
                         GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    p.Pipeline = pipeline;
    p.Loop = loop;
    GstBus* bus = gst_element_get_bus(pipeline);
    p.BusWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    g_source_set_callback(p.BusWatch, G_SOURCE_FUNC(OnBusMessage), pipeline, nullptr);
    g_source_attach(p.BusWatch, p.Context);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return true;
}

bool StopSound() {
    TPlayer& p = Player();
    std::lock_guard lock(p.Lock);
    StopLocked(p);
    return true;
}

bool IsSoundPlaying() {
    TPlayer& p = Player();
    std::lock_guard lock(p.Lock);
    return p.Pipeline != nullptr;
}

}  // namespace pagelark::platform
