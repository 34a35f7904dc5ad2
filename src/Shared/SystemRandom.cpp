#include "Shared/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Shared/Exceptions.h"

namespace pagelark::shared {

// getrandom only returns short on a signal, and blocks until the pool is seeded, so a loop
// is all it takes.
void FillRandom(std::span<std::byte> out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("Cannot read the system's random source: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
}

std::string RandomHex(size_t bytes) {
    std::vector<std::byte> raw(bytes);
    FillRandom(raw);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (std::byte b : raw) {
        const auto c = std::to_integer<unsigned>(b);
        text.push_back(kHex[c >> 4]);
        text.push_back(kHex[c & 15]);
    }
    return text;
}

}  // namespace pagelark::shared
