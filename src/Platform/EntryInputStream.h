#pragma once
// A GInputStream that pulls a response body from an entry reader, so the engine receives an
// archive entry piece by piece as it reads, without the entry ever being held whole.
#include <gio/gio.h>

#include <cstdint>
#include <memory>

#include "Shared/SiteArchive.h"

namespace pagelark::platform {

// A new stream (the caller owns the reference) giving at most length bytes of reader. GIO runs
// the reads of a stream like this one on a worker thread, one at a time: the reader is the only
// thing touched there. A reader that fails ends the stream with G_IO_ERROR_FAILED.
GInputStream* NewEntryInputStream(std::unique_ptr<shared::TEntryReader> reader, uint64_t length);

}  // namespace pagelark::platform
