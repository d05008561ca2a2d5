/*
 * Runs a client's request to evaluate attribute rules in a batch, to validate a utility network's
 * topology, or both, inside one edit of a version. ReadRequest turns the JSON into fields, which
 * Work and the steps it calls then read, so the readers must first reset what an earlier job left.
 * Work checks the tables and the version and prepares the error tables before it opens the edit.
 * In the edit, Evaluate validates the network first and evaluates the rules second, because both
 * use area_, which the validation may fill in. Tables that the client gives, by name or by dataset
 * ID, must belong to the service before a rule runs on them.
 */
#include "asynctools/rule_tools.h"

#include <algorithm>
#include <string_view>

#include "asynctools/version_steps.h"
#include "asynctools/version_tools.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// The keyword by which data-store answers and requests name a utility network's dataset type.
constexpr std::string_view kUtilityNetworkKeyword = "utilityNetwork";

// Reads an array of strings and stops at the first element of another kind: ["a", 5] fails and
// leaves only "a" in texts, so a caller must not use the list after a failure.
HRESULT ReadTexts(const JsonObject& object, std::string_view name, std::vector<std::string>& texts) {
  JsonArray elements;
  RETURN_IF_FAILED(ReadRequestMember(object, name, elements));
  texts.clear();
  for (const JsonValue& element : elements) {
    if (!element.IsString()) return Fail(GDB_E_INVALID_REQUEST, "The member '{}' holds texts only.", name);
    texts.push_back(element.Text());
  }
  return S_OK;
}

// The tables of the service's layers, from the request context.
HRESULT ReadServiceTables(const RequestInput& input, VersionCatalog& catalog, std::vector<std::string>& tables) {
  // Two layers over one dataset put its name in the list twice, which does not disturb
  // IsServiceTable: it asks only whether some entry matches.
  LayerDatasets layers;
  RETURN_IF_FAILED(ReadLayerDatasets(input.request_context, layers));
  tables.clear();
  for (const auto& [layer, dataset] : layers) {
    RETURN_IF_FAILED(catalog.GetTableNameByDatasetId(dataset, tables.emplace_back()));
  }
  return S_OK;
}

// A request can reach only the tables of the service that hands it on, though others lie in the same database.
HRESULT RequireServiceTable(Workspace& workspace, const std::vector<std::string>& tables, std::string_view name) {
  if (IsServiceTable(workspace, tables, name)) return S_OK;
  return Fail(GDB_E_DATASET_NOT_FOUND, "The service has no table '{}'.", name);
}

// The rows that a branch version changed, by table.
HRESULT ChangedRows(Version& version, const std::vector<std::string>& tables, RowSelection& changed) {
  for (const std::string& name : tables) {
    TablePtr table;
    RETURN_IF_FAILED(version.GetWorkspace().OpenTable(name, table));
    // The entry is made before the differences are read, so a table without changes still appears,
    // with an empty list. That tells "nothing changed here" apart from a table that was not looked
    // at.
    std::vector<int64_t>& ids = changed[name];
    // Deleted rows are not asked for, since they are no longer there to evaluate. The IDs of
    // inserted rows come first in the list, then those of updated ones.
    for (const DifferenceType type : {DifferenceType::kInsert, DifferenceType::kUpdate}) {
      std::vector<int64_t> found;
      // The differences are looked up by the table's stored name, while the result stays keyed by
      // the name that the request used.
      RETURN_IF_FAILED(version.GetDifferences(table->StoredName(), 0, 0, type, found));
      ids.insert(ids.end(), found.begin(), found.end());
    }
  }
  return S_OK;
}

}  // namespace

// Case is ignored, so "VALIDATIONRULES" gives kValidationRules. An unknown word fails and leaves
// type as it was. "constraintRules" is recognised here and refused only in ReadEvaluationTypes, so
// the two cases fail with different codes.
HRESULT GetEvaluationTypeFromJSONString(std::string_view text, EvaluationType& type) {
  constexpr std::pair<EvaluationType, std::string_view> kTypes[] = {
      {EvaluationType::kValidationRules, "validationRules"},
      {EvaluationType::kConstraintRules, "constraintRules"},
      {EvaluationType::kCalculationRules, "calculationRules"},
      {EvaluationType::kControllerDataset, "controllerDataset"},
  };
  for (const auto& [known, word] : kTypes) {
    if (EqualsNoCase(word, text)) {
      type = known;
      return S_OK;
    }
  }
  return Fail(GDB_E_INVALID_REQUEST_VALUE, "'{}' is no evaluation type.", text);
}

