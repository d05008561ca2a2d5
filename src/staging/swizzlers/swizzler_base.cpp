#include "staging/swizzlers/swizzler_base.h"

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/definition_files.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"SwizzlerBase"};
constexpr int kStopPolls = 10;
constexpr Duration kStopPoll = std::chrono::seconds(1);
constexpr std::string_view kMask = "********";

bool IsStarted(const ServerAdmin& admin, const std::string& name, const std::string& type, bool& started) {
  ServiceStatus status;
  if (FAILED(admin.GetConfigurationStatus(name, type, status))) {
    ClearErrorInfo();
    return false;
  }
  started = status.started;
  return true;
}

}  // namespace

ServiceStopGuard::ServiceStopGuard(const ServerAdmin& admin, const ServiceConfiguration& configuration)
    : admin_(admin), name_(configuration.Name()), type_(configuration.Type()) {
  bool started = false;
  if (!IsStarted(admin_, name_, type_, started) || !started) return;
  if (FAILED(admin_.StopConfiguration(name_, type_))) {
    kLog.LogErrorInfo("Stopping the service failed", E_FAIL);
    ClearErrorInfo();
    return;
  }
  was_started_ = true;
  // A service that is still not stopped is swizzled all the same.
  for (int poll = 0; poll < kStopPolls && IsStarted(admin_, name_, type_, started) && started; ++poll) {
    Sleep(kStopPoll);
  }
}

ServiceStopGuard::~ServiceStopGuard() {
  if (!was_started_) return;
  const PreservedErrorInfo preserved;
  if (FAILED(admin_.StartConfiguration(name_, type_)))
    kLog.Warning("The service {} could not be started again.", name_);
}

HRESULT SwizzlerBase::SetUseDSIDConnStrings(bool use) {
  if (!admin_.Connection().IsOpen()) return Fail(E_FAIL, "The swizzler has no connection to the server.");
  RETURN_IF_FAILED(LoadRegisteredDataStores(admin_));
  DataStoreHelper::Get().SetUseDSIDConnStrings(use);
  return S_OK;
}

HRESULT SwizzlerBase::OpenForPublishing(ISDMapping& mapping, bool use_dsid_conn_strings, SwizzleScope& scope) {
  RETURN_IF_FAILED(SetUseDSIDConnStrings(use_dsid_conn_strings));
  scope.reset.emplace();
  return scope.helper.InitForPublishing(admin_, &mapping);
}

HRESULT SwizzlerBase::OpenForExternalizing(SwizzleScope& scope) {
  RETURN_IF_FAILED(SetUseDSIDConnStrings(true));
  scope.reset.emplace();
  return scope.helper.InitForExternalizing(admin_);
}

HRESULT SwizzlerBase::GetServiceConfiguration(ISDMapping& mapping, ServiceConfiguration*& configuration) {
  configuration = mapping.Manifest().FirstConfiguration();
  return configuration ? S_OK : Fail(E_FAIL, "The service definition has no service configuration.");
}

HRESULT SwizzlerBase::TestConnectionString(std::string_view connection_string) {
  if (connection_string.empty()) return Fail(E_FAIL, "The new connection string is empty.");
  WorkspacePtr workspace;
  return Workspace::OpenFromString(connection_string, workspace, WorkspaceAccess::kReadOnly);
}

HRESULT SwizzlerBase::GetServiceNameParts(const ServiceConfiguration& configuration, ServiceNameParts& parts) {
  parts.full_name = configuration.Name();
  parts.type = configuration.Type();
  if (parts.full_name.empty() || parts.type.empty()) return Fail(E_FAIL, "The configuration has no name or type.");
  const size_t slash = parts.full_name.find('/');
  if (slash != std::string::npos && slash > 0) {
    parts.folder = parts.full_name.substr(0, slash);
    parts.name = parts.full_name.substr(slash + 1);
  } else {
    parts.folder.clear();
    parts.name = parts.full_name;
  }
  return S_OK;
}

HRESULT SwizzlerBase::UpdateManifest(const ServiceConfiguration& configuration, const SwizzleHelper& helper) const {
  ServiceNameParts parts;
  RETURN_IF_FAILED(GetServiceNameParts(configuration, parts));
  const std::string url = admin_.Connection().ServiceAdminUrl(parts.full_name, parts.type);
  if (url.empty()) return Fail(E_FAIL, "The service has no administrative URL.");

  TempFolder temp;
  RETURN_IF_FAILED(temp.Create());
  const FileSystemPath manifest_file = temp.Path() / kManifestXmlFile;
  RETURN_IF_FAILED(admin_.Connection().Rest().Download(url + "/iteminfo/manifest/manifest.xml", manifest_file));
  RETURN_IF_FAILED(configuration.WriteFile(temp.Path() / kServiceConfigurationFile));

  ServiceManifest manifest;
  RETURN_IF_FAILED(ReadManifestFile(manifest_file, manifest));
  bool changed = false;
  for (DatabaseElement& database : manifest.databases) {
    if (!ContainsNoCase(database.target_factory, "GvxWorkspaceFactory")) continue;
    std::string swizzled;
    const HRESULT hr = helper.GetSwizzledConnString(database.target_connection_string,
                                                    SwizzleHelper::ConnStringKind::kConnectionString, swizzled);
    RETURN_IF_FAILED(hr);
    if (hr == S_OK && !swizzled.empty()) {
      database.target_connection_string = swizzled;
      changed = true;
    }
  }
  if (!changed) return S_FALSE;
  RETURN_IF_FAILED(WriteManifestFiles(temp.Path(), manifest));
  RETURN_IF_FAILED(UploadItemInfoFile(manifest_file, url));
  return UploadItemInfoFile(temp.Path() / kManifestJsonFile, url);
}

HRESULT SwizzlerBase::UploadItemInfoFile(const FileSystemPath& file, const std::string& service_url) const {
  MultipartForm form;
  form.AddValuePart("f", "json");
  form.AddValuePart("folder", "manifest");
  form.AddFilePart("file", file);
  JsonObject reply;
  return admin_.Connection().Rest().PostMultipart(service_url + "/iteminfo/upload", std::move(form), reply);
}

std::string ConfigurationText(const ServiceConfiguration& configuration, std::string_view name) {
  for (const JsonMember& member : configuration.Properties()) {
    if (EqualsNoCase(member.name, name)) return member.value.Text();
  }
  return {};
}

void SetConfigurationText(ServiceConfiguration& configuration, std::string_view name, std::string_view value) {
  for (const JsonMember& member : configuration.Properties()) {
    if (EqualsNoCase(member.name, name)) {
      configuration.SetProperty(member.name, value);
      return;
    }
  }
  configuration.SetProperty(name, value);
}

std::string MaskPasswords(std::string_view connection_string) {
  PropertySet properties;
  if (connection_string.find('=') == std::string_view::npos) return std::string(connection_string);
  if (FAILED(ParseConnectString(connection_string, properties))) {
    ClearErrorInfo();
    // A text that cannot be taken apart may still hold a password: then none of it is shown.
    const bool secret =
        ContainsNoCase(connection_string, ConnectionProperty::kPassword) || ContainsNoCase(connection_string, "PWD");
    return secret ? std::string(kMask) : std::string(connection_string);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : properties) {
    const bool secret = EqualsNoCase(name, ConnectionProperty::kPassword) ||
                        EqualsNoCase(name, ConnectionProperty::kEncryptedPassword) || EqualsNoCase(name, "PWD");
    entries.push_back(name + '=' + (secret ? std::string(kMask) : value.Text()));
  }
  return Join(entries, ";");
}

}  // namespace zandrel
