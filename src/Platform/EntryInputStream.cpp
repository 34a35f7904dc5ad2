/*
 * Wraps a C++ entry reader in a GObject input stream that GIO can read, close and free.
 * NewEntryInputStream creates the instance and hands it the reader and a byte budget; each
 * EntryRead then draws on that budget until it or the reader runs out. Closing drops the reader
 * early, while finalizing destroys the remaining state.
 */
#include "Platform/EntryInputStream.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

namespace {

struct TEntryStreamState {
    std::unique_ptr<pagelark::shared::TEntryReader> Reader;
    uint64_t Left = 0;
};

struct PlkEntryInputStream {
    GInputStream Parent;
    // Built in place by the instance initialiser and destroyed by finalize: GObject allocates
    // the instance as raw memory.
    TEntryStreamState State;
};

struct PlkEntryInputStreamClass {
    GInputStreamClass ParentClass;
};

G_DEFINE_TYPE(PlkEntryInputStream, plk_entry_input_stream, G_TYPE_INPUT_STREAM)

PlkEntryInputStream* Self(gpointer object) { return reinterpret_cast<PlkEntryInputStream*>(object); }

gssize EntryRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    TEntryStreamState& state = Self(stream)->State;
    if (!state.Reader || state.Left == 0 || count == 0) return 0;
    // Three limits apply: the caller's buffer, the budget, and the largest count a gssize can
    // return. With 4096 asked for and 100 left, want is 100.
    const auto want = static_cast<size_t>(std::min<uint64_t>({count, state.Left, G_MAXSSIZE}));
    // A C++ exception must not unwind through GIO's C frames, so it is turned into a GError and a
    // result of -1.
    try {
        const size_t n = state.Reader->Read(std::span(static_cast<std::byte*>(buffer), want));
        // A reader that ends before the budget does sets Left to 0, so later reads report end of
        // stream without asking it again.
        state.Left = n == 0 ? 0 : state.Left - n;
        return static_cast<gssize>(n);
    } catch (const std::exception& e) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
    } catch (...) { g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The entry cannot be read"); }
    return -1;
}

gboolean EntryClose(GInputStream* stream, GCancellable*, GError**) {
    // Gives the reader's resources back as soon as the engine is done, not when the last
    // reference to the stream goes.
    Self(stream)->State.Reader.reset();
    return TRUE;
}

void EntryFinalize(GObject* object) {
    // GObject frees raw memory and runs no C++ destructors, so State is destroyed by hand, before
    // the parent's finalize is chained to.
    std::destroy_at(&Self(object)->State);
    G_OBJECT_CLASS(plk_entry_input_stream_parent_class)->finalize(object);
}

void plk_entry_input_stream_class_init(PlkEntryInputStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = EntryFinalize;
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = EntryRead;
    input->close_fn = EntryClose;
}

void plk_entry_input_stream_init(PlkEntryInputStream* self) { std::construct_at(&self->State); }

}  // namespace

namespace pagelark::platform {

GInputStream* NewEntryInputStream(std::unique_ptr<shared::TEntryReader> reader, uint64_t length) {
    auto* stream = static_cast<PlkEntryInputStream*>(g_object_new(plk_entry_input_stream_get_type(), nullptr));
    // g_object_new has already run the instance initialiser, so State is a live object and can be
    // assigned to.
    stream->State.Reader = std::move(reader);
    stream->State.Left = length;
    return G_INPUT_STREAM(stream);
}

}  // namespace pagelark::platform