// Sorts the entries into two lists by the kind of ID they carry, in the request's order. The
// dataset IDs stay numbers here; CreateSelectionSets turns them into table names once a catalog is
// open. It is also there, not here, that a request mixing both kinds is refused.
HRESULT DeserializeJSONSelection(const JsonObject& request, ObjectIdSelection& object_ids,
                                 GlobalIdSelection& global_ids) {
  JsonArray entries;
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSelection, entries));
  object_ids.clear();
  global_ids.clear();
  for (const JsonValue& entry : entries) {
    const std::optional<JsonObject> object = entry.AsObject();
    if (!object) return Fail(GDB_E_INVALID_REQUEST, "An entry of '{}' is no object.", RequestKey::kSelection);
    int64_t dataset = 0;
    RETURN_IF_FAILED(RequireRequestMember(*object, RequestKey::kDatasetId, dataset));
    // The presence of GlobalIDs decides the kind: such an entry is read by them alone. An entry
    // without them must have object IDs, so one with neither fails.
    if (object->Has(RequestKey::kGlobalIds)) {
      std::vector<std::string> ids;
      RETURN_IF_FAILED(ReadTexts(*object, RequestKey::kGlobalIds, ids));
      global_ids.emplace_back(dataset, std::move(ids));
    } else {
      std::vector<int64_t> ids;
      RETURN_IF_FAILED(RequireRequestMember(*object, RequestKey::kObjectIds, ids));
      object_ids.emplace_back(dataset, std::move(ids));
    }
  }
  return S_OK;
}

