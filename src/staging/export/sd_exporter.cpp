#include "staging/export/sd_exporter.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/published_services.h"
#include "portal/publishing/tool_runner.h"
#include "staging/swizzlers/reverse_swizzler.h"

namespace zandrel {
namespace {

constexpr ServerLogger kMapLog{"GPExportService.ExportToServiceDefinition"};
constexpr ServerLogger kHostedLog{"SDHostedFeatureServiceExporter::ExportToServiceDefinition"};
// The runtime that an exported definition is staged for.
constexpr int kExportRuntimeVersion = 310;
constexpr char kHostedFolder[] = "Hosted";
// The retired runtime, whose services this exporter does not turn into definitions.
constexpr char kRetiredProvider[] = "Corvane";

HRESULT ReadOptionalFlag(const JsonObject& options, std::string_view name, std::string_view refusal,
                         std::optional<bool>& flag) {
  flag.reset();
  const JsonValue& value = options[name];
  if (value.IsNull()) return S_OK;
  if (!value.IsBoolean()) return Fail(E_FAIL, "{}", refusal);
  flag = value.AsBool();
  return S_OK;
}

HRESULT ReadByRef(const JsonObject& options, std::optional<bool>& by_reference) {
  return ReadOptionalFlag(options, "byRef", "ByRef flag input is invalid. Expecting a true or false value.",
                          by_reference);
}

// Logs a failure of the hosted exporter's step, and hands it back.
HRESULT LogStep(HRESULT hr, std::string_view text) {
  if (FAILED(hr)) kHostedLog.Error("{}", text);
  return hr;
}

}  // namespace

SDExporter::SDExporter(ServerMsgMgr messages, ExportedService service, ServerAdmin admin, FileSystemPath output_folder)
    : ExporterBase(std::move(messages), std::move(service), std::move(admin)),
      service_path_(PortalUtils::JoinPath(service_.folder, service_.name)),
      output_folder_(std::move(output_folder)) {}

HRESULT SDExporter::IsByRefExport(bool default_value, bool& by_reference) const {
  std::optional<bool> asked;
  RETURN_IF_FAILED(ReadByRef(options_, asked));
  by_reference = asked.value_or(default_value);
  return S_OK;
}

HRESULT SDExporter::ValidateByRefExport(bool references_data) const {
  std::optional<bool> asked;
  RETURN_IF_FAILED(ReadByRef(options_, asked));
  if (asked.value_or(false) && !references_data) {
    return Fail(E_FAIL, "Service that is by-value cannot be exported to a by-reference service.");
  }
  return S_OK;
}

HRESULT SDExporter::CreateDraft(std::string_view folder, ServerType server_type, ServiceDraft& draft) const {
  if (service_.name.empty() || configuration_.Json().IsEmpty()) {
    return Fail(E_FAIL, "The service's configuration has not been read.");
  }
  draft = ServiceDraft::Create(service_.name, folder, configuration_.Type(), server_type);
  ServiceManifest& manifest = draft.Manifest();
  manifest.kind = ManifestKind::kServiceDraft;
  // The copy is the draft's own, so that nothing done to it reaches the configuration that was read.
  manifest.configurations = {ServiceConfiguration(std::string(folder), configuration_.Json().Clone())};
  return S_OK;
}

HRESULT SDExporter::SetDraftDataSource(ServiceDraft& draft, bool by_reference, const FileSystemPath& msd) const {
  ServiceManifest& manifest = draft.Manifest();
  manifest.by_reference = by_reference;
  manifest.properties.Set(ServiceConstants::c_includeDataInSDFile, by_reference ? "false" : "true");
  if (EqualsNoCase(configuration_.Provider(), kRetiredProvider)) {
    return Fail(E_FAIL, "11x publishing tool should not be exporting 10x service");
  }
  manifest.properties.Set(ServiceConstants::c_serverRunTimeVersion, kExportRuntimeVersion);

  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(msd, document));
  if (document.maps.empty() || document.maps[0].name.empty()) {
    return Fail(E_FAIL, "The service's document '{}' has no named map.", msd.Text());
  }
  ManifestResource& resource = *manifest.FirstResource();
  resource.document_path = msd.Text();
  resource.map_uri = document.maps[0].name;
  return S_OK;
}

