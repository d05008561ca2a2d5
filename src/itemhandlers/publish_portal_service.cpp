#include "itemhandlers/publish_portal_service.h"

#include <cctype>
#include <chrono>
#include <utility>

#include "itemhandlers/portal_tool_support.h"
#include "module/error_reporting.h"
#include "module/hosting/admin_connection.h"
#include "platform/com/guid.h"
#include "platform/com/prog_ids.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/manifest.h"
#include "portal/archive/archive_reader.h"
#include "portal/client/url_guard.h"
#include "portal/publishing/masked_log.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kUploadItemId{0, "uploadItemId"};
constexpr ParameterPosition kFileType{1, "fileType"};
constexpr ParameterPosition kPublishParameters{2, "portalPubParameters"};
constexpr ParameterPosition kPublishOptions{3, "hostedServerPubOptions"};
constexpr ParameterPosition kPublishResults{4, "publishResults"};

constexpr std::string_view kFileTypes =
    "SHAPEFILE, CSV, SD, SERVICEDEFINITION, FEATURECOLLECTION, FEATURESERVICE, MAPSERVICE, FILEGEODATABASE, "
    "SQLITEGEODATABASE, SCENEPACKAGE, GEOPACKAGE, GEOJSON, TILEPACKAGE, VECTORTILEPACKAGE, EXCEL, COMPACTTILEPACKAGE";

constexpr ServerLogger kLog{"PublishPortalService.Execute"};
constexpr ServerLogger kConnectLog{"GPPublishPortalService::SelfConnect"};
constexpr ServerLogger kDownloadLog{"GPPublishPortalService::DownloadSD"};

// Publish parameters this long are written to a file of the work folder, and the log names the file.
constexpr size_t kLongestLoggedParameters = 102400;
constexpr std::chrono::seconds kDownloadTimeout{1800};

HRESULT Refuse(StringId reason, IGPMessages& messages) {
  messages.AddError(Message::kExecutionFailed, LoadString(reason));
  return E_FAIL;
}

// A tile package whose file is named ".tpkx" holds the compact layout.
std::string ResolveFileType(std::string file_type, const JsonObject& options) {
  if (EqualsNoCase(file_type, "TILEPACKAGE") && EndsWithNoCase(options["fileName"].Text(), ".tpkx")) {
    return "COMPACTTILEPACKAGE";
  }
  return file_type;
}

// 32 lower-case hexadecimal digits.
std::string NewGuidText() {
  std::string text;
  for (const char c : ToString(NewGuid())) {
    if (std::isxdigit(static_cast<unsigned char>(c))) text += static_cast<char>(std::tolower(c));
  }
  return text;
}

// The publish options, with what the publish adds to them, and the item's type, which the options may refine.
HRESULT ReadOptionsAndType(IArray& values, IGPMessages& messages, JsonObject& options, std::string& file_type,
                           PortalFileType& type) {
  const std::string options_text = GetTextValue(values, kPublishOptions);
  if (!options_text.empty()) {
    if (FAILED(JsonObject::Parse(options_text, options)))
      return Refuse(StringId::kInvalidPortalPublishOptions, messages);
    options.Set("returnServiceUrls", false);
  }
  file_type = GetTextValue(values, kFileType);
  if (file_type.empty()) return Refuse(StringId::kInvalidPublishFileType, messages);
  file_type = ResolveFileType(std::move(file_type), options);
  type = GetPortalFileType(file_type);
  if (type == PortalFileType::kUnknown) return Refuse(StringId::kInvalidPublishFileType, messages);
  options.Set("hostedDataFormat", ToCode(type));
  return S_OK;
}

