#pragma once
// The web process extension, carried inside the runtime.
#include <cstddef>
#include <span>
#include <string>

namespace pagelark::platform {

std::span<const unsigned char> WebExtensionBytes();

// Writes the extension into `folder` (which must exist and be private to the user) as an
// owner-only file and answers its path. Throws pagelark::Exception on failure.
std::string WriteWebExtension(const std::string& folder);

}  // namespace pagelark::platform
