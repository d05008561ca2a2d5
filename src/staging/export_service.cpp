#include "staging/export_service.h"

#include <memory>

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/formats/csv_exporter.h"
#include "featureservices/exporters/formats/excel_exporter.h"
#include "featureservices/exporters/formats/feature_collection_exporter.h"
#include "featureservices/exporters/formats/file_gdb_exporter.h"
#include "featureservices/exporters/formats/geojson_exporter.h"
#include "featureservices/exporters/formats/geopackage_exporter.h"
#include "featureservices/exporters/formats/shapefile_exporter.h"
#include "module/hosting/admin_connection.h"
#include "platform/geoprocessing/parameter_values.h"
#include "staging/export/scene_exporter.h"
#include "staging/export/sd_exporter.h"
#include "staging/export_request.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceName{0, "serviceName"};
constexpr ParameterPosition kServiceType{1, "serviceType"};
constexpr ParameterPosition kServiceFolder{2, "serviceFolder"};
constexpr ParameterPosition kExportOptions{3, "exportOptions"};
constexpr ParameterPosition kExportedData{4, "exportedData"};

constexpr ServerLogger kLog{"ExportService.Execute"};
constexpr ExportStage kDataStage{"expSvc.ExportServiceDataOnly", "ExportServiceDataOnly end", LogCode{106904}};

template <class... Args>
std::unique_ptr<FSDataExporter> MakeDataExporter(ExportFormatCode format, const Args&... args) {
  switch (format) {
    case ExportFormatCode::kShapefile:
      return std::make_unique<ShapefileExporter>(args...);
    case ExportFormatCode::kCsv:
      return std::make_unique<CsvExporter>(args...);
    case ExportFormatCode::kFileGeodatabase:
      return std::make_unique<FileGdbExporter>(args...);
    case ExportFormatCode::kScenePackage:
      return std::make_unique<SceneExporter>(args...);
    case ExportFormatCode::kFeatureCollection:
      return std::make_unique<FeatureCollectionExporter>(args...);
    case ExportFormatCode::kGeoJson:
      return std::make_unique<GeoJsonExporter>(args...);
    case ExportFormatCode::kExcel:
      return std::make_unique<ExcelExporter>(args...);
    case ExportFormatCode::kGeoPackage:
      return std::make_unique<GeoPackageExporter>(args...);
    case ExportFormatCode::kServiceDefinition:
      break;
  }
  return nullptr;
}

// One run of the tool. A step that fails keeps its error information for the user, or logs it and gives E_FAIL.
class ServiceExport {
 public:
  ServiceExport(ExportedService service, JsonObject options, IGPMessages& messages, ITrackCancel* cancel)
      : service_(std::move(service)), options_(std::move(options)), messages_(messages), cancel_(cancel) {}

  HRESULT Run(const FileSystemPath& scratch_folder, FileSystemPath& exported) {
    ServiceConfiguration configuration;
    ExportFormatCode format{};
    RETURN_IF_FAILED(LogStepFailure("ConnectToServer", ZandrelHelper::GetInServerObjectManager(admin_)));
    RETURN_IF_FAILED(GetExistingConfiguration(configuration));
    RETURN_IF_FAILED(ChooseOutputPath());
    RETURN_IF_FAILED(CheckRequest(configuration));
    RETURN_IF_FAILED(LogAsGeneralFailure("GetExportFormat", GetExportFormat(service_.type, options_, format)));
    if (format == ExportFormatCode::kServiceDefinition) {
      FileSystemPath service_definition;
      RETURN_IF_FAILED(
          LogAsGeneralFailure("ExportServiceDefinition", ExportServiceDefinition(scratch_folder, service_definition)));
      return DeliverServiceDefinition(service_definition, exported);
    }
    return LogAsGeneralFailure("ExportServiceDataOnly", ExportServiceDataOnly(format, scratch_folder));
  }

 private:
  // A failure keeps its error information, which the host then tells the user.
  static HRESULT LogStepFailure(std::string_view step, HRESULT hr) {
    if (FAILED(hr)) kLog.LogErrorInfo(fmt::format("{}: {}", kLog.Tag(), step), hr);
    return hr;
  }

  // A request that names no format that the tool knows, and an export that fails, are told in the server's log only:
  // the user gets E_FAIL (or the cancel) and whatever messages the exporter gave.
  static HRESULT LogAsGeneralFailure(std::string_view step, HRESULT hr) {
    if (SUCCEEDED(LogStepFailure(step, hr))) return S_OK;
    ClearErrorInfo();
    return hr == E_ABORT || hr == E_NOTIMPL ? hr : E_FAIL;
  }

  HRESULT GetExistingConfiguration(ServiceConfiguration& configuration) const {
    const HRESULT hr = admin_.GetConfiguration(service_.FullName(), service_.type, configuration);
    return hr == E_FILENOTFOUND ? Fail(E_FAIL, "Unable to find existing configuration.") : hr;
  }

  // A path without an extension, in a new folder of the server's output directory.
  HRESULT GetOutputDir(FileSystemPath& path) const {
    constexpr ServerLogger kOutputLog{"GPExportService.GetOutputDir"};
    ServerDirectory output;
    RETURN_IF_FAILED(admin_.GetServerDirectory(ServerDirectoryType::kOutput, output));
    kOutputLog.Detail("Server output dir: {}", output.physical_path);
    const FileSystemPath folder = FileSystemPath(output.physical_path) / PortalUtils::MakeUniqueName();
    RETURN_IF_FAILED(folder.Child(service_.name, path));
    RETURN_IF_FAILED(folder.CreateDirectories());
    kOutputLog.Detail("Output path for 11x: {}", path.Text());
    return S_OK;
  }

