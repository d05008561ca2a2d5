#include "platform/geoprocessing/tool_catalog.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Each tool's list of parameters, which its base refuses when a position is not its place or a name stands twice.
TEST(StockTools, EveryToolDeclaresEachParameterAtItsPlaceOnce) {
  const std::vector<std::string> names = ListStockTools();
  EXPECT_GE(names.size(), 27u);
  for (const std::string& name : names) {
    ComPtr<IGPFunction> tool;
    ASSERT_OK(CreateTool(name, tool));
    ComPtr<IArray> parameters;
    EXPECT_OK(tool->get_ParameterInfo(parameters)) << name << ": " << GetErrorDescription();
  }
}

}  // namespace
}  // namespace zandrel