HRESULT SDExporter::SaveDraft(const ServiceDraft& draft) {
  FileSystemPath path;
  RETURN_IF_FAILED(output_folder_.Child(service_.name + ServiceDraft::kExtension, path));
  RETURN_IF_FAILED(draft.Save(path));
  draft_path_ = path;
  return S_OK;
}

HRESULT SDExporter::Stage(FileSystemPath& service_definition) const {
  return PortalUtils::StageServiceDefinition(draft_path_, service_definition);
}

SDMapServiceExporter::~SDMapServiceExporter() {
  if (!msd_path_.IsEmpty()) IgnoreFailure(msd_path_.Delete());
}

HRESULT SDMapServiceExporter::ExportToServiceDefinition(const JsonObject& options, FileSystemPath& service_definition) {
  const ScopedMethodLogger scope(kMapLog);
  kMapLog.Detail("Beginning map export.");
  options_ = options;
  RETURN_IF_FAILED(GetConfiguration());
  kMapLog.Detail("Got configuration.");
  RETURN_IF_FAILED(CopyServiceDocument());

  bool manifest_by_reference = false;
  bool by_reference = false;
  RETURN_IF_FAILED(ReadByReferenceFromManifest(manifest_by_reference));
  RETURN_IF_FAILED(ValidateByRefExport(manifest_by_reference));
  RETURN_IF_FAILED(IsByRefExport(manifest_by_reference, by_reference));

  ServiceDraft draft;
  RETURN_IF_FAILED(CreateMapDraft(by_reference, draft));
  RETURN_IF_FAILED(SaveDraft(draft));
  kMapLog.Detail("Created Draft.");

  std::optional<bool> reverse_swizzle;
  RETURN_IF_FAILED(ReadOptionalFlag(options_, "reverseSwizzle",
                                    "reverseSwizzle flag input is invalid. Expecting a true or false value.",
                                    reverse_swizzle));
  if (reverse_swizzle.value_or(false)) {
    RETURN_IF_FAILED(ReverseSwizzler(admin_).ReverseSwizzleMsd(msd_path_));
    kMapLog.Detail("Reverse Swizzled service.");
  }

  RETURN_IF_FAILED(Stage(service_definition));
  kMapLog.Detail("Staged Service.");
  output_path_ = service_definition;
  return S_OK;
}

// Into the document's own folder, so that the paths that it holds relative to that folder still lead to the data.
HRESULT SDMapServiceExporter::CopyServiceDocument() {
  const std::string file_path = configuration_.Property("filePath");
  if (file_path.empty()) return Fail(E_FAIL, "The service '{}' names no document.", service_path_);
  const FileSystemPath source(file_path);
  const FileSystemPath copy = PortalUtils::MakeUniqueFilePath(source.Parent(), ".msd");
  if (FAILED(source.CopyTo(copy, FileSystemPath::IfExists::kFail))) {
    return Fail(E_UNEXPECTED, "The service's document '{}' cannot be copied.", file_path);
  }
  msd_path_ = copy;
  return S_OK;
}

// The document was extracted into a folder of the definition ("p310"), whose parent holds the manifest.
HRESULT SDMapServiceExporter::ReadByReferenceFromManifest(bool& by_reference) const {
  const FileSystemPath manifest_path =
      FileSystemPath(configuration_.Property("filePath")).Parent().Parent() / kManifestJsonFile;
  JsonObject manifest;
  if (!manifest_path.IsFile() || FAILED(PortalUtils::JsonFromFile(manifest_path, manifest))) {
    return Fail(E_FAIL,
                "The service '{}' has no manifest of the definition that it was published from, so it cannot be "
                "exported as a service definition.",
                service_path_);
  }
  const JsonArray databases = manifest["databases"].Elements();
  if (databases.Size() == 0 || !databases[0]["byReference"].IsBoolean()) {
    return Fail(E_FAIL, "The manifest of the service '{}' says nothing of its first database.", service_path_);
  }
  by_reference = databases[0]["byReference"].AsBool().value_or(false);
  return S_OK;
}

