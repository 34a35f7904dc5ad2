#pragma once
// Helpers every test folder shares: a temporary folder, whole-file reads and writes, and a
// bounded wait for a condition.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace pagelark::test {

// A fresh folder below TMPDIR for one test, removed with everything in it afterwards (folders
// a test made read-only included).
class TTempDir {
public:
    explicit TTempDir(std::string_view prefix = "plk-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder " + pattern);
        Path = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        if (std::filesystem::remove_all(Path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
        for (auto it = std::filesystem::recursive_directory_iterator(Path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
        ::chmod(Path.c_str(), 0700);
        std::filesystem::remove_all(Path, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return std::filesystem::path(Path) / name; }

    std::string Path;  // absolute, without a trailing slash
};

// The whole content of a file; empty when it cannot be read (a folder, a missing file).
inline std::string ReadBytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes as the whole content of a file, making its folders, and gives it mode; false
// when it could not.
inline bool WriteBytes(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return ::chmod(path.c_str(), mode) == 0;
}

// Checks done() until it holds or timeout has passed; returns whether it held. Between checks
// it runs step (a main loop iteration, say) or, without one, pauses briefly.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    const std::function<void()>& step = {}) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (step)
            step();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace pagelark::test