// The publish parameters, when there are any; their editor tracking goes into the options.
HRESULT ReadParameters(const std::string& text, IGPMessages& messages, std::optional<JsonObject>& parameters,
                       JsonObject& options) {
  if (text.empty()) return S_OK;
  kLog.Log(LogLevel::kStep, LogCode::kStep, "Parse pubParams json");
  if (FAILED(JsonObject::Parse(text, parameters.emplace())))
    return Refuse(StringId::kInvalidPublishParameters, messages);
  if (std::optional<JsonObject> tracking = (*parameters)["editorTrackingInfo"].AsObject()) {
    options.Set("editorTrackingInfo", std::move(*tracking));
  }
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPPublishPortalService::Parameters() const {
  return {
      {.at = kUploadItemId, .display_name = StringId::kUploadItemId},
      {.at = kFileType, .display_name = StringId::kFileType, .domain = MakeValueListDomain(kFileTypes)},
      {.at = kPublishParameters, .display_name = StringId::kPortalPublishParameters, .use = kOptionalInput},
      {.at = kPublishOptions, .display_name = StringId::kHostedServerPublishOptions, .use = kOptionalInput},
      {.at = kPublishResults, .display_name = StringId::kPublishResults, .use = kDerivedOutput},
  };
}

// The publish made the service, but a start that failed is only a warning of the publishing tool that ran inside,
// whose messages stay there: the run would say nothing of a service that does not answer.
void GPPublishPortalService::WarnOfServiceNotStarted(const std::string& result, IGPMessages& messages) const {
  JsonObject published;
  if (FAILED(JsonObject::Parse(result, published))) return ClearErrorInfo();
  const JsonValue& service = published["svcConfigInfo"];
  const std::string folder = service["folder"].Text();
  const std::string name = folder.empty() ? service["name"].Text() : folder + "/" + service["name"].Text();
  ServiceStatus status;
  if (service["name"].Text().empty() || FAILED(admin_.GetConfigurationStatus(name, service["type"].Text(), status))) {
    return ClearErrorInfo();
  }
  if (!status.started) messages.AddWarning(Message::kServiceNotStarted);
}

HRESULT GPPublishPortalService::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  return PortalToolValidate(values, env, messages);
}

HRESULT GPPublishPortalService::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                    IGPMessages& messages) {
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  const std::string upload_id = GetTextValue(values, kUploadItemId);
  if (upload_id.empty()) return Refuse(StringId::kInvalidItemDataUrl, messages);

  const std::string parameters_text = GetTextValue(values, kPublishParameters);
  JsonObject options;
  std::string file_type;
  PortalFileType type = PortalFileType::kUnknown;
  RETURN_IF_FAILED(ReadOptionsAndType(values, messages, options, file_type, type));

  const ServerMsgMgr msg_mgr(&messages, cancel);
  ServerMsgMgr::LogGPJobId(kLog);
  if (const HRESULT hr = SelfConnect(); FAILED(hr)) {
    return msg_mgr.ReportError(hr, kLog, Message::kCannotConnectToOwnServer);
  }
  if (const HRESULT hr = GetScratchWorkspace(env, work_folder_); FAILED(hr)) {
    kLog.LogErrorInfo("GetScratchWorkspace", hr);
    return hr;
  }

  if (type == PortalFileType::kServiceDefinition) RETURN_IF_FAILED(FetchServiceDefinition(options, messages));

  if (ServerLogger::WillLog(LogLevel::kDetail)) LogPublishInputs(options, parameters_text, upload_id, file_type);

  std::optional<JsonObject> parameters;
  RETURN_IF_FAILED(ReadParameters(parameters_text, messages, parameters, options));

  const HandlerContext context{.messages = &msg_mgr,
                               .work_folder = work_folder_,
                               .server = admin_.Connection(),
                               .tarrowind = is_tarrowind_,
                               .publish_options = &options};
  const PublishHandlerRequest request{.type = type,
                                      .upload_id = upload_id,
                                      .publish_parameters = parameters ? &*parameters : nullptr,
                                      .publish_options = &options};
  std::string result;
  if (const HRESULT hr = PublishByType(request, context, result); FAILED(hr)) {
    kLog.LogErrorInfo("Publish", hr);
    return hr;
  }
  SetValue(values, kPublishResults, result);
  WarnOfServiceNotStarted(result, messages);
  kLog.Log(LogLevel::kProgress, LogCode::kStep, "{}", LoadString(StringId::kPublishPortalServiceFinished));
  ClearErrorInfo();
  return S_OK;
}

