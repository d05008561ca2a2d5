#include "platform/geodatabase/catalog/relationships.h"
#include "platform/stocktools/stock_tool.h"
#include "platform/stocktools/table_view.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kRelationshipClass{0, "in_rel_class"};

HRESULT Migrate(IArray& values) {
  WorkspacePtr workspace;
  std::string name;
  RETURN_IF_FAILED(OpenRelationshipClassParameter(GetTextValue(values, kRelationshipClass), workspace, name));
  RETURN_IF_FAILED(MigrateRelationshipClassToGlobalIds(*workspace, name));
  return S_OK;
}

// Re-keys a relationship class from the object IDs of its tables to their GlobalIDs, rows and definition alike. One
// that is keyed on GlobalIDs already is left as it is.
class MigrateRelationshipClass final : public StockTool {
 public:
  static constexpr std::string_view kName = "MigrateRelationshipClass";

  MigrateRelationshipClass() : StockTool(kName, "Migrate a relationship class to GlobalID keys") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Migrate(values); }

  std::vector<Parameter> Parameters() const override {
    return {{kRelationshipClass, {.display_name = "Input Relationship Class"}}};
  }
};

const StockToolRegistration<MigrateRelationshipClass> registration;

}  // namespace
}  // namespace zandrel
