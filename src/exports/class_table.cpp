#include "exports/class_table.h"

#include "analysis/available_fonts.h"
#include "module/com/class_factory.h"

namespace zandrel {
namespace {

template <class T>
ClassTableEntry Row() {
  return {T::kClass.clsid, T::kClass.name, MakeComObject<ClassFactory<T>>()};
}

}  // namespace

const std::vector<ClassTableEntry>& ClassTable() {
  static const std::vector<ClassTableEntry> table{
      Row<GPKELMAvailableFonts>(),
  };
  return table;
}

}  // namespace zandrel
