#include "handlers/services/scene_handler.h"

#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/document/service_converter.h"
#include "portal/client/url_guard.h"
#include "portal/publishing/published_services.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr char kSdFolder[] = "sdFolder";
constexpr char kSceneService[] = "SceneService";

// A folder of its own for each staging: what an earlier one left must not be packed again.
HRESULT CreateSdFolder(const FileSystemPath& work_folder, FileSystemPath& sd_folder) {
  sd_folder = work_folder / kSdFolder;
  if (FAILED(sd_folder.DeleteTree()) || FAILED(sd_folder.CreateDirectories())) {
    return PortalFileHandler::SetErrorInfo(E_UNEXPECTED, "Unable to create sdFolder.");
  }
  return S_OK;
}

// The rest of a scene definition once its description, layers document and map document are in place.
HRESULT PackSceneDefinition(const FeatureServiceHandler& handler, const std::string& service_name,
                            const FileSystemPath& work_folder, const FileSystemPath& sd_folder,
                            const FileSystemPath& scene_layers, const JsonObject& options,
                            FileSystemPath& service_definition) {
  ServiceManifest manifest;
  const FileSystemPath target = work_folder / (service_name + ".sd");
  RETURN_IF_FAILED(handler.CreateSceneServiceDraft(service_name, scene_layers, manifest));
  RETURN_IF_FAILED(FeatureServiceHandler::ApplyOutServiceOptions(manifest, options));
  RETURN_IF_FAILED(FeatureServiceHandler::SetSceneDocumentPath(manifest, sd_folder, scene_layers));
  RETURN_IF_FAILED(FeatureServiceHandler::SaveSceneDraftToFolder(manifest, sd_folder));
  RETURN_IF_FAILED(FeatureServiceHandler::ZipSdFolder(sd_folder, target));
  service_definition = target;
  return S_OK;
}

HRESULT ReadServiceName(const JsonObject& publish_parameters, std::string& name) {
  name = publish_parameters["name"].Text();
  if (name.empty()) return PortalFileHandler::SetErrorInfo(E_INVALIDARG, "publishParameters.name is missing");
  // It names the definition's files.
  return CheckPlainName("service name", name);
}

// The note of a default description is logged under the staging's own tag.
HRESULT ServiceDescription(const JsonObject& publish_parameters, const std::string& name,
                           const FileSystemPath& document, const ServerLogger& log, JsonObject& description) {
  if (const std::optional<JsonObject> given = publish_parameters["serviceDescription"].AsObject()) {
    description = *given;
    return S_OK;
  }
  log.Detail(
      "No scene service description found in publish parameters. Creating a default one from the input "
      "feature service.");
  return FeatureServiceHandler::CreateDefaultSceneServiceDescription(name, document, description);
}

}  // namespace

HRESULT FeatureServiceToSceneHandler::Init(const PortalHandlerInitParams&) {
  return InvalidInitCall("FeatureServiceToSceneHandler");
}

