#include "exports/class_table.h"

#include "analysis/available_fonts.h"
#include "module/com/class_factory.h"
#include "module/server/gp_server_proxy_helper.h"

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
      Row<GPServerProxyHelper>(),
  };
  return table;
}

}  // namespace zandrel
