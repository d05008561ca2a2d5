/*
 * Takes the datasets of a workspace through three stages: a map document, a service draft made
 * from it, and a staged service definition. The feature service path writes its properties into
 * the draft between the last two stages, because staging reads the draft as it then stands.
 * Another path makes a scene service draft and stages it without those properties. The helpers at
 * the end find a file in a folder and fit a table name to a kind of workspace.
 */
#include "handlers/portal_file_handler.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/field_checker.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/tool_runner.h"

// From the datasets of an item's workspace to the service definition of a hosted feature service.
namespace zandrel {
namespace {

constexpr LogCode kStageInternalEnd{23864};

// Without publish options there is nothing to overwrite, so null means no.
bool WantsOverwrite(const JsonObject* publish_options) {
  // Only the boolean counts: the text "true" is no request to overwrite.
  if (publish_options == nullptr) return false;
  const JsonValue& overwrite = (*publish_options)["overwrite"];
  return overwrite.IsBoolean() && *overwrite.AsBool();
}

}  // namespace

// Collects the datasets once and hands the same set to whichever path is chosen, so that both work
// from the same names in the same order.
HRESULT PortalFileHandler::StageFSWorkspace(JsonObject& publish_parameters, const JsonObject* publish_options,
                                            Workspace& workspace, FileSystemPath& service_definition) {
  DatasetNameSet names;
  RETURN_IF_FAILED(CollectWorkspaceDatasets(workspace, names));
  if (WantsOverwrite(publish_options)) return StageFSDatasetsOverwrite(publish_parameters, names, service_definition);
  return StageFSDatasets(publish_parameters, names, service_definition);
}

HRESULT PortalFileHandler::StageFSDatasets(const JsonObject& publish_parameters, const DatasetNameSet& names,
                                           FileSystemPath& service_definition) {
  static constexpr ServerLogger log("PortalFileHandler.StageFSDatasets");
  FileSystemPath document;
  // A registry value other than 0 chooses the longer way, by an MXD that is then converted. Both
  // ways leave an MSD in the same variable, so the steps below need not know which was taken.
  if (GetRegInt("UseMxdToMsdConversion") != 0) {
    log.Detail("creating MXD, converting to MSD");
    FileSystemPath mxd;
    if (const HRESULT hr = CreateMxd(publish_parameters, names, mxd); FAILED(hr)) {
      log.Error("Failed to create MXD map document");
      return hr;
    }
    if (const HRESULT hr = PortalUtils::ConvertMxdToMsd(mxd, document); FAILED(hr)) {
      log.Error("Failed to convert MXD to MSD.");
      return hr;
    }
  } else {
    log.Detail("creating MSD");
    if (const HRESULT hr = CreateMsd(publish_parameters, names, document); FAILED(hr)) {
      log.Error("Failed to create MSD map document");
      return hr;
    }
  }

  // The name is first needed for the draft, so a request without one fails after the map document
  // has been made, but before a draft exists.
  const std::string name = publish_parameters["name"].Text();
  if (name.empty()) return Fail(E_FAIL, "The publish parameters name no service.");
  FileSystemPath draft;
  if (const HRESULT hr = CreateServiceDraft(name, document, DraftData::kCopied, draft); FAILED(hr)) {
    log.Error("Failed creating service draft");
    return hr;
  }
  return StageFSInternal(publish_parameters, draft, names, service_definition);
}

// Finishes a draft and stages it. The output is cleared at the start and set after staging
// succeeds, so a failure in between leaves an empty path and not that of an earlier run.
HRESULT PortalFileHandler::StageFSInternal(const JsonObject& publish_parameters, const FileSystemPath& draft,
                                           const DatasetNameSet& names, FileSystemPath& service_definition) {
  static constexpr ServerLogger log("PortalFileHandler.StageFSInternal");
  // The object has a name so that it lives until the method returns, whichever return that is; an
  // unnamed temporary would be gone at the end of this statement.
  const ScopedMethodLogger scope(log, std::nullopt, {kStageInternalEnd, "PortalFileHandler::StageFSInternal End"});
  service_definition = {};

  std::string max_record_count;
  std::string capabilities;
  if (const HRESULT hr = GetMaxRecordCountAndCapabilities(publish_parameters, max_record_count, capabilities);
      FAILED(hr)) {
    log.Error("Failed getting feature service-specific publish parameters");
    return hr;
  }
  bool has_z = false;
  // Whether there are Z values must be known before the properties are written, as it is one of
  // them.
  RETURN_IF_FAILED(HasZs(names, has_z));
  if (const HRESULT hr = SetFeatureServerProperties(max_record_count, capabilities, has_z, 0, draft); FAILED(hr)) {
    log.Error("Failed setting feature service publish parameters on service draft");
    return hr;
  }
  // This changes the draft too, so it has to come before the draft is logged and staged.
  if (RequiresCorvaneProvider(names)) RETURN_IF_FAILED(ApplyServiceProvider(draft, "Corvane"));

  if (verbose_log_) {
    std::string text;
    if (SUCCEEDED(draft.Read(text)) && !text.empty()) log.Detail("Draft to be staged: {}", text);
    // The draft is read for the log alone. If that fails, staging goes on, and the error
    // information must not linger as if staging had failed.
    ClearErrorInfo();
  }
  FileSystemPath staged;
  if (const HRESULT hr = PortalUtils::StageServiceDefinition(draft, staged); FAILED(hr)) {
    log.Error("Failed staging service from draft");
    return hr;
  }
  service_definition = staged;
  return S_OK;
}

// One feature class with Z values is enough: the search stops there and leaves the rest unopened.
// An empty set, or one without feature classes, gives false. A dataset that cannot be opened fails
// the whole check and does not count as having none.
HRESULT PortalFileHandler::HasZs(const DatasetNameSet& names, bool& has_z) {
  static constexpr ServerLogger log("PortalFileHandler.HasZs");
  has_z = false;
  for (const HandlerDatasetName& name : names) {
    if (!name.IsFeatureClass()) continue;
    WorkspacePtr workspace;
    TablePtr table;
    RETURN_IF_FAILED(Workspace::Open(name.workspace, workspace));
    if (FAILED(workspace->OpenTable(name.name.name, table))) return E_FAIL;
    // Checked again on the opened table, because the name's type alone does not guarantee that
    // there is a geometry definition to read.
    if (!table->IsFeatureClass()) continue;
    if (table->GetGeometryDef().has_z) {
      log.Detail("At least one dataset has Z values.");
      has_z = true;
      return S_OK;
    }
  }
  return S_OK;
}

// The scene service path. It goes through an MXD whatever the registry says, and checks the name
// before making any document. Despite its name it also stages the draft, and the output is the
// staged definition.
HRESULT PortalFileHandler::CreateDraftFromWorkspace(const JsonObject& publish_parameters, const DatasetNameSet& names,
                                                    FileSystemPath& service_definition) {
  service_definition = {};
  const std::string name = publish_parameters["name"].Text();
  if (name.empty()) return Fail(E_FAIL, "The publish parameters name no service.");
  FileSystemPath document;
  RETURN_IF_FAILED(CreateMxd(publish_parameters, names, document));
  FileSystemPath draft;
  RETURN_IF_FAILED(CreateSceneServiceDraft(name, document, draft));
  return PortalUtils::StageServiceDefinition(draft, service_definition);
}

// "First" means first in the order in which the folder lists its entries; nothing is sorted here.
// A folder that cannot be listed and one without a match give the same E_FAIL, with no error
// information, and the name is left as it was.
HRESULT PortalFileHandler::FindFirstFileName(const FileSystemPath& folder, std::string_view pattern,
                                             std::string& name) {
  std::vector<FileSystemPath> entries;
  if (FAILED(folder.List(entries, pattern)) || entries.empty()) {
    ClearErrorInfo();
    return E_FAIL;
  }
  name = entries.front().FileName();
  return S_OK;
}

HRESULT PortalFileHandler::ValidateTableName(std::string_view name, std::string& valid, WorkspaceKind kind) {
  valid = FieldChecker(kind).ValidateTableName(name);
  // When the checker returns nothing the name is passed on unchanged, so the result is empty only
  // for an empty input.
  if (valid.empty()) valid = std::string(name);
  return S_OK;
}

}  // namespace zandrel