// The inputs in the log, without the tokens that they may hold. Long publish parameters go to a file of the work
// folder.
void GPPublishPortalService::LogPublishInputs(const JsonObject& options, const std::string& parameters_text,
                                              const std::string& upload_id, const std::string& file_type) const {
  kLog.Detail("{}", FormatString(StringId::kPublishPortalServiceInputs, upload_id, file_type));
  kLog.Detail("PublishOptions: {}", OptionsForLog(options));
  if (parameters_text.size() >= kLongestLoggedParameters) {
    const FileSystemPath file = work_folder_ / "pubParams.json";
    IgnoreFailure(file.Write(OptionsForLog(parameters_text)));
    kLog.Detail("{}", FormatString(StringId::kPublishPortalServiceParameters, file.Text()));
  } else {
    kLog.Detail("{}", FormatString(StringId::kPublishPortalServiceParameters, OptionsForLog(parameters_text)));
  }
}

HRESULT GPPublishPortalService::SelfConnect() {
  kConnectLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kConnectLog.Tag());
  ServerConnectionName name;
  if (const HRESULT hr = ZandrelHelper::GetInServerConnection(name); FAILED(hr)) {
    kConnectLog.Error("Failed to get in-server connection name object.");
    return hr;
  }
  if (const HRESULT hr = ZandrelHelper::ConnectAsAdminWithRetry(name, admin_); FAILED(hr)) {
    kConnectLog.Error("Failed to establish in-server connection.");
    return hr;
  }
  is_tarrowind_ = admin_.Connection().IsTarrowind();
  kConnectLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kConnectLog.Tag());
  return S_OK;
}

// A service definition at a URL is fetched first, into the server's output directory. A download that fails leaves the
// URL to the publishing tool; one to a host that the server may not reach for a caller ends the run.
HRESULT GPPublishPortalService::FetchServiceDefinition(JsonObject& options, IGPMessages& messages) {
  const std::string url = options["sourceUrl"].Text();
  FileSystemPath path;
  if (!url.empty()) {
    bool refused = false;
    if (const HRESULT hr = DownloadSD(url, path, refused); FAILED(hr)) {
      if (refused) return ReportStepFailure(hr, kDownloadLog, "DownloadSD", messages);
      kDownloadLog.LogErrorInfo("DownloadSD", hr);
      ClearErrorInfo();
      path = {};
    }
  }
  if (path.IsEmpty()) {
    ServerLogger("PublishPortalService.Uses10Runtime").Detail("Input is SD with no SDC data. Not using 10x.");
    return S_OK;
  }
  options.Remove("sourceUrl");
  options.Set("sdFullPath", path.Text());
  if (SDUses10Runtime(path)) {
    kLog.Warning(
        "This service definition cannot be published because it was created for use with the Quarnel service runtime, "
        "that is no longer supported. Please republish this service definition using Lunstead.");
    messages.AddError(Message::kLegacyRuntime);
    return E_FAIL;
  }
  return S_OK;
}

