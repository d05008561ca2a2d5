#pragma once

#include <atomic>

namespace zandrel {

// One for each living object of the library and each `LockServer` lock. The module may be unloaded at 0.
inline std::atomic<int> ModuleObjectCount = 0;

}  // namespace zandrel
