#include "publishing/publish_service_definition.h"

#include "module/error_reporting.h"
#include "module/hosting/admin_connection.h"
#include "module/scoped_method_logger.h"
#include "platform/client/http/http.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/mapping/definitions/definition_files.h"
#include "portal/archive/archive_reader.h"
#include "portal/publishing/masked_log.h"
#include "portal/publishing/service_definition_file.h"
#include "publishing/image/sd_image_service_publisher.h"
#include "publishing/mapservice/sd_map_service_publisher.h"
#include "publishing/service_publishers.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kSdpId{0, "in_sdp_id"};
constexpr ParameterPosition kConfigOverwrite{1, "in_config_overwrite"};
constexpr ParameterPosition kPublishOptions{2, "in_publish_options"};
constexpr ParameterPosition kSoapUrl{3, "out_soap_svc_url"};
constexpr ParameterPosition kRestUrl{4, "out_rest_svc_url"};
constexpr ParameterPosition kResults{5, "out_results"};

constexpr ServerLogger kLog("pubSD.execute");
constexpr ServerLogger kRuntimeLog("GPPublishServiceDefinition.Uses10Runtime");
constexpr ServerLogger kManifestLog("GPPublishServiceDefinition::GetServiceManifest");
constexpr ServerLogger kFileInfoLog("pubSD.GetInputSDFileInfo");
constexpr ServerLogger kConnectLog("GPPublishServiceDefinition.SelfConnect");
constexpr LogCode kBeginExecute{23750};
constexpr LogCode kEndExecute{23751};
constexpr LogCode kBeginConnection{23752};
constexpr LogCode kEndConnection{23753};
constexpr LogCode kBeginFileInfo{23754};
constexpr LogCode kEndFileInfo{23755};
constexpr LogCode kServiceToPublish{23841};
constexpr LogCode kServicePublished{23842};
constexpr auto kDownloadTimeout = std::chrono::seconds(1800);

// The files of the archive that describe it; the first two every definition has.
constexpr const char* kManifestFiles[] = {kManifestXmlFile,   kServiceConfigurationFile,
                                          kTilingServiceFile, "iteminfo.xml",
                                          "metadata.xml",     "initialcachesettings.json"};

bool HasCurrentRuntimeProvider(const ServiceManifest& manifest) {
  const ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (!configuration) return false;
  // Staging writes it in the configuration, or among its properties.
  const std::string provider =
      configuration->Provider().empty() ? configuration->Property("provider") : configuration->Provider();
  return EqualsNoCase(provider, "Corvane11") || EqualsNoCase(provider, "plexa") ||
         EqualsNoCase(provider, "CorvaneRasterRendering");
}

bool FirstResourceStartsWithP(const ServiceManifest& manifest) {
  const ManifestResource* resource = manifest.FirstResource();
  return resource && PortalUtils::PathRootStartsWithP(resource->in_package_path);
}

// The name that the log lines give the service: the overwrite's, when it names one.
std::string ShownName(const std::string& name, const std::string& config_overwrite) {
  JsonObject overwrite;
  if (config_overwrite.empty() || FAILED(JsonObject::Parse(config_overwrite, overwrite))) {
    ClearErrorInfo();
    return name;
  }
  const std::string renamed = overwrite["service"]["name"].Text();
  return renamed.empty() ? name : renamed;
}

void LogServiceStep(StringId text, LogCode code, const std::string& name, const std::string& type,
                    const std::string& config_overwrite) {
  ServerLogger("pubSD.Execute")
      .LogMessage(LogLevel::kProgress, code, FormatString(text, ShownName(name, config_overwrite), type));
}

HRESULT Download(const std::string& url, const FileSystemPath& file) {
  std::string content;
  HttpRequest request{.url = url, .timeout = kDownloadTimeout};
  request.sink = [&content](std::string_view bytes) {
    content.append(bytes);
    return S_OK;
  };
  Response response;
  if (FAILED(SendHttpRequest(request, response)) || !response.IsSuccess() || FAILED(file.Write(content))) {
    return Fail(E_FAIL, "Unable to download service definition.");
  }
  return S_OK;
}

FileSystemPath NewDownloadPath(const FileSystemPath& scratch) {
  return scratch / fmt::format("a{}.sd", ToLower(ReplaceAll(Trim(ToString(NewGuid()), "{}"), "-", "")));
}

// The service's URLs are given only when the options ask for them.
void SetResults(IArray& values, const PublishOptions& options, const JsonObject& result) {
  const bool urls = options.returnServiceUrls;
  SetValue(values, kSoapUrl, urls ? result["svcUrls"]["SOAPUrl"].Text() : std::string());
  SetValue(values, kRestUrl, urls ? result["svcUrls"]["RESTUrl"].Text() : std::string());
  SetValue(values, kResults, result.ToString());
  ClearErrorInfo();
}

}  // namespace

