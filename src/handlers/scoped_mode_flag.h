#pragma once

#include "platform/geodatabase/table.h"

namespace zandrel {

// Keeps a table in its load-only mode for a scope, while many rows go into it, and ends the mode, with the index
// that the mode put off, when the scope ends. A null table, or one that cannot take the mode, is left as it is: its
// rows go in the usual way.
class ScopedModeFlag {
 public:
  explicit ScopedModeFlag(Table* table);
  ScopedModeFlag(const ScopedModeFlag&) = delete;
  ScopedModeFlag& operator=(const ScopedModeFlag&) = delete;
  ~ScopedModeFlag();

  bool IsHeld() const { return table_ != nullptr; }

 private:
  TablePtr table_;  // Null when nothing is held.
};

}  // namespace zandrel
