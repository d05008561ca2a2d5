#include "datastores/tools/describe_datastore.h"

#include "datastores/catalog/cloud_catalog.h"
#include "datastores/catalog/folder_catalog.h"
#include "datastores/catalog/workspace_catalog.h"
#include "module/hosting/admin_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "portal/publishing/data_stores.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kDatastoreId{0, "datastoreId"};
constexpr ParameterPosition kPath{1, "path"};
constexpr ParameterPosition kType{2, "type"};
constexpr ParameterPosition kOptions{3, "options"};
constexpr ParameterPosition kDescription{4, "datastoreDescription"};

constexpr ServerLogger kLog{"DescribeDatastore.Execute"};

HRESULT Refuse(IGPMessages& messages, std::string_view argument) {
  messages.AddError(Message::kInvalidValue, argument);
  return E_FAIL;
}

struct Inputs {
  std::string id;
  std::string path;
  std::string type;
  std::optional<JsonObject> options;  // None: the catalogs keep their defaults.
};

HRESULT ReadInputs(IArray& values, IGPMessages& messages, Inputs& inputs) {
  inputs.id = GetTextValue(values, kDatastoreId);
  inputs.path = GetTextValue(values, kPath);
  inputs.type = GetTextValue(values, kType);
  if (inputs.id.empty()) return Refuse(messages, "datastoreId (empty)");
  if (inputs.path.empty()) return Refuse(messages, "path (empty)");
  if (inputs.type.empty()) return Refuse(messages, "type (empty)");
  // No options text is no options.
  const std::string options = GetTextValue(values, kOptions);
  if (options.empty()) return S_OK;
  JsonObject parsed;
  if (FAILED(JsonObject::Parse(options, parsed))) return Refuse(messages, "options (invalid json)");
  inputs.options = std::move(parsed);
  return S_OK;
}

// The inspector of the store's kind; null for a kind that has none.
std::unique_ptr<DatastoreCatalog> MakeCatalog(DataStoreKind kind, const ServerMsgMgr& manager,
                                              const FileSystemPath& scratch, const ServerAdmin& admin,
                                              const DataStoreItem& item, const std::string& id) {
  kLog.Detail("Creating datastore inspector.");
  if (kind == PortalUtils::kAnyCloudStore) return std::make_unique<CloudCatalog>(manager, scratch, admin, item, id);
  if (kind == DataStoreKind::kFolder) return std::make_unique<FolderCatalog>(manager, scratch, admin, item, id);
  if (kind == DataStoreKind::kEnterpriseDatabase) {
    return std::make_unique<WorkspaceCatalog>(manager, scratch, admin, item, id);
  }
  return nullptr;
}

}  // namespace

std::vector<ParameterDeclaration> GPDescribeDatastore::Parameters() const {
  return {
      {.at = kDatastoreId, .display_name = StringId::kDataStoreId},
      {.at = kPath, .display_name = StringId::kDescribePath},
      {.at = kType, .display_name = StringId::kDescribeType},
      {.at = kOptions, .display_name = StringId::kDescribeOptions, .use = kOptionalInput},
      {.at = kDescription, .display_name = StringId::kDataStoreDescription, .use = kDerivedOutput},
  };
}

HRESULT GPDescribeDatastore::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                 IGPMessages& messages) {
  Inputs inputs;
  RETURN_IF_FAILED(ReadInputs(values, messages, inputs));

  const ServerMsgMgr manager(&messages, cancel);
  ServerMsgMgr::LogGPJobId(kLog);
  ServerAdmin admin;
  FileSystemPath scratch;
  RETURN_IF_FAILED(ZandrelHelper::ConnectInServer(env, kLog, admin, scratch));
  DataStoreKind kind = DataStoreKind::kUnknown;
  DataStoreItem item;
  if (const HRESULT hr = PortalUtils::DescribeDataStore(admin, inputs.id, manager, kind, item); FAILED(hr)) {
    kLog.LogErrorInfo("DescribeDataStore", hr);
    return hr;
  }
  const std::unique_ptr<DatastoreCatalog> catalog = MakeCatalog(kind, manager, scratch, admin, item, inputs.id);
  if (!catalog) return Refuse(messages, "datastoreId (unsupported type)");

  kLog.Detail("Asking inspector to describe the datastore.");
  std::string text;
  const JsonObject* options = inputs.options ? &*inputs.options : nullptr;
  if (const HRESULT hr = catalog->Describe(inputs.path, inputs.type, options, text); FAILED(hr)) {
    kLog.Error("Describe datastore failed.");
    kLog.LogErrorInfo("Describe", hr);
    return hr;
  }
  kLog.Detail("Returning the results.");
  SetValue(values, kDescription, text);
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
