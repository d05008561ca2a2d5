#include "platform/framework/data/json.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/stocktools/geodatabase_input.h"
#include "platform/stocktools/stock_tool.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kWorkspace{0, "in_workspace"};
constexpr ParameterPosition kDefinition{1, "in_definition"};
constexpr ParameterPosition kGuid{2, "out_version_guid"};

// {"name": "ann.fix", "access": "public", "description": "..."}; the owner is the name's first part, or else whom the
// connection edits for.
HRESULT Create(IArray& values) {
  JsonObject definition;
  std::string name;
  std::optional<std::string> access;
  std::optional<std::string> description;
  RETURN_IF_FAILED(ReadDefinition(values, kDefinition, "version", definition));
  RETURN_IF_FAILED(definition.Require("name", name));
  RETURN_IF_FAILED(definition.Read("access", access));
  RETURN_IF_FAILED(definition.Read("description", description));
  VersionAccess kind = VersionAccess::kPublic;
  if (access) RETURN_IF_FAILED(VersionAccessFromText(*access, kind));

  WorkspacePtr workspace;
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr version;
  RETURN_IF_FAILED(OpenGeodatabase(GetTextValue(values, kWorkspace), workspace));
  RETURN_IF_FAILED(VersionCatalog::Open(*workspace, catalog));
  RETURN_IF_FAILED(catalog->CreateVersion(name, kind, workspace->Editor(), description.value_or(""), version));
  SetValue(values, kGuid, ToString(version->Guid()));
  return S_OK;
}

// Makes a branch version of an enterprise geodatabase from the default as it is now, and gives its GUID.
class CreateVersion final : public StockTool {
 public:
  static constexpr std::string_view kName = "CreateVersion";

  CreateVersion() : StockTool(kName, "Create a branch version") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Create(values); }

  std::vector<Parameter> Parameters() const override {
    return {
        // Hidden, since a connection string can hold a password.
        {kWorkspace, {.display_name = "Enterprise Geodatabase"}, GPDataType::kHiddenString},
        {kDefinition, {.display_name = "Version Definition"}},
        {kGuid, {.display_name = "Version GUID", .direction = GPDirection::kOutput, .kind = GPParameterKind::kDerived}},
    };
  }
};

const StockToolRegistration<CreateVersion> registration;

}  // namespace
}  // namespace zandrel