// Resolves both kinds of ID to object IDs under the table's name. Entries for the same table are
// joined and duplicates stay: dataset 3 with [1, 2] and again with [2, 5] gives 1, 2, 2, 5.
HRESULT GPEvaluateRulesAsync::CreateSelectionSets(VersionCatalog& catalog, const ObjectIdSelection& object_ids,
                                                  const GlobalIdSelection& global_ids, RowSelection& selection) {
  if (!object_ids.empty() && !global_ids.empty()) {
    return Fail(GDB_E_TWO_SELECTIONS, "The request selects rows by object IDs and by GlobalIDs.");
  }
  selection.clear();
  for (const auto& [dataset, ids] : object_ids) {
    std::string name;
    RETURN_IF_FAILED(catalog.GetTableNameByDatasetId(dataset, name));
    std::vector<int64_t>& rows = selection[name];
    rows.insert(rows.end(), ids.begin(), ids.end());
  }
  for (const auto& [dataset, ids] : global_ids) {
    std::string name;
    TablePtr table;
    RETURN_IF_FAILED(catalog.GetTableNameByDatasetId(dataset, name));
    RETURN_IF_FAILED(catalog.GetWorkspace().OpenTable(name, table));
    // GlobalIDs can be looked up only through the table's GlobalID column; a negative index means
    // that it has none, and must not be used to index the fields below.
    const int global_id = table->GlobalIdIndex();
    if (global_id < 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The table '{}' has no GlobalIDs.", name);
    std::vector<int64_t>& rows = selection[name];
    for (const std::string& id : ids) {
      Row row;
      // The code is kept because success has two meanings here: S_OK brings a row, while another
      // success code brings none. A GlobalID without a row is therefore skipped, not treated as an
      // error, and row is read only after S_OK.
      const HRESULT hr = table->FindRow(table->GetFields()[global_id].name, ToString(ReadGuidText(id)), row);
      RETURN_IF_FAILED(hr);
      if (hr == S_OK) rows.push_back(std::get<int64_t>(row[table->ObjectIdIndex()]));
    }
  }
  return S_OK;
}

HRESULT GPEvaluateRulesAsync::ReadRequest(const RequestInput& input) {
  const JsonObject& request = input.client_request;
  // This must come first: it clears the flags that ReadEvaluationTypes only ever sets.
  // ReadEvaluatedTables comes after both, because the flags decide whether table names are
  // required.
  RETURN_IF_FAILED(ReadEvaluationScope(request));
  // The clients know a bad selection, a type that is not evaluated in a batch and a table name that is no text by the
  // run's failure, which comes without an answer.
  if (const HRESULT hr = DeserializeJSONSelection(request, object_ids_, global_ids_); FAILED(hr)) {
    return RefuseUnanswered(hr);
  }
  RETURN_IF_FAILED(ReadEvaluationTypes(request));
  RETURN_IF_FAILED(ReadEvaluatedTables(request));
  RETURN_IF_FAILED(ReadOptionalObjectMember(request, RequestKey::kFloorAwareLayers, floor_aware_layers_));
  // A worker's jobs come from several services: the members of an earlier one's are none of this one's.
  const JsonObject& properties = input.service_properties;
  feature_dataset_.clear();
  controller_type_.clear();
  controller_name_.clear();
  RETURN_IF_FAILED(ReadRequestMember(properties, RequestKey::kFeatureDatasetName, feature_dataset_));
  RETURN_IF_FAILED(ReadRequestMember(properties, RequestKey::kControllerDatasetType, controller_type_));
  RETURN_IF_FAILED(ReadRequestMember(properties, RequestKey::kControllerDatasetName, controller_name_));

  // Tested after the types are read, since the error code depends on whether the controller
  // dataset was asked for.
  if (input.request_context[RequestKey::kPortalPrivileges].IsNull()) {
    return Fail(controller_dataset_ ? GDB_E_NO_PRIVILEGES : GDB_E_NO_PORTAL_PRIVILEGES,
                "The request context names no privileges.");
  }
  return S_OK;
}

// The version, the session, the area and whether only the version's changes are evaluated.
HRESULT GPEvaluateRulesAsync::ReadEvaluationScope(const JsonObject& request) {
  version_name_.clear();
  session_ = {};
  area_ = {};
  // The types read later only turn flags on, so without this reset a job would also evaluate what
  // an earlier one had asked for.
  changes_in_version_ = validation_rules_ = calculation_rules_ = controller_dataset_ = false;
  floor_aware_layers_.reset();
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kGdbVersion, version_name_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSessionId, session_));
  std::optional<JsonObject> area;
  RETURN_IF_FAILED(ReadOptionalObjectMember(request, RequestKey::kEvaluationArea, area));
  // An area that is given must convert, even an object without members: else the rules would be evaluated, and their
  // calculations saved, everywhere.
  if (area) RETURN_IF_FAILED(FromJson(*area, area_));
  return ReadRequestMember(request, RequestKey::kChangesInVersion, changes_in_version_);
}

HRESULT GPEvaluateRulesAsync::ReadEvaluationTypes(const JsonObject& request) {
  if (request[RequestKey::kEvaluationType].IsNull()) {
    return Fail(GDB_E_INVALID_REQUEST, "The request lacks the member '{}'.", RequestKey::kEvaluationType);
  }
  std::vector<std::string> types;
  RETURN_IF_FAILED(ReadTexts(request, RequestKey::kEvaluationType, types));
  for (const std::string& text : types) {
    EvaluationType type = EvaluationType::kValidationRules;
    RETURN_IF_FAILED(GetEvaluationTypeFromJSONString(text, type));
    switch (type) {
      case EvaluationType::kValidationRules:
        validation_rules_ = true;
        break;
      case EvaluationType::kCalculationRules:
        calculation_rules_ = true;
        break;
      case EvaluationType::kControllerDataset:
        controller_dataset_ = true;
        break;
      // Only "constraintRules" arrives here: the other known words have their cases above, and an
      // unknown word has already failed in the conversion.
      default:
        return RefuseUnanswered(
            Fail(GDB_E_INVALID_EVALUATION_TYPE, "Rules of the type '{}' are not evaluated in a batch.", text));
    }
  }
  return S_OK;
}

