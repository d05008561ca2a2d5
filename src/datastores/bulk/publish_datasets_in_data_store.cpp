#include "datastores/bulk/publish_datasets_in_data_store.h"

#include "datastores/bulk/datasets_and_layers_synchronizer.h"
#include "module/hosting/admin_connection.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kDatastoreId{0, "datastoreId"};
constexpr ParameterPosition kTemplate{1, "templateSvcConfig"};
constexpr ParameterPosition kPortalFolder{2, "portalFolderId"};
constexpr ParameterPosition kServerFolder{3, "serverFolder"};
constexpr ParameterPosition kOptions{4, "options"};
constexpr ParameterPosition kCreatedServices{5, "createdSvcsInfo"};

constexpr ServerLogger kLog{"GPPublishDatasetsInDataStore.Execute"};

struct Inputs {
  std::string datastore_id;
  JsonObject configured;
  std::string portal_folder;
  std::string server_folder;
  JsonObject options;
};

HRESULT Refuse(IGPMessages& messages, std::string_view argument) {
  messages.AddError(Message::kInvalidValue, argument);
  return E_FAIL;
}

// "/" is the root, which takes no services.
std::string FolderOrEmpty(const std::string& text) { return text == "/" ? std::string() : text; }

HRESULT ReadParameters(IArray& values, IGPMessages& messages, Inputs& inputs) {
  inputs.datastore_id = GetTextValue(values, kDatastoreId);
  inputs.server_folder = FolderOrEmpty(GetTextValue(values, kServerFolder));
  inputs.portal_folder = FolderOrEmpty(GetTextValue(values, kPortalFolder));
  if (inputs.server_folder.empty()) return Refuse(messages, "server folder (can't be empty or root)");
  if (inputs.portal_folder.empty()) return Refuse(messages, "portal folder (can't be empty or root)");
  if (FAILED(JsonObject::Parse(GetTextValue(values, kTemplate), inputs.configured))) {
    return Refuse(messages, "template service configuration (invalid json)");
  }
  // No options text is no options.
  const std::string options = GetTextValue(values, kOptions);
  if (!options.empty() && FAILED(JsonObject::Parse(options, inputs.options))) {
    return Refuse(messages, "options (invalid json)");
  }
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPPublishDatasetsInDataStore::Parameters() const {
  return {
      {.at = kDatastoreId, .display_name = StringId::kBulkDataStoreId},
      {.at = kTemplate, .display_name = StringId::kTemplateServiceConfiguration},
      {.at = kPortalFolder, .display_name = StringId::kPortalFolder},
      {.at = kServerFolder, .display_name = StringId::kServerFolder},
      {.at = kOptions, .display_name = StringId::kBulkPublishOptions, .use = kOptionalInput},
      {.at = kCreatedServices, .display_name = StringId::kCreatedServices, .use = kDerivedOutput},
  };
}

HRESULT GPPublishDatasetsInDataStore::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                          IGPMessages& messages) {
  const ScopedMethodLogger scope(kLog);
  ServerMsgMgr::LogGPJobId(kLog);
  Inputs inputs;
  RETURN_IF_FAILED(ReadParameters(values, messages, inputs));
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    kLog.Detail("Inputs");
    kLog.Detail("datastoreId: {}", inputs.datastore_id);
    if (!inputs.configured.IsEmpty()) kLog.Detail("templateConfig: {}", inputs.configured.ToString());
    kLog.Detail("portalFolderId: {}", inputs.portal_folder);
    kLog.Detail("serverFolder: {}", inputs.server_folder);
    if (!inputs.options.IsEmpty()) kLog.Detail("options: {}", inputs.options.ToString());
  }

  ServerAdmin admin;
  FileSystemPath scratch;
  RETURN_IF_FAILED(ZandrelHelper::ConnectInServer(env, kLog, admin, scratch));
  DatasetsAndLayersSynchronizer synchronizer(ServerMsgMgr(&messages, cancel), scratch, std::move(admin));
  JsonObject result;
  HRESULT hr = synchronizer.PublishServices(inputs.datastore_id, inputs.configured, inputs.portal_folder,
                                            inputs.server_folder, inputs.options, result);
  if (FAILED(hr)) {
    kLog.LogErrorInfo("PublishServices", hr);
    return hr;
  }
  if (result.IsEmpty()) return Fail(E_FAIL, "Publishing the data store's datasets gave no result.");
  SetValue(values, kCreatedServices, result.ToString());
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
