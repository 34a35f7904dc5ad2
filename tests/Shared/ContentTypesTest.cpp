/*
 * Checks that a path's content type follows from the extension of its last part, whatever its
 * case, and is empty when there is none or it is unknown.
 */
#include "Shared/ContentTypes.h"

#include <gtest/gtest.h>

#include <string>

using pagelark::shared::ContentTypeFor;

TEST(ContentTypes, FromTheExtensionOfTheLastPart) {
    // Only the final extension counts, so "a.tar.zip" is a zip, and the dot in the folder "site.d"
    // gives "readme" no type.
    const std::pair<std::string, std::string> cases[] = {
        {"site/index.html", "text/html"},
        {"site/INDEX.HTM", "text/html"},
        {"site/app.mjs", "text/javascript"},
        {"site/style.css", "text/css"},
        {"site/data.json", "application/json"},
        {"site/m.wasm", "application/wasm"},
        {"site/i.svg", "image/svg+xml"},
        {"site/f.woff2", "font/woff2"},
        {"site/v.MP4", "video/mp4"},
        {"site/s.opus", "audio/ogg"},
        {"site/a.tar.zip", "application/zip"},
        {"site/readme", ""},
        {"site/notes.unknownext", ""},
        {"site.d/readme", ""},
        {"site/x.", ""},
        {"site/x.aaaaaaaaaaaaaaaaaaaaaaaa", ""},
        {"", ""},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(ContentTypeFor(path), type) << path;
}