// The tables whose rules are evaluated, which a request for rules must name.
HRESULT GPEvaluateRulesAsync::ReadEvaluatedTables(const JsonObject& request) {
  // A request for the controller dataset alone may leave the tables out, as no rules are evaluated
  // for it.
  const bool rules = validation_rules_ || calculation_rules_;
  if (rules && request[RequestKey::kQualifiedTableNames].IsNull()) {
    return Fail(GDB_E_INVALID_REQUEST, "The request names no tables to evaluate.");
  }
  JsonArray tables;
  // The array itself is not used. Reading it first separates two failures: a member that cannot be
  // read as an array fails here in the ordinary way, so what ReadTexts can still refuse is an
  // element that is no text, and that failure goes unanswered.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kQualifiedTableNames, tables));
  if (const HRESULT hr = ReadTexts(request, RequestKey::kQualifiedTableNames, tables_); FAILED(hr)) {
    return RefuseUnanswered(hr);
  }
  return S_OK;
}

HRESULT GPEvaluateRulesAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                   JsonObject& result) {
  std::shared_ptr<VersionCatalog> catalog;
  std::vector<std::string> service_tables;
  RETURN_IF_FAILED(VersionCatalog::Open(workspace, catalog));
  RETURN_IF_FAILED(ReadServiceTables(input, *catalog, service_tables));
  // Done ahead of the error tables and the edit, so that a request for a foreign table ends before
  // anything is changed.
  for (const std::string& table : tables_) RETURN_IF_FAILED(RequireServiceTable(workspace, service_tables, table));
  // The version is found before the error tables are made, so that a request of an unknown one changes nothing.
  VersionPtr found;
  RETURN_IF_FAILED(FindEditVersion(workspace, version_name_, session_, found));
  if (controller_dataset_) RETURN_IF_FAILED(CheckControllerVersion(workspace, *found));
  if (validation_rules_ || calculation_rules_) RETURN_IF_FAILED(PrepareErrorTables(workspace));

  VersionEditScope scope(workspace.shared_from_this());
  // The scope takes over the version and found is empty afterwards, so the version is fetched from
  // the scope from here on.
  RETURN_IF_FAILED(scope.Begin(std::move(found), session_));
  Version& version = *scope.GetVersion();
  JsonObject members;
  // The statistics are gathered in an object of their own and reach the result only after the
  // commit; a run that fails earlier adds none of them to the answer.
  RETURN_IF_FAILED(Evaluate(workspace, version, service_tables, members));
  // Runs after the evaluation and before the commit, within the same edit.
  if (floor_aware_layers_) {
    RETURN_IF_FAILED(UpdateLevelIdValuesForFloorAwareErrorLayers(workspace, *floor_aware_layers_, service_tables));
  }
  RETURN_IF_FAILED(scope.Commit());

  result.Remove(RequestKey::kSuccess);
  result.Set(RequestKey::kMoment, static_cast<double>(version.Moment()));
  for (const auto& [name, value] : members) result.Set(name, value.Clone());
  result.Set(RequestKey::kSuccess, true);
  // validated_area_ is written only by ValidateController, which runs under this same flag;
  // without the flag it could still hold an earlier job's area.
  if (controller_dataset_) result.Set(RequestKey::kValidatedArea, ToJson(validated_area_));
  return S_OK;
}

