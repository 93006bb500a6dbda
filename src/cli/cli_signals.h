#pragma once

#include "common/platform.h"

namespace varnelo::cli {

// Ctrl-C and termination requests as calls on a thread of their own (see the platform layer).
using SignalWatcher = platform::InterruptWatcher;

}  // namespace varnelo::cli
