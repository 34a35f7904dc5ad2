#pragma once
// What the tests of the pagelark tool share: where the built tool is, shell quoting for the
// command lines they run it with, and the outcome of one run.
#include <cstdlib>
#include <string>

#include "Support/TestSupport.h"

namespace pagelark::tooltest {

inline const std::string kTool = PAGELARK_BINARY_DIR "/src/Tools/pagelark";

// s as one word for /bin/sh.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool HasCommand(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Exit code, standard output and standard error of one run.
struct Result {
    int code;
    std::string out, err;
};

using test::ReadBytes;
using test::WriteBytes;

}  // namespace pagelark::tooltest
