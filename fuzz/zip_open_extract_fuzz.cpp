// Opens arbitrary bytes as a site archive and extracts every entry, with and without a
// password. Checks that output never exceeds an entry's declared size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Archive/AbZipKit.h"
#include "Shared/Exceptions.h"
#include "Shared/Streams.h"

namespace {

// The process id keeps parallel fuzzing processes from overwriting each other's file. An empty
// TMPDIR counts as unset.
std::string ScratchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/plk-fuzz-" + std::to_string(::getpid()) + ".zip";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // With an empty password encrypted entries fail before any decryption; "foo" takes them on to
    // the cipher and its check byte.
    for (const char* password : {"", "foo"}) {
        pagelark::archive::TAbZipKit kit;
        kit.Password = password;
        kit.MaxExtractSize = 16 << 20;
        int failures = 0;
        kit.OnProcessItemFailure = [&](const pagelark::archive::TZipItem&, const std::string&) { ++failures; };
        try {
            // Opening does not use the password, so a file refused here would be refused on the
            // second round too.
            kit.SetFileName(path);
        } catch (const pagelark::Exception&) { return 0; }
        for (int i = 0; i < kit.Count() && i < 64; ++i) {
            pagelark::shared::TMemoryStream out;
            kit.ExtractItemToStream(i, out);
            // Holds for failed entries as well: extraction reports damage through the callback and
            // may leave partial output, but never asks the inflater for more than the declared
            // size.
            if (static_cast<uint64_t>(out.Size()) > kit.Item(i).UncompressedSize) std::abort();
            (void)kit.FindFile(kit.Item(i).Name);
        }
    }
    return 0;
}
