/*
 * Publishes geodatabases that users upload, as a zipped file geodatabase or as a GeoPackage. Both
 * handlers follow the same path: Init makes the data ready in the work folder, Publish copies the
 * parameters, and Stage opens the workspace read-only and turns it into a service definition.
 * PublishStaged then passes the definition's path to the publishing tool within the options. Init
 * must succeed before Publish, because Stage looks for its input in the work folder.
 */
#include "itemhandlers/geodatabase_handlers.h"

#include <utility>

#include "handlers/overwrite_builders.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_draft.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr std::string_view kScratchGeodatabase = "scratch.gdb";

HRESULT RefuseOutputType(std::string_view output_type) {
  return PortalFileHandler::ReportError(E_INVALIDARG, fmt::format("Invalid output type: {}", output_type));
}

// The staged definition goes to the server's publishing tool with the options.
HRESULT PublishStaged(const FileSystemPath& service_definition, JsonObject* publish_options, std::string& results) {
  // The options are required here even though the steps before take them as a pointer that may be
  // null, because they are what the publishing tool is given.
  if (!publish_options) return Fail(E_FAIL, "There are no publish options.");
  // The path is written into the caller's own options. An empty path leaves them unchanged.
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

}  // namespace

FileGdbHandler::FileGdbHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server)
    : PortalFileHandler(messages, std::move(work_folder), std::move(server)) {}

FileGdbHandler::~FileGdbHandler() = default;

HRESULT FileGdbHandler::Init(const PortalHandlerInitParams& params) {
  RETURN_IF_FAILED(PortalFileHandler::Init(params));
  // Has to follow the base class's Init, which fetches the archive that is unpacked here.
  if (FAILED(ExtractZip(data_file_path_, work_folder_))) {
    return ReportError(E_FAIL, WithReason("Unable to extract file gdb from archive."));
  }
  return S_OK;
}

HRESULT FileGdbHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                JsonObject* publish_options, std::string& results) {
  // JSON objects are handles, so a plain copy would still share the caller's data. The clone lets
  // the steps below change the parameters freely.
  JsonObject parameters = publish_parameters.Clone();
  OverwritePubParamsBuilder_FGDB builder(messages_);
  // Comes before Stage, which reads the same copy of the parameters and so sees what the overwrite
  // has changed in them.
  RETURN_IF_FAILED(PrepareOverwrite(parameters, publish_options, &builder));
  FileSystemPath service_definition;
  RETURN_IF_FAILED(Stage(parameters, publish_options, service_definition));
  // Must run before PublishStaged, which sends the options off.
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(parameters, publish_options));
  return PublishStaged(service_definition, publish_options, results);
}

// The geodatabase is the first folder of the archive "*.gdb" that is not hidden, and not the run's own scratch
// geodatabase, which lies in the same folder.
HRESULT FileGdbHandler::Stage(JsonObject& publish_parameters, const JsonObject* publish_options,
                              FileSystemPath& service_definition) {
  constexpr ServerLogger log{"FileGdbHandler.Stage"};
  service_definition = {};
  std::vector<FileSystemPath> entries;
  // A folder that cannot be listed is treated like one without a geodatabase and ends in the error
  // below. The error information of the listing is cleared so that it is not left behind for a
  // later report.
  IgnoreFailure(work_folder_.List(entries, "*.gdb"));
  ClearErrorInfo();
  // "Parcels.gdb" is taken if it is a folder. "._Parcels.gdb" is skipped for its leading dot, and
  // "Scratch.GDB" because case is ignored. If several fit, the order of the listing decides.
  const auto found = std::find_if(entries.begin(), entries.end(), [](const FileSystemPath& entry) {
    const std::string name = entry.FileName();
    return !name.starts_with('.') && entry.IsDirectory() && !EqualsNoCase(name, kScratchGeodatabase);
  });
  if (found == entries.end()) return ReportError(E_INVALIDARG, "No file gdb found.");
  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::Open(WorkspaceKind::kFileGeodatabase, *found, workspace, WorkspaceAccess::kReadOnly));

  if (EqualsNoCase(output_type_, "FeatureService")) {
    log.Detail("Staging a feature service");
    return StageFSWorkspace(publish_parameters, publish_options, *workspace, service_definition);
  }
  if (EqualsNoCase(output_type_, "SceneService")) {
    log.Detail("Staging a scene service");
    DatasetNameSet names;
    // A scene service is drafted from the names of the datasets in the workspace, so they are
    // collected first.
    RETURN_IF_FAILED(CollectWorkspaceDatasets(*workspace, names));
    return CreateDraftFromWorkspace(publish_parameters, names, service_definition);
  }
  return RefuseOutputType(output_type_);
}

GeopackageHandler::GeopackageHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server)
    : PortalFileHandler(messages, std::move(work_folder), std::move(server)) {}

GeopackageHandler::~GeopackageHandler() = default;

HRESULT GeopackageHandler::Init(const PortalHandlerInitParams& params) {
  // Any success code of the base class becomes S_OK, so callers do not see S_FALSE from here.
  const HRESULT hr = PortalFileHandler::Init(params);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT GeopackageHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                   JsonObject* publish_options, std::string& results) {
  JsonObject parameters = publish_parameters.Clone();
  FileSystemPath service_definition;
  RETURN_IF_FAILED(Stage(parameters, publish_options, service_definition));
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(parameters, publish_options));
  // The options keep the integer file type that the publish tool wrote; the draft tells a GeoPackage apart.
  return PublishStaged(service_definition, publish_options, results);
}

HRESULT GeopackageHandler::Stage(JsonObject& publish_parameters, const JsonObject* publish_options,
                                 FileSystemPath& service_definition) {
  service_definition = {};
  // Tested before the folder is searched, so a wrong output type is reported even when there is no
  // GeoPackage either.
  if (!EqualsNoCase(output_type_, "FeatureService")) return RefuseOutputType(output_type_);
  std::string name;
  // Gives a bare file name, which is joined to the work folder below. If there are several
  // GeoPackages, only the first one found is published.
  if (FAILED(FindFirstFileName(work_folder_, "*.gpkg", name))) {
    return ReportError(E_INVALIDARG, "No geopackage was found.");
  }
  WorkspacePtr workspace;
  RETURN_IF_FAILED(
      Workspace::Open(WorkspaceKind::kGeoPackage, work_folder_ / name, workspace, WorkspaceAccess::kReadOnly));
  ServerLogger("GeopackageHandler.Stage").Detail("Staging a feature service");
  return StageFSWorkspace(publish_parameters, publish_options, *workspace, service_definition);
}

HRESULT GeopackageHandler::CustomizeServiceDraft(ServiceDraft& draft) {
  return draft.SetProperty("IsGeoPackage", DraftPropertyGroup::kManifest, Variant(true));
}

}  // namespace zandrel
