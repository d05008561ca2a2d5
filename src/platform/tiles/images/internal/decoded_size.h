#pragma once

#include <cstdint>

namespace zandrel {

// The longest side of a tile that is decoded. A few damaged bytes could otherwise claim gigabytes.
inline constexpr uint32_t kMaxDecodedSide = 8192;

}  // namespace zandrel
