#pragma once
// Losing the X display (a session that ends without a signal) makes GDK end the process at
// once with _exit(1), skipping every clean-up. While a TDisplayLossHandler lives, its
// callback runs first; the process then ends with exit code 1 as before.
#include <functional>

typedef struct _XDisplay Display;

namespace pagelark::platform {

class TDisplayLossHandler {
public:
    // onLost must not use the display or any window: the connection is gone.
    explicit TDisplayLossHandler(std::function<void()> onLost);
    ~TDisplayLossHandler();
    TDisplayLossHandler(const TDisplayLossHandler&) = delete;
    TDisplayLossHandler& operator=(const TDisplayLossHandler&) = delete;

private:
    std::function<void()> FOnLost;
    Display* FDisplay = nullptr;  // the X display watched; null on other backends
    int (*FPreviousHandler)(Display*) = nullptr;
};

}  // namespace pagelark::platform
