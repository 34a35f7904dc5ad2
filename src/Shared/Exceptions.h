#pragma once
#include <stdexcept>
#include <string>

namespace pagelark {

// Every failure the system raises carries a fixed English text (UTF-8) as its message.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pagelark