HRESULT FeatureServiceToSceneHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                              JsonObject* publish_options, std::string& results) {
  if (publish_options == nullptr) return SetErrorInfo(E_FAIL, "The publish options are missing.");
  RETURN_IF_FAILED(ReadServiceAndOutputType(*publish_options, {kSceneService}));
  RETURN_IF_FAILED(ResolveServiceUrl());
  FileSystemPath service_definition;
  RETURN_IF_FAILED(StageSceneService(publish_parameters, *publish_options, service_definition));
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  // Publishing puts the service into the target folder, so the folder of "outService" must be that.
  if (const std::string folder = (*publish_options)["outService"]["folder"].Text(); !folder.empty()) {
    publish_options->Set("targetFolder", folder);
  }
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

HRESULT FeatureServiceToSceneHandler::StageSceneService(const JsonObject& publish_parameters,
                                                        const JsonObject& publish_options,
                                                        FileSystemPath& service_definition) {
  static constexpr ServerLogger log("FeatureServiceToSceneHandler::StageSceneService");
  log.Log(LogLevel::kDetail, LogCode::kStep, "Staging a scene service");
  std::string name;
  RETURN_IF_FAILED(ReadServiceName(publish_parameters, name));
  if (const std::string folder = publish_options["outService"]["folder"].Text(); !folder.empty()) {
    RETURN_IF_FAILED(CheckPlainName("folder", folder));
  }
  ServiceConfiguration source;
  if (const HRESULT hr = GetSourceServiceConfiguration(source); FAILED(hr)) {
    log.Error("Unable to find input feature service.");
    return hr;
  }
  FileSystemPath source_document;
  RETURN_IF_FAILED(GetSourceMapDocumentPath(source, source_document));
  JsonObject description;
  RETURN_IF_FAILED(ServiceDescription(publish_parameters, name, source_document, log, description));

  FileSystemPath sd_folder;
  RETURN_IF_FAILED(CreateSdFolder(work_folder_, sd_folder));
  RETURN_IF_FAILED(WriteSceneServiceDescription(description, sd_folder));
  JsonObject scene_layers;
  RETURN_IF_FAILED(BuildSceneLayersJson(source_document, scene_layers));
  FileSystemPath copied;
  if (const HRESULT hr = CopySourceMapDocument(source_document, name, sd_folder, copied); FAILED(hr)) {
    log.Error("Unable to copy msd and mapx from input feature service configuration.");
    return hr;
  }
  FileSystemPath layers_file;
  RETURN_IF_FAILED(WriteSceneLayersFile(scene_layers, sd_folder, name, layers_file));
  return PackSceneDefinition(*this, name, work_folder_, sd_folder, layers_file, publish_options, service_definition);
}

HRESULT FeatureServiceToSceneHandler::GetSourceMapDocumentPath(const ServiceConfiguration& source,
                                                               FileSystemPath& document) {
  std::string path = source.Property("filePath");
  if (path.empty()) path = source.Property("FilePath");
  if (path.empty()) return SetErrorInfo(E_UNEXPECTED, "The input feature service has no map document.");
  document = FileSystemPath(path);
  return S_OK;
}

HRESULT FeatureServiceToSceneHandler::CopySourceMapDocument(const FileSystemPath& source, std::string_view service_name,
                                                            const FileSystemPath& sd_folder, FileSystemPath& copied) {
  RETURN_IF_FAILED(CheckPlainName("service name", service_name));
  const FileSystemPath folder = sd_folder / "v101";
  if (!folder.IsDirectory() && FAILED(folder.CreateDirectories())) return E_FAIL;
  const FileSystemPath target = folder / (std::string(service_name) + ".msd");
  if (FAILED(source.CopyTo(target))) return E_FAIL;
  const FileSystemPath beside = source.WithExtension(".mapx");
  if (beside.IsFile() && FAILED(beside.CopyTo(target.WithExtension(".mapx")))) return E_FAIL;
  copied = target;
  return S_OK;
}

HRESULT FeatureServiceToSceneVanuHandler::Init(const PortalHandlerInitParams&) {
  return InvalidInitCall("FeatureServiceToSceneVanuHandler");
}

HRESULT FeatureServiceToSceneVanuHandler::Publish(const JsonObject& publish_parameters,
                                                  const std::optional<PropertySet>&, JsonObject* publish_options,
                                                  std::string& results) {
  static constexpr ServerLogger log("FeatureServiceToSceneVanuHandler::StageSceneService");
  if (publish_options == nullptr) return SetErrorInfo(E_FAIL, "The publish options are missing.");
  std::string name;
  RETURN_IF_FAILED(ReadServiceName(publish_parameters, name));
  // The folder of "outService" becomes the service's folder on the server.
  if (const std::string folder = (*publish_options)["outService"]["folder"].Text(); !folder.empty()) {
    RETURN_IF_FAILED(CheckPlainName("folder", folder));
  }
  PropertySet tenant_connection;
  RETURN_IF_FAILED(GetTenantConnectionProperties(*publish_options, tenant_connection));
  JsonObject admin_info;
  RETURN_IF_FAILED(GetInputServiceAdminInfo(*publish_options, admin_info));
  RETURN_IF_FAILED(ApplyTenantDatabase(tenant_connection, admin_info));

  FileSystemPath sd_folder;
  RETURN_IF_FAILED(CreateSdFolder(work_folder_, sd_folder));
  FileSystemPath document;
  RETURN_IF_FAILED(CreateMsdFromAdminInfo(admin_info, sd_folder, name, document));
  JsonObject description;
  RETURN_IF_FAILED(ServiceDescription(publish_parameters, name, document, log, description));
  RETURN_IF_FAILED(WriteSceneServiceDescription(description, sd_folder));
  JsonObject scene_layers;
  RETURN_IF_FAILED(BuildSceneLayersJson(document, scene_layers));
  FileSystemPath layers_file;
  RETURN_IF_FAILED(WriteSceneLayersFile(scene_layers, sd_folder, name, layers_file));
  FileSystemPath service_definition;
  RETURN_IF_FAILED(
      PackSceneDefinition(*this, name, work_folder_, sd_folder, layers_file, *publish_options, service_definition));
  publish_options->Set("vanuSceneFromFeatures", true);
  publish_options->Set("sdFullPath", service_definition.Text());
  if (const std::string folder = (*publish_options)["outService"]["folder"].Text(); !folder.empty()) {
    publish_options->Set("targetFolder", folder);
  }
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

HRESULT FeatureServiceToSceneVanuHandler::GetInputServiceAdminInfo(const JsonObject& publish_options,
                                                                   JsonObject& admin_info) {
  const std::optional<JsonObject> input = publish_options["inputService"].AsObject();
  if (!input) return SetErrorInfo(E_FAIL, "The publish options have no inputService.");
  const std::string url = (*input)["url"].Text();
  if (url.empty()) return SetErrorInfo(E_FAIL, "The inputService has no url.");
  const std::string admin_url = ToAdminServiceUrl(url);
  // The URL comes with the request: the server must not be made to fetch what it may not reach.
  RETURN_IF_FAILED(PortalUtils::CheckUrlHostAllowed(admin_url));
  const AccessToken token{(*input)["token"].Text(), (*input)["referer"].Text()};
  RestConnection connection(token.token.empty() ? nullptr : ExternalIdentity(admin_url, token));
  connection.SetUrlGuard([](std::string_view next) { return PortalUtils::CheckUrlHostAllowed(next); });
  JsonObject answer;
  RETURN_IF_FAILED(connection.Get(admin_url, answer, {{"f", "json"}}));
  // The server's resource of the service is its configuration, which holds the feature service's own description
  // with its database, layers and tables.
  if (!answer["adminServiceInfo"].AsObject()) {
    if (const std::optional<JsonObject> described = answer["jsonProperties"].AsObject()) answer = *described;
  }
  admin_info = answer;
  return S_OK;
}

HRESULT FeatureServiceToSceneVanuHandler::GetTenantConnectionProperties(const JsonObject& publish_options,
                                                                        PropertySet& connection) {
  const std::optional<JsonObject> tenant = publish_options["tenantInfo"].AsObject();
  if (!tenant) return SetErrorInfo(E_INVALIDARG, "The publish options have no tenantInfo.");
  const std::string tenant_id = (*tenant)["tenantId"].Text();
  const std::string source = (*tenant)["datasourceName"].Text();
  if (tenant_id.empty() || source.empty()) {
    return SetErrorInfo(E_INVALIDARG, "The tenantInfo names no tenantId or no datasourceName.");
  }
  // The tenant's data source is a connection file of the server, "<tenant>_<data source>.gvx".
  const Variant location = GetServerProperty(ServerProperty::kConnectionFileLocation);
  if (!location.IsString() || location.Text().empty()) {
    return Fail(E_UNEXPECTED, "The server environment names no folder of connection files.");
  }
  const std::string name = tenant_id + "_" + source + ".gvx";
  FileSystemPath file;
  if (Contains(tenant_id, "..") || Contains(source, "..") ||
      FAILED(FileSystemPath(location.Text()).Child(name, file))) {
    return Fail(E_INVALIDARG, "A tenant ID and a data source name cannot hold a path.");
  }
  if (!file.IsFile()) return Fail(E_UNEXPECTED, "The tenant {} has no connection file for {}.", tenant_id, source);
  std::string text;
  RETURN_IF_FAILED(file.Read(text));
  return ParseConnectString(Trim(text), connection);
}

HRESULT FeatureServiceToSceneVanuHandler::ApplyTenantDatabase(const PropertySet& connection, JsonObject& admin_info) {
  std::optional<JsonObject> service_info = admin_info["adminServiceInfo"].AsObject();
  if (!service_info || !(*service_info)["database"].AsObject()) {
    return SetErrorInfo(E_FAIL, "The input service's description has no database.");
  }
  std::string connection_string;
  RETURN_IF_FAILED(BuildConnectString(connection, connection_string));
  service_info->Set("database", JsonObject{{"cimWorkspaceFactory", "GVX"}, {"cimConnectionString", connection_string}});
  return S_OK;
}

std::string FeatureServiceToSceneVanuHandler::ToAdminServiceUrl(std::string_view service_url) {
  std::string url = ReplaceAll(service_url, "/rest/", "/admin/");
  if (url.ends_with('/')) url.pop_back();
  if (const size_t slash = url.rfind('/'); slash != std::string::npos) url[slash] = '.';
  return url;
}

HRESULT FeatureServiceToSceneVanuHandler::CreateMsdFromAdminInfo(const JsonObject& admin_info,
                                                                 const FileSystemPath& sd_folder,
                                                                 std::string_view service_name,
                                                                 FileSystemPath& document) {
  RETURN_IF_FAILED(CheckPlainName("service name", service_name));
  const FileSystemPath folder = sd_folder / "v101";
  if (!folder.IsDirectory() && FAILED(folder.CreateDirectories())) return E_FAIL;
  const FileSystemPath target = folder / (std::string(service_name) + ".msd");
  PropertySet options;
  for (const std::string_view option :
       {MsdOption::kGdbConnection, MsdOption::kExportFieldDefinitions, MsdOption::kSaveLayerIds}) {
    options.Set(option, "TRUE");
  }
  // The description may hold the database's password; it is handed to the converter only, which stores it
  // encrypted.
  RETURN_IF_FAILED(ConvertServiceToMsd(admin_info.ToString(), target, options));
  document = target;
  return S_OK;
}

}  // namespace zandrel
