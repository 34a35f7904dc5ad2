#include "Platform/Sound.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace pagelark::platform {
namespace {

// Everything GStreamer does (initialisation, which loads the plugin registry, building and
// prerolling a pipeline, the bus watches) happens on the player thread, so a call that
// starts a sound returns at once and looping and clean-up do not depend on the application's
// main loop. The lock guards the fields below between that thread and the callers.
struct TPlayer {
    std::mutex Lock;
    GMainContext* Context = nullptr;
    GstElement* Pipeline = nullptr;  // the sound playing now
    GSource* BusWatch = nullptr;
    uint64_t Generation = 0;  // advanced by every start and stop: older jobs are dropped
    bool Active = false;      // a sound was accepted and has neither ended nor been stopped
};

TPlayer& Player() {
    static TPlayer* player = [] {
        auto* p = new TPlayer;  // lives as long as the process, like its thread
        p->Context = g_main_context_new();
        GMainLoop* loop = g_main_loop_new(p->Context, FALSE);
        g_thread_unref(g_thread_new(
            "pagelark-sound",
            [](gpointer data) -> gpointer {
                auto* l = static_cast<GMainLoop*>(data);
                g_main_context_push_thread_default(g_main_loop_get_context(l));
                gst_init_check(nullptr, nullptr, nullptr);  // before any job: jobs queue behind it
                g_main_loop_run(l);
                return nullptr;
            },
            loop));
        return p;
    }();
    return *player;
}

void DropPipeline(GstElement* pipeline) {
    if (!pipeline) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// Caller holds the lock.
void StopLocked(TPlayer& p) {
    if (p.BusWatch) {
        g_source_destroy(p.BusWatch);
        g_source_unref(p.BusWatch);
        p.BusWatch = nullptr;
    }
    DropPipeline(p.Pipeline);
    p.Pipeline = nullptr;
    p.Active = false;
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
            DropPipeline(p.Pipeline);
            p.Pipeline = nullptr;
            p.Active = false;
            return G_SOURCE_REMOVE;
        default: return G_SOURCE_CONTINUE;
    }
}

// A redirected sink keeps real time like a sound card: every sink in it is clocked, where a
// file sink would otherwise write as fast as the disk takes it (and a looping sound forever).
void ClockSinks(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GObject* sink = G_OBJECT(g_value_get_object(&item));
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync")) g_object_set(sink, "sync", TRUE, nullptr);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

GstElement* BuildPipeline(GBytes* bytes, const std::string& sink, bool redirected) {
    const std::string desc = "giostreamsrc name=src ! wavparse ! audioconvert ! audioresample ! " + sink;
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    if (err) {
        g_error_free(err);
        if (pipeline) gst_object_unref(pipeline);
        return nullptr;
    }
    if (redirected) ClockSinks(pipeline);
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

struct TPlayJob {
    uint64_t Generation;
    GBytes* Bytes;
    bool Loop;
    std::string Sink;  // empty: the desktop's audio output
};

bool Current(TPlayer& p, uint64_t generation) {
    std::lock_guard lock(p.Lock);
    return p.Generation == generation;
}

// On the player thread.
gboolean RunPlayJob(gpointer data) {
    auto* job = static_cast<TPlayJob*>(data);
    TPlayer& p = Player();
    if (!Current(p, job->Generation)) return G_SOURCE_REMOVE;  // stopped or replaced meanwhile
    const bool redirected = !job->Sink.empty();
    GstElement* pipeline = BuildPipeline(job->Bytes, redirected ? job->Sink : "autoaudiosink", redirected);
    bool ok = pipeline && Preroll(pipeline);
    if (!ok && !redirected) {
        // No audio device: play into a silent sink that keeps time, so looping and stopping
        // behave the same.
        DropPipeline(pipeline);
        pipeline = BuildPipeline(job->Bytes, "fakesink sync=true", false);
        ok = pipeline && Preroll(pipeline);
    }
    std::lock_guard lock(p.Lock);
    if (p.Generation != job->Generation || !ok) {
        DropPipeline(pipeline);
        if (p.Generation == job->Generation) p.Active = false;
        return G_SOURCE_REMOVE;
    }
    if (job->Loop)
        gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT), GST_SEEK_TYPE_SET, 0,
                         GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    p.Pipeline = pipeline;
    GstBus* bus = gst_element_get_bus(pipeline);
    p.BusWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    g_source_set_callback(p.BusWatch, G_SOURCE_FUNC(OnBusMessage), pipeline, nullptr);
    g_source_attach(p.BusWatch, p.Context);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return G_SOURCE_REMOVE;
}

void FreePlayJob(gpointer data) {
    auto* job = static_cast<TPlayJob*>(data);
    g_bytes_unref(job->Bytes);
    delete job;
}

uint32_t Le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// A RIFF WAVE image with a format chunk and sound data after it. Checked before the player
// thread gets the bytes, so a caller learns at once whether they were accepted.
bool LooksLikeWave(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    bool format = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = Le32(bytes, at + 4);
        const size_t body = at + 8;
        if (bytes.compare(at, 4, "fmt ") == 0) {
            if (size < 16 || body + 16 > bytes.size()) return false;
            format = true;
        } else if (bytes.compare(at, 4, "data") == 0) {
            return format && body < bytes.size();  // some sound follows (a short last chunk plays what is there)
        }
        at = body + size + (size & 1);  // chunks are padded to even sizes
        if (at < body) return false;    // overflow
    }
    return false;
}

}  // namespace

void PrepareSound() { Player(); }

bool PlaySound(std::string wavBytes, bool loop) {
    TPlayer& p = Player();
    const bool playable = LooksLikeWave(wavBytes);
    const char* env = std::getenv("PAGELARK_AUDIO_SINK");
    std::lock_guard lock(p.Lock);
    StopLocked(p);
    ++p.Generation;
    if (!playable) return false;
    auto* job = new TPlayJob{p.Generation, nullptr, loop, env ? env : ""};
    auto* owned = new std::string(std::move(wavBytes));
    job->Bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
    p.Active = true;
    // Always queued (never run here, even while the player thread is still starting).
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, RunPlayJob, job, FreePlayJob);
    g_source_attach(idle, p.Context);
    g_source_unref(idle);
    return true;
}

bool StopSound() {
    TPlayer& p = Player();
    std::lock_guard lock(p.Lock);
    StopLocked(p);
    ++p.Generation;
    return true;
}

bool IsSoundPlaying() {
    TPlayer& p = Player();
    std::lock_guard lock(p.Lock);
    return p.Active;
}

}  // namespace pagelark::platform