// Whether a data source of the definition's manifest is the compressed data of the older runtime. A definition that
// cannot be read, or a source whose class is not known, ends the search with no.
bool GPPublishPortalService::SDUses10Runtime(const FileSystemPath& path) const {
  const PreservedErrorInfo preserved;
  kelmSevenZip::C7ZipReader reader;
  if (FAILED(reader.OpenArchive(path)) || !reader.HasItem(kManifestXmlFile) ||
      !reader.HasItem(kServiceConfigurationFile)) {
    return false;
  }
  TempFolder temp;
  if (FAILED(temp.Create(work_folder_)) || FAILED(reader.ExtractItem(kManifestXmlFile, temp.Path()))) return false;
  reader.Close();
  ServiceManifest manifest;
  if (FAILED(ReadManifestFile(temp.Path() / kManifestXmlFile, manifest))) return false;
  for (const DatabaseElement& database : manifest.databases) {
    GUID clsid{};
    if (database.source_factory.empty() || FAILED(CLSIDFromProgID(database.source_factory, clsid))) return false;
    if (clsid == kOlderRuntimeDataClass) {
      ServerLogger("GPPublishPortalService.SDUses10Runtime").Detail("Input is SD with SDC data. Delegating to 10.");
      return true;
    }
  }
  return false;
}

HRESULT GPPublishPortalService::GetServerDirectoryPath(FileSystemPath& path) const {
  std::vector<ServerDirectory> directories;
  RETURN_IF_FAILED(admin_.GetServerDirectories(directories));
  for (const ServerDirectory& directory : directories) {
    if (directory.type == ServerDirectoryType::kOutput) {
      path = FileSystemPath(directory.physical_path);
      return S_OK;
    }
  }
  return S_FALSE;
}

// The URL is checked before the request and at each redirect; `refused` tells such a refusal from a failed download.
HRESULT GPPublishPortalService::DownloadSD(const std::string& url, FileSystemPath& path, bool& refused) const {
  kDownloadLog.Detail("sourceUrl: {}", UrlWithoutSecrets(url));
  refused = false;
  if (const HRESULT hr = PortalUtils::CheckUrlHostAllowed(url); FAILED(hr)) {
    refused = true;
    return hr;
  }
  FileSystemPath folder;
  if (GetServerDirectoryPath(folder) != S_OK || folder.IsEmpty() || !folder.IsDirectory()) folder = work_folder_;
  ClearErrorInfo();
  if (folder.IsEmpty()) return Fail(E_FAIL, "There is no folder for the service definition.");
  const FileSystemPath file = folder / ("a" + NewGuidText() + ".sd");
  kDownloadLog.Detail("downloading sd to: {}", file.Text());

  RestConnection request;
  request.SetTimeout(kDownloadTimeout);
  request.SetUrlGuard([&refused](std::string_view next) {
    const HRESULT hr = PortalUtils::CheckUrlHostAllowed(next);
    if (FAILED(hr)) refused = true;
    return hr;
  });
  if (const HRESULT hr = request.Download(url, file); FAILED(hr)) {
    if (refused) return hr;
    return Fail(E_FAIL, "Unable to download service definition.");
  }
  if (!file.IsFile()) return Fail(E_FAIL, "sdFile not found: {}", file.Text());
  kDownloadLog.Detail("downloaded SD: {}", file.Text());
  path = file;
  return S_OK;
}

HRESULT GPPublishPortalService::PublishByType(const PublishHandlerRequest& request, const HandlerContext& context,
                                              std::string& result) {
  switch (request.type) {
    case PortalFileType::kServiceDefinition:
      return PublishServiceDefinition(request, context, result);
    case PortalFileType::kFeatureService:
      return PublishFeatureService(request, context, result);
    case PortalFileType::kMapService:
      return ZandrelHelper::SetErrorDescription(E_FAIL, "Publishing a dynamic map service isn't supported in 10.7.");
    default:
      return PublishWithHandler(request, context, result);
  }
}

HRESULT GPPublishPortalService::PublishServiceDefinition(const PublishHandlerRequest& request,
                                                         const HandlerContext& context, std::string& result) {
  const HandlerPtr handler = CreatePublishHandler(request.type, context);
  if (!handler) return ZandrelHelper::SetErrorDescription(E_FAIL, "No handler publishes a service definition.");
  const JsonObject none;
  return handler->Publish(request.publish_parameters ? *request.publish_parameters : none, {}, request.publish_options,
                          result);
}

}  // namespace zandrel
