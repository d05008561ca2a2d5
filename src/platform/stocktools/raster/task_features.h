#pragma once

#include <string>

#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

// Where features lie: a file of them, and the layer in it (empty for its only one).
struct TaskFeatures {
  FileSystemPath file;
  std::string layer;
  TablePtr table;
};

}  // namespace zandrel