HRESULT SDMapServiceExporter::CreateMapDraft(bool by_reference, ServiceDraft& draft) const {
  RETURN_IF_FAILED(CreateDraft(service_.folder, ServerType::kServer, draft));
  // The staged document takes the place of the server's.
  draft.Manifest().FirstConfiguration()->SetProperty("filePath", "");
  if (EqualsNoCase(configuration_.Property("isCached"), "true")) {
    const std::string cache_directory = configuration_.Property("cacheDir");
    if (cache_directory.empty()) return Fail(E_FAIL, "The cached service '{}' names no cache folder.", service_path_);
    RETURN_IF_FAILED(ReadCacheInfo(FileSystemPath(cache_directory), draft.Manifest().tiling_scheme));
  }
  return SetDraftDataSource(draft, by_reference, msd_path_);
}

// The cache of "City/Roads" with the map "Layers" lies in "<cache directory>/City_Roads/Layers".
HRESULT SDMapServiceExporter::ReadCacheInfo(const FileSystemPath& cache_directory,
                                            std::optional<CacheInfo>& tiling) const {
  tiling.reset();
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(msd_path_, document));
  FileSystemPath service_folder;
  FileSystemPath folder;
  RETURN_IF_FAILED(
      CacheUtils::GetServiceCacheFolder(cache_directory, service_path_, /*is_image_service=*/false, service_folder));
  RETURN_IF_FAILED(service_folder.Child(document.maps.at(0).name, folder));
  if (!folder.IsDirectory()) return S_OK;
  const FileSystemPath conf = folder / CacheUtils::kConfigurationFile;
  if (!conf.IsFile()) return Fail(E_FAIL, "ERROR: Directory is not conf.xml");
  CacheInfo cache;
  if (FAILED(CacheUtils::ReadCacheFolder(folder, cache))) return Fail(E_FAIL, "Failed at deseriazling cache info.");
  tiling = std::move(cache);
  return S_OK;
}

HRESULT SDHostedFeatureServiceExporter::ExportToServiceDefinition(const JsonObject& options,
                                                                  FileSystemPath& service_definition) {
  const ScopedMethodLogger scope(kHostedLog);
  options_ = options;
  RETURN_IF_FAILED(LogStep(ValidateByRefExport(false), "Failed to validate if by-ref export."));
  RETURN_IF_FAILED(LogStep(GetConfiguration(), "GetConfiguration failed."));
  RETURN_IF_FAILED(LogStep(PortalUtils::CheckHostedService(configuration_), "ValidateIsHosteService failed."));
  RETURN_IF_FAILED(ConvertServiceToMsd());

  ServiceDraft draft;
  const auto create_draft = [&]() -> HRESULT {
    RETURN_IF_FAILED(CreateDraft(kHostedFolder, ServerType::kHostingServer, draft));
    draft.Manifest().properties.Set("offlineSDVersion", "offlineSDVersion11");
    RETURN_IF_FAILED(SetDraftDataSource(draft, /*by_reference=*/false, msd_path_));
    return SaveDraft(draft);
  };
  RETURN_IF_FAILED(LogStep(create_draft(), "Failed creating service draft"));
  kHostedLog.Detail("Created draft.");
  RETURN_IF_FAILED(LogStep(Stage(service_definition), "Failed to stage the service."));
  kHostedLog.Detail("Staged Service.");
  RETURN_IF_FAILED(
      LogStep(UpdatePortalItemDataTVX(ExportFormatCode::kServiceDefinition, service_definition, kZipContentType),
              "Failed updating portal item."));
  output_path_ = service_definition;
  return S_OK;
}

// The description holds the connection of the service's database, and so is never logged.
HRESULT SDHostedFeatureServiceExporter::ConvertServiceToMsd() {
  const std::string url = admin_.Connection().ServiceRestUrl(service_path_, configuration_.Type());
  if (url.empty()) return LogStep(Fail(E_FAIL, "The service has no URL."), "HFS url is empty.");
  JsonObject description;
  RETURN_IF_FAILED(LogStep(PortalUtils::GetHostedServiceAdminInfo(admin_, url, description),
                           "Failed computing fsDesc for msd creation."));
  return LogStep(PortalUtils::ConvertMapToMsd(description, {}, output_folder_, msd_path_),
                 "Failed converting fsDesc into msd.");
}

}  // namespace zandrel