std::vector<ParameterDeclaration> GPPublishServiceDefinition::Parameters() const {
  return {
      {.at = kSdpId, .display_name = StringId::kServiceDefinitionPackageId},
      {.at = kConfigOverwrite, .display_name = StringId::kConfigurationOverwrite, .use = kOptionalInput},
      {.at = kPublishOptions, .display_name = StringId::kPublishOptions, .use = kOptionalInput},
      {.at = kSoapUrl, .display_name = StringId::kPublishedSoapUrl, .use = kDerivedOutput},
      {.at = kRestUrl, .display_name = StringId::kPublishedRestUrl, .use = kDerivedOutput},
      {.at = kResults, .display_name = StringId::kPublishResults, .use = kDerivedOutput},
  };
}

HRESULT GPPublishServiceDefinition::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                        IGPMessages& messages) {
  const std::string sd_id = GetTextValue(values, kSdpId);
  const std::string config_overwrite = GetTextValue(values, kConfigOverwrite);
  const std::string options_text = GetTextValue(values, kPublishOptions);
  ServerMsgMgr msg_mgr(&messages, cancel);
  ServerMsgMgr::LogGPJobId(kLog);
  const ScopedMethodLogger scope(kLog, ScopedMethodLogger::Line{kBeginExecute, LoadString(StringId::kBeginExecute)},
                                 {kEndExecute, LoadString(StringId::kEndExecute)});
  // Each of these may carry a token or a connection's password.
  kLog.Detail("SD id: {}", sd_id);
  if (!config_overwrite.empty()) kLog.Detail("config overwrite: {}", MaskedForLog(std::string_view(config_overwrite)));
  kLog.Detail("options: {}", MaskedForLog(std::string_view(options_text)));

  PublishOptions options;
  if (FAILED(ParsePublishOptions(options, options_text))) {
    return msg_mgr.ReportError(E_INVALIDARG, kLog, Message::kCannotParsePublishOptions);
  }
  if (const HRESULT hr = SelfConnect(); FAILED(hr)) {
    return msg_mgr.ReportError(hr, kLog, Message::kCannotConnectToOwnServer);
  }
  if (const HRESULT hr = GetScratchWorkspace(env, scratch_); FAILED(hr)) {
    kLog.LogErrorInfo("GetScratchWorkspace", hr);
    return hr;
  }

  DefinitionSource source;
  auto manifest = std::make_shared<ServiceManifest>();
  HRESULT hr = GetServiceManifest(msg_mgr, sd_id, options, source, *manifest);
  if (FAILED(hr)) {
    // A definition that was not found has been reported already.
    if (!messages.HasError()) hr = msg_mgr.ReportError(hr, kManifestLog, Message::kCannotReadManifest);
  } else if (!PassesRuntimeCheck(*manifest, options, messages)) {
    hr = E_FAIL;
  } else {
    JsonObject result;
    hr = Publish(msg_mgr, source, manifest, config_overwrite, options, result);
    if (SUCCEEDED(hr)) SetResults(values, options, result);
  }

  // The definition goes from the server whether or not it was published.
  ZandrelHelper::DeletePublishedSDUnlessKept(source.upload_id, admin_);
  if (!source.downloaded.IsEmpty() && source.downloaded.IsFile()) IgnoreFailure(source.downloaded.Delete());
  return hr;
}

HRESULT GPPublishServiceDefinition::SelfConnect() {
  const ScopedMethodLogger scope(
      kConnectLog, ScopedMethodLogger::Line{kBeginConnection, LoadString(StringId::kBeginServerConnection)},
      {kEndConnection, LoadString(StringId::kEndServerConnection)});
  ServerConnectionName name;
  kConnectLog.Detail("About to call ipConnFact.GetInServerConnectionNameEx");
  if (const HRESULT hr = ZandrelHelper::GetInServerConnection(name); FAILED(hr)) {
    kConnectLog.Error("ipConnFact.GetInServerConnectionNameEx FAILED");
    return hr;
  }
  kConnectLog.Detail("ipConnFact.GetInServerConnectionNameEx SUCCEEDED");
  kConnectLog.Detail("About to call TVXAdminConnect.");
  if (const HRESULT hr = ZandrelHelper::ConnectAsAdminWithRetry(name, admin_); FAILED(hr)) {
    kConnectLog.Error("TVXAdminConnect FAILED.");
    return hr;
  }
  kConnectLog.Detail("TVXAdminConnect SUCCEEDED.");
  is_tarrowind_ = admin_.Connection().IsTarrowind();
  return S_OK;
}

