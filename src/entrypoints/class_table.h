#pragma once

#include <vector>

#include "platform/com/activation.h"

namespace zandrel {

struct ClassTableEntry {
  GUID clsid;
  const char* class_name;
  ComPtr<IClassFactory> factory;
};

// Every creatable class of the library. Built on first use, and unchanged from then on.
const std::vector<ClassTableEntry>& ClassTable();

}  // namespace zandrel