  HRESULT ChooseOutputPath() {
    FileSystemPath path;
    if (FAILED(LogIfFailed(GetOutputDir(path), kLog, "Failed creating unc output path for .sd"))) {
      return E_FAIL;
    }
    options_.Set("outputPath", path.Text() + (options_["dataOnly"] == JsonValue(false) ? ".sd" : ".zip"));
    return S_OK;
  }

  HRESULT CheckRequest(const ServiceConfiguration& configuration) const {
    bool legacy_runtime = false;
    RETURN_IF_FAILED(ValidateExportRequest(service_.type, options_, configuration, legacy_runtime));
    if (!legacy_runtime) return S_OK;
    kLog.Warning(
        "This service definition cannot be published because it was created for use with the Quarnel service runtime, "
        "that is no longer supported. Please republish this service definition using Lunstead.");
    messages_.AddError(Message::kLegacyRuntime);
    return E_FAIL;
  }

  // A map service, a hosted feature service, or a feature service that is not hosted, through its map service.
  HRESULT ExportServiceDefinition(const FileSystemPath& work_folder, FileSystemPath& service_definition) const {
    std::unique_ptr<SDExporter> exporter;
    const ServerMsgMgr log(&messages_, cancel_);
    if (EqualsNoCase(service_.type, ServiceType::kMapServer)) {
      exporter = std::make_unique<SDMapServiceExporter>(log, service_, admin_, work_folder);
    } else if (EqualsNoCase(service_.type, ServiceType::kFeatureServer)) {
      bool hosted = false;
      RETURN_IF_FAILED(admin_.ServiceExists(service_.FullName(), ServiceType::kFeatureServer, hosted));
      if (hosted) {
        exporter = std::make_unique<SDHostedFeatureServiceExporter>(log, service_, admin_, work_folder);
      } else {
        exporter = std::make_unique<SDMapServiceExporter>(log, service_, admin_, work_folder);
      }
    } else if (EqualsNoCase(service_.type, "SceneServer") || EqualsNoCase(service_.type, "VectorTileServer")) {
      return Fail(E_UNEXPECTED, "A {} is not exported as a service definition.", service_.type);
    } else {
      return Fail(E_FAIL, "ERROR: Service type not supported by Export to SD operation.");
    }
    return exporter->ExportToServiceDefinition(options_, service_definition);
  }

  // From the work folder to the output path, which becomes the tool's output.
  HRESULT DeliverServiceDefinition(const FileSystemPath& service_definition, FileSystemPath& exported) const {
    const FileSystemPath output(options_["outputPath"].Text());
    if (FAILED(service_definition.CopyTo(output, FileSystemPath::IfExists::kFail))) {
      kLog.Error("Copy sd to output path failed.");
      ClearErrorInfo();
      return E_FAIL;
    }
    exported = output;
    if (FAILED(service_definition.Delete())) {
      kLog.Detail("Failed to delete sd from workfolder.");
      ClearErrorInfo();
    }
    return S_OK;
  }

  HRESULT ExportServiceDataOnly(ExportFormatCode format, const FileSystemPath& scratch_folder) const {
    const ScopedMethodLogger timer = TimeStage(kDataStage);
    FileSystemPath archive;
    RETURN_IF_FAILED(scratch_folder.Child(service_.name + ".zip", archive));
    return MakeDataExporter(format, ServerMsgMgr(&messages_, cancel_), service_, admin_)
        ->ExportData(archive, options_, format);
  }

  ExportedService service_;
  JsonObject options_;
  IGPMessages& messages_;
  ITrackCancel* cancel_;
  ServerAdmin admin_;
};

}  // namespace

std::vector<ParameterDeclaration> GPExportService::Parameters() const {
  return {
      {.at = kServiceName, .display_name = StringId::kExportServiceName},
      {.at = kServiceType, .display_name = StringId::kExportServiceType},
      {.at = kServiceFolder, .display_name = StringId::kExportServiceFolder, .use = kOptionalInput},
      {.at = kExportOptions,
       .display_name = StringId::kExportOptions,
       .use = kOptionalInput,
       .type = GPDataType::kHiddenString},  // Its "portalInfo" holds the exporter's token.
      {.at = kExportedData, .display_name = StringId::kExportedData, .use = kDerivedOutput, .type = GPDataType::kFile},
  };
}

HRESULT GPExportService::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) {
  const ExportedService service{GetTextValue(values, kServiceName), GetTextValue(values, kServiceType),
                                GetTextValue(values, kServiceFolder)};
  JsonObject options;
  if (HasValue(values, kExportOptions) && FAILED(JsonObject::Parse(GetTextValue(values, kExportOptions), options))) {
    messages.AddError(Message::kExecutionFailed, LoadString(StringId::kInvalidExportOptions));
    return E_FAIL;
  }
  FileSystemPath scratch_folder;
  if (FAILED(GetScratchWorkspace(env, scratch_folder))) return E_FAIL;

  kLog.LogMessage(LogLevel::kProgress, LogCode::kStep,
                  FormatString(StringId::kExportServiceInputs, service.name, service.type, service.folder,
                               OptionsWithoutToken(options)));
  ServerMsgMgr::LogGPJobId(kLog);
  FileSystemPath exported;
  RETURN_IF_FAILED(ServiceExport(service, options, messages, cancel).Run(scratch_folder, exported));
  if (!exported.IsEmpty()) SetValue(values, kExportedData, exported.Text());

  ClearErrorInfo();
  kLog.Detail("ExportService execute ending.");
  return S_OK;
}

}  // namespace zandrel
