// Fuzz target for the PE resource editor: any input either fails with EPeFormatError or is
// parsed, has its MAINICON group replaced, and is written out as a file that parses again
// and reads back the new group.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "ExeUtils/PeResources.h"

using namespace pagelark::exeutils;

namespace {

std::string SmallIcon() {
    // Two images: 3 and 5 bytes.
    static const unsigned char kIco[] = {0, 0, 1,  0, 2, 0, 16,  16,  0,   0,   1,   0,   32,  0,  3, 0,
                                         0, 0, 38, 0, 0, 0, 32,  32,  0,   0,   1,   0,   32,  0,  5, 0,
                                         0, 0, 41, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    return std::string(reinterpret_cast<const char*>(kIco), sizeof kIco);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemorySource source(std::as_bytes(std::span(data, size)));
    try {
        TPeResourceEditor editor(source);
        if (!editor.HasResourceDirectory()) return 0;
        const std::string ico = SmallIcon();
        const auto icoBytes = std::as_bytes(std::span(ico.data(), ico.size()));
        if (!IsValidIconFile(icoBytes)) std::abort();
        try {
            ReplaceIconGroup(editor.Resources(), u"MAINICON", icoBytes);
        } catch (const EResourceStepError&) { return 0; }
        TMemorySink sink;
        try {
            editor.WriteTo(sink);
        } catch (const EPeFormatError&) {
            return 0;  // no room for the rebuilt section: reported, nothing written
        }
        // What we write must read back as the same tree.
        const std::string& out = sink.Bytes();
        TMemorySource again(std::as_bytes(std::span(out.data(), out.size())));
        try {
            TPeResourceEditor reread(again);
            if (reread.Resources() != editor.Resources()) std::abort();
        } catch (const EPeFormatError&) { std::abort(); }
    } catch (const EPeFormatError&) {}
    return 0;
}
