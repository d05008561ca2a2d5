#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/geodatabase/rules/attribute_rules.h"

// The floors of errors in a floor-aware geodatabase: an error feature gets the LEVEL_ID of the floor-aware data
// feature (a unit, a floor) that it lies in.
namespace zandrel::FloorAwareErrorLayer {

// An error table whose LEVEL_ID is to be filled.
struct FloorAwareErrorLayerInfo {
  ValidationRuleType rule_type = ValidationRuleType::kAttribute;
  ValidationErrorType error_type = ValidationErrorType::kObject;
  TablePtr error_table;
  std::string level_field = std::string(kLevelIdField);
  int level_field_index = -1;
  GeometryType geometry_type = GeometryType::kNull;
};

// A feature class of the data whose features say on which floor they lie.
struct FloorAwareLayerInfo {
  TablePtr feature_class;
  int feature_class_id = 0;
  std::string dataset_name;
  std::string floor_field;
  int floor_field_index = -1;
  GeometryType geometry_type = GeometryType::kNull;
};

using ErrorLayers = std::vector<std::shared_ptr<FloorAwareErrorLayerInfo>>;
using DataLayers = std::vector<std::shared_ptr<FloorAwareLayerInfo>>;

// Gives each error feature the floor of the first data feature, in the order of the layers, that contains its shape.
// Errors that lie in none keep their LEVEL_ID.
HRESULT ProcessErrorLayer(const std::shared_ptr<const FloorAwareErrorLayerInfo>& layer, const DataLayers& data);
// Of a polygon layer: the errors still without a floor, which lie across data features, get the floor of the first
// that they meet.
HRESULT UpdateMissingUnitsOnLevelErrorGeometry(const std::shared_ptr<const FloorAwareErrorLayerInfo>& layer,
                                               const DataLayers& data);

}  // namespace zandrel::FloorAwareErrorLayer