HRESULT GPPublishServiceDefinition::GetInputSDFileInfo(const std::string& sd_id, const PublishOptions& options,
                                                       DefinitionSource& source) {
  const ScopedMethodLogger scope(kFileInfoLog,
                                 ScopedMethodLogger::Line{kBeginFileInfo, LoadString(StringId::kBeginGetSdFileInfo)},
                                 {kEndFileInfo, LoadString(StringId::kEndGetSdFileInfo)});
  if (!options.sdFullPath.empty()) {
    kFileInfoLog.Detail("Client passed full path to SD: {}", options.sdFullPath);
    source.path = FileSystemPath(options.sdFullPath);
    return S_OK;
  }
  if (!options.sourceUrl.empty()) {
    kFileInfoLog.Detail("Client passed a sourceUrl: {}", MaskedForLog(std::string_view(options.sourceUrl)));
    if (scratch_.IsEmpty()) return E_FAIL;
    const FileSystemPath file = NewDownloadPath(scratch_);
    source.downloaded = file;
    RETURN_IF_FAILED(Download(options.sourceUrl, file));
    if (!file.IsFile()) return Fail(E_FAIL, "sdFile not found: {}", file.Text());
    kFileInfoLog.Detail("downloaded SD: {}", file.Text());
    source.path = file;
    return S_OK;
  }
  if (is_tarrowind_) {
    kFileInfoLog.Detail("Tarrowind. Need to download SD from admin upload: {}", sd_id);
    if (scratch_.IsEmpty()) return E_FAIL;
    const FileSystemPath file = NewDownloadPath(scratch_);
    source.downloaded = file;
    source.upload_id = sd_id;
    if (FAILED(admin_.DownloadUpload(sd_id, file))) return Fail(E_FAIL, "Failed to download service definition.");
    kFileInfoLog.Detail("downloaded SD: {}", file.Text());
    source.path = file;
    return S_OK;
  }
  UploadItem item;
  RETURN_IF_FAILED(admin_.GetUpload(sd_id, item));
  source.upload_id = sd_id;
  const FileSystemPath stored(item.path_on_server);
  source.path = stored.IsFile() ? stored : stored / item.file_name;
  return S_OK;
}

HRESULT GPPublishServiceDefinition::GetServiceManifest(ServerMsgMgr& msg_mgr, const std::string& sd_id,
                                                       const PublishOptions& options, DefinitionSource& source,
                                                       ServiceManifest& manifest) {
  kManifestLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kManifestLog.Tag());
  if (const HRESULT hr = GetInputSDFileInfo(sd_id, options, source); FAILED(hr)) {
    return msg_mgr.ReportError(hr, kManifestLog, Message::kServiceDefinitionNotFound);
  }
  kManifestLog.Detail("sdFullPath: {}.", source.path.Text());
  if (source.path.IsEmpty()) return E_INVALIDARG;
  if (!source.path.IsFile()) return ZandrelHelper::SetErrorDescription(E_UNEXPECTED, "ERROR: Unable to find the SD.");

  kelmSevenZip::C7ZipReader reader;
  if (FAILED(reader.OpenArchive(source.path))) {
    return Fail(E_FAIL, "ERROR: C7ZipReader.OpenArchive failed: {}.", source.path.Text());
  }
  for (const char* required : {kManifestXmlFile, kServiceConfigurationFile}) {
    if (!reader.HasItem(required)) return Fail(E_INVALIDARG, "ERROR: invalid manifest - missing {}", required);
  }
  TempFolder temp;
  RETURN_IF_FAILED(temp.Create(scratch_.IsDirectory() ? scratch_ : SystemTempFolder()));
  for (const char* name : kManifestFiles) {
    if (reader.HasItem(name)) RETURN_IF_FAILED(reader.ExtractItem(name, temp.Path()));
  }
  reader.Close();
  RETURN_IF_FAILED(ReadManifestFile(temp.Path() / kManifestXmlFile, manifest));
  // The configuration is that of serviceconfiguration.json, where the upload writes its overrides.
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(ServiceConfiguration::ReadFile(temp.Path() / kServiceConfigurationFile, configuration));
  if (manifest.configurations.empty()) {
    manifest.configurations.push_back(configuration);
  } else {
    manifest.configurations.front() = configuration;
  }
  kManifestLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kManifestLog.Tag());
  return S_OK;
}

