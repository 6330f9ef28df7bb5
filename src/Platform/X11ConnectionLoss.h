#pragma once

#include <atomic>

struct _XDisplay;

namespace Platform {

// Xlib ends the process when a connection to the server fails. A display
// watched here sets `*lost` instead, and every later Xlib call on it returns
// at once; its owner then closes it. Displays that are not watched keep
// Xlib's behaviour. `lost` must outlive the display.
void watchConnectionLoss(_XDisplay* display, std::atomic<bool>* lost);

}  // namespace Platform
