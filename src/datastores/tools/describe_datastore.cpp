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
  const std::string id = GetTextValue(values, kDatastoreId);
  const std::string path = GetTextValue(values, kPath);
  const std::string type = GetTextValue(values, kType);
  const std::string options_text = GetTextValue(values, kOptions);
  if (id.empty()) return Refuse(messages, "datastoreId (empty)");
  if (path.empty()) return Refuse(messages, "path (empty)");
  if (type.empty()) return Refuse(messages, "type (empty)");
  // No options text is no options: the catalogs keep their defaults.
  std::optional<JsonObject> options;
  if (!options_text.empty()) {
    JsonObject parsed;
    if (FAILED(JsonObject::Parse(options_text, parsed))) return Refuse(messages, "options (invalid json)");
    options = std::move(parsed);
  }

  const ServerMsgMgr manager(&messages, cancel);
  ServerMsgMgr::LogGPJobId(kLog);
  ServerAdmin admin;
  FileSystemPath scratch;
  RETURN_IF_FAILED(ZandrelHelper::ConnectInServer(env, kLog, admin, scratch));
  DataStoreKind kind = DataStoreKind::kUnknown;
  DataStoreItem item;
  if (const HRESULT hr = PortalUtils::DescribeDataStore(admin, id, manager, kind, item); FAILED(hr)) {
    kLog.LogErrorInfo("DescribeDataStore", hr);
    return hr;
  }

  kLog.Detail("Creating datastore inspector.");
  std::unique_ptr<DatastoreCatalog> catalog;
  if (kind == PortalUtils::kAnyCloudStore) {
    catalog = std::make_unique<CloudCatalog>(manager, scratch, admin, item, id);
  } else if (kind == DataStoreKind::kFolder) {
    catalog = std::make_unique<FolderCatalog>(manager, scratch, admin, item, id);
  } else if (kind == DataStoreKind::kEnterpriseDatabase) {
    catalog = std::make_unique<WorkspaceCatalog>(manager, scratch, admin, item, id);
  } else {
    return Refuse(messages, "datastoreId (unsupported type)");
  }

  kLog.Detail("Asking inspector to describe the datastore.");
  std::string text;
  if (const HRESULT hr = catalog->Describe(path, type, options ? &*options : nullptr, text); FAILED(hr)) {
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