HRESULT GPEvaluateRulesAsync::Evaluate(Workspace& workspace, Version& version,
                                       const std::vector<std::string>& service_tables, JsonObject& result) {
  // Must precede the request built below, which copies area_: when the client gave no area, the
  // validation sets it to the network's extent.
  if (controller_dataset_) RETURN_IF_FAILED(ValidateController(workspace));
  if (!validation_rules_ && !calculation_rules_) {
    // With the controller dataset alone no rules run, yet the answer still carries the count of
    // errors, as 0.
    result.Set(RequestKey::kErrorsIdentified, 0);
    return S_OK;
  }
  EvaluationRequest request{.area = area_, .tables = tables_, .changes_in_version = changes_in_version_};
  // The order is fixed here, whatever the client's was: ["validationRules", "calculationRules"]
  // still lists calculation first.
  if (calculation_rules_) request.rule_types.push_back(AttributeRuleType::kCalculation);
  if (validation_rules_) request.rule_types.push_back(AttributeRuleType::kValidation);
  RETURN_IF_FAILED(CreateSelectionSets(version.Catalog(), object_ids_, global_ids_, request.selection));
  // Work has checked only the tables given by name. Those of the selection become known here, once
  // their dataset IDs have been resolved, and need the same check.
  for (const auto& [table, ids] : request.selection)
    RETURN_IF_FAILED(RequireServiceTable(workspace, service_tables, table));
  // For the default version changed_rows stays unset. For a branch, emplace sets it even when no
  // row has changed, so an empty result is not mistaken for an absent one.
  if (changes_in_version_ && !version.IsDefault()) {
    RETURN_IF_FAILED(ChangedRows(version, tables_, request.changed_rows.emplace()));
  }
  EvaluationStatistics statistics;
  if (const HRESULT hr = EvaluateAttributeRules(workspace, request, statistics); FAILED(hr)) {
    Log().Error("EvaluateAttributeRulesInValidationService failure; {}", DescribeFailure(hr));
    return hr;
  }
  AddEvaluationStatisticsToJSON(statistics, result);
  result.Set(RequestKey::kErrorsIdentified, statistics.errors_identified);
  return S_OK;
}

// A branch version keeps what a validation of the network clears and marks only where the network's state takes part
// in versions: a network made before it did is validated in the default only.
HRESULT GPEvaluateRulesAsync::CheckControllerVersion(Workspace& workspace, const Version& version) {
  // The default passes without the network being opened; only a branch depends on how the network
  // keeps its state.
  if (version.IsDefault()) return S_OK;
  UtilityNetworkPtr network;
  RETURN_IF_FAILED(UtilityNetwork::Open(workspace, feature_dataset_, controller_name_, network));
  bool versioned = false;
  RETURN_IF_FAILED(network->IsStateVersioned(versioned));
  if (versioned) return S_OK;
  return Fail(E_INVALIDARG, "The topology of the utility network '{}' is validated in the default version only.",
              controller_name_);
}

// The controller dataset is the service's utility network, whose topology is validated in the area: by default its
// extent, which the rules are then evaluated in too.
HRESULT GPEvaluateRulesAsync::ValidateController(Workspace& workspace) {
  if (!EqualsNoCase(controller_type_, kUtilityNetworkKeyword)) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "'{}' is no type of controller dataset.", controller_type_);
  }
  UtilityNetworkPtr network;
  RETURN_IF_FAILED(UtilityNetwork::Open(workspace, feature_dataset_, controller_name_, network));
  // The extents of the sources' tables are joined, empty ones left out: (0, 0)-(10, 10) and (5,
  // 5)-(20, 8) give (0, 0)-(20, 10). If no source has an extent, area_ stays empty and Validate
  // gets an empty geometry. ReadEvaluationScope resets area_, so this extent does not pass to the
  // next job.
  if (area_.IsEmpty()) {
    for (const NetworkSource& source : network->Definition().sources) {
      TablePtr table;
      Envelope extent;
      RETURN_IF_FAILED(workspace.OpenTable(source.table, table));
      RETURN_IF_FAILED(table->GetExtent(extent));
      if (!extent.IsEmpty()) area_ = area_.IsEmpty() ? extent : area_.Union(extent);
    }
  }
  ValidationOutcome outcome;
  RETURN_IF_FAILED(network->Validate(area_.IsEmpty() ? Geometry() : Geometry::FromEnvelope(area_), outcome));
  validated_area_ = area_;
  return S_OK;
}

bool IsServiceTable(Workspace& workspace, const std::vector<std::string>& tables, std::string_view name) {
  // An empty list matches nothing, so a service without tables has each name refused.
  return std::ranges::any_of(tables, [&](const std::string& table) { return NamesTable(workspace, table, name); });
}

}  // namespace zandrel