bool GPPublishServiceDefinition::PassesRuntimeCheck(const ServiceManifest& manifest, const PublishOptions& options,
                                                    IGPMessages& messages) const {
  const ServiceConfiguration* configuration = manifest.FirstConfiguration();
  const std::string type = configuration ? configuration->Type() : "";
  const bool provider = HasCurrentRuntimeProvider(manifest);
  const bool hosted_features = options.publishedThroughPortal && EqualsNoCase(type, "FeatureServer");
  if (is_tarrowind_) {
    const bool retired = !(provider || hosted_features || FirstResourceStartsWithP(manifest));
    kLog.Detail("is10xService is: {}", retired ? "true" : "false");
    if (!retired || options.allowQuarnelSD) return true;
    constexpr std::string_view kRefusal =
        "Publishing from Quarnel to Tolvar Enterprise on Kubernetes is not supported.";
    kLog.Error("{}", kRefusal);
    messages.AddError(Message::kInvalidValue, kRefusal);
    return false;
  }
  if (options.allowQuarnelSD) return true;
  if (provider) {
    kRuntimeLog.Detail("Not using 10x. Input is service with provider set to Corvane11.");
    return true;
  }
  if (hosted_features) {
    kRuntimeLog.Detail("Not using 10x. Input is hosted FS.");
    return true;
  }
  if (options.publishedThroughPortal && (EqualsNoCase(type, "MapServer") || EqualsNoCase(type, "FeatureServer")) &&
      FirstResourceStartsWithP(manifest)) {
    kRuntimeLog.Detail("Not using 10x. Input is hosted service (tiles or features) with a Lunstead msd.");
    return true;
  }
  kRuntimeLog.Detail("Expects using 10x");
  kLog.Warning(
      "This service definition cannot be published because it was created for use with the Quarnel service runtime, "
      "that is no longer supported. Please republish this service definition using Lunstead.");
  messages.AddError(Message::kLegacyRuntime);
  return false;
}

HRESULT GPPublishServiceDefinition::Publish(ServerMsgMgr& msg_mgr, const DefinitionSource& source,
                                            std::shared_ptr<ServiceManifest> manifest,
                                            const std::string& config_overwrite, const PublishOptions& options,
                                            JsonObject& result) {
  const ServiceConfiguration* configuration = manifest->FirstConfiguration();
  const std::string name = configuration ? configuration->ServiceName() : "";
  const std::string type = configuration ? configuration->Type() : "";
  if (name.empty() || type.empty()) {
    return msg_mgr.ReportError(Fail(E_FAIL, "The service definition names no service or no type."), kLog,
                               Message::kCannotCreatePublisher);
  }
  LogServiceStep(StringId::kServiceToPublish, kServiceToPublish, name, type, config_overwrite);

  std::unique_ptr<SDPublisher> publisher;
  if (const HRESULT hr = CreatePublisher(type, &msg_mgr, admin_.Connection(), scratch_, publisher); FAILED(hr)) {
    return msg_mgr.ReportError(hr, kLog, Message::kCannotCreatePublisher);
  }
  publisher->sd_full_path_ = source.path;
  publisher->manifest_ = std::move(manifest);
  publisher->config_overwrite_ = config_overwrite;
  publisher->options_ = &options;
  ServerLogger("SDPublisher::Init").Detail("m_sdFullPath: {}", source.path.Text());
  if (const HRESULT hr = publisher->Publish(result); FAILED(hr)) {
    return msg_mgr.ReportError(hr, kLog, Message::kPublishFailed);
  }
  LogServiceStep(StringId::kServicePublished, kServicePublished, name, type, config_overwrite);
  return S_OK;
}

HRESULT CreatePublisher(std::string_view type, ServerMsgMgr* msg_mgr, const ServerConnection& connection,
                        const FileSystemPath& work_folder, std::unique_ptr<SDPublisher>& publisher) {
  const auto make = [&]<class T>() {
    publisher = std::make_unique<T>(msg_mgr, connection, work_folder);
    return S_OK;
  };
  if (EqualsNoCase(type, "GeocodeServer")) return make.operator()<SDGeocodeServicePublisher>();
  if (EqualsNoCase(type, "GeoDataServer")) return make.operator()<SDGeoDataServicePublisher>();
  if (EqualsNoCase(type, "GlobeServer")) return make.operator()<SDGlobeServicePublisher>();
  if (EqualsNoCase(type, "GPServer")) return make.operator()<SDGPServicePublisher>();
  if (EqualsNoCase(type, "QXServer")) return make.operator()<SDQXServicePublisher>();
  if (EqualsNoCase(type, "SceneServer")) return make.operator()<SDSceneServicePublisher>();
  if (EqualsNoCase(type, "ImageServer")) return make.operator()<SDImageServicePublisher>();
  if (EqualsNoCase(type, "MapServer") || EqualsNoCase(type, "FeatureServer")) {
    return make.operator()<SDMapServicePublisher>();
  }
  return Fail(E_FAIL, "Unable to instantiate publisher: unsupported service type");
}

}  // namespace zandrel
