#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asynctools/request_tool.h"
#include "platform/geodatabase/diagrams/network_diagram.h"
#include "platform/geodatabase/rules/attribute_rules.h"
#include "platform/geodatabase/rules/floor_levels.h"
#include "platform/geodatabase/versions/versions.h"

// The requests of a feature service that evaluate the attribute rules of a version, and that lay out a network
// diagram.
namespace zandrel {

// What a request asks to evaluate: "validationRules", "calculationRules" and "controllerDataset"; "constraintRules" is
// a word that clients send, which the service cannot evaluate in a batch.
enum class EvaluationType { kValidationRules = 0, kConstraintRules = 1, kCalculationRules = 2, kControllerDataset = 6 };
HRESULT GetEvaluationTypeFromJSONString(std::string_view text, EvaluationType& type);

// The request's "selection": [{"datasetId": 3, "objectIds": [1, 2]}, {"datasetId": 4, "globalIds": ["{...}"]}].
using ObjectIdSelection = std::vector<std::pair<int64_t, std::vector<int64_t>>>;
using GlobalIdSelection = std::vector<std::pair<int64_t, std::vector<std::string>>>;
HRESULT DeserializeJSONSelection(const JsonObject& request, ObjectIdSelection& object_ids,
                                 GlobalIdSelection& global_ids);

// Whether `name` names one of the service's tables, which a request alone can reach.
bool IsServiceTable(Workspace& workspace, const std::vector<std::string>& tables, std::string_view name);

class GPEvaluateRulesAsync final : public RequestTool {
 public:
  static constexpr ClassInfo kClass{"GPEvaluateRulesAsync", "{77A37278-E63E-4A77-84D2-18A5608765C8}"_guid};

  explicit GPEvaluateRulesAsync(IUnknown* outer)
      : RequestTool(outer, kClass, "EvaluateRules", "Evaluate the attribute rules of a version",
                    {.privileges = true, .service_url = true}) {}

  // The rows that the selections name, by table; GDB_E_TWO_SELECTIONS when both name rows.
  static HRESULT CreateSelectionSets(VersionCatalog& catalog, const ObjectIdSelection& object_ids,
                                     const GlobalIdSelection& global_ids, RowSelection& selection);
  // Fills LEVEL_ID of the error tables that the request's floor-aware layers name. A step that finds nothing to do, or
  // fails, is logged and passed over: the run goes on.
  HRESULT UpdateLevelIdValuesForFloorAwareErrorLayers(Workspace& workspace, const JsonObject& layers,
                                                      const std::vector<std::string>& service_tables) const;
  HRESULT CollectFloorAwareErrorLayers(Workspace& workspace, const JsonObject& layers,
                                       FloorAwareErrorLayer::ErrorLayers& found) const;
  HRESULT CollectFloorAwareLayerInfo(Workspace& workspace, const JsonObject& layers,
                                     const std::vector<std::string>& service_tables,
                                     FloorAwareErrorLayer::DataLayers& found) const;

 private:
  HRESULT ReadRequest(const RequestInput& input) override;
  HRESULT ReadEvaluationScope(const JsonObject& request);
  HRESULT ReadEvaluationTypes(const JsonObject& request);
  HRESULT ReadEvaluatedTables(const JsonObject& request);
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  HRESULT CheckControllerVersion(Workspace& workspace, const Version& version);
  HRESULT ValidateController(Workspace& workspace);
  HRESULT Evaluate(Workspace& workspace, Version& version, const std::vector<std::string>& service_tables,
                   JsonObject& result);

  std::string version_name_;
  GUID session_;
  Envelope area_;
  bool changes_in_version_ = false;
  ObjectIdSelection object_ids_;
  GlobalIdSelection global_ids_;
  bool validation_rules_ = false;
  bool calculation_rules_ = false;
  bool controller_dataset_ = false;
  std::vector<std::string> tables_;
  std::optional<JsonObject> floor_aware_layers_;
  std::string feature_dataset_;
  std::string controller_type_;
  std::string controller_name_;
  Envelope validated_area_;
};

class GPApplyDiagramLayoutAsync final : public RequestTool {
 public:
  static constexpr ClassInfo kClass{"GPApplyDiagramLayoutAsync", "{676EB858-7426-4C54-9C0A-57D01447F2CF}"_guid};

  explicit GPApplyDiagramLayoutAsync(IUnknown* outer)
      : RequestTool(outer, kClass, "ApplyDiagramLayout", "Apply a layout to a network diagram") {}

 private:
  HRESULT ReadRequest(const RequestInput& input) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;

  std::string version_name_;
  GUID session_;
  std::string diagram_;
  std::string layout_;
  JsonObject parameters_;
  DiagramSelection selection_;
};

}  // namespace zandrel
