#pragma once

#include <string>

#include "platform/geodatabase/table.h"

namespace zandrel::MapX {

// The field that a layer or table over `table` shows by default: the first text field that is neither the area nor
// the length field of a feature class. Empty when there is none.
std::string GetDefaultDisplayField(const Table& table);

}  // namespace zandrel::MapX
