#pragma once

#include <string>

namespace zandrel {

// Why one layer could not be opened or drawn.
struct LayerError {
  std::string layer_name;
  std::string description;
  bool data_access = true;  // Its data could not be read; otherwise the drawing itself failed.
};

}  // namespace zandrel
