#include "featureservices/admin/schema/relationship_classes.h"

#include "featureservices/hosteddata/definitions.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/relationships.h"

namespace zandrel {
namespace {

std::optional<Cardinality> ParseCardinality(std::string_view keyword) {
  if (EqualsNoCase(keyword, "kelmRelCardinalityOneToOne")) return Cardinality::kOneToOne;
  if (EqualsNoCase(keyword, "kelmRelCardinalityOneToMany")) return Cardinality::kOneToMany;
  if (EqualsNoCase(keyword, "kelmRelCardinalityManyToMany")) return Cardinality::kManyToMany;
  return std::nullopt;
}

Notification ParseNotification(std::string_view keyword) {
  if (EqualsNoCase(keyword, "kelmRelNotificationForward")) return Notification::kForward;
  if (EqualsNoCase(keyword, "kelmRelNotificationBackward")) return Notification::kBackward;
  if (EqualsNoCase(keyword, "kelmRelNotificationBoth")) return Notification::kBoth;
  return Notification::kNone;
}

HRESULT ReadAttributeFields(const FSAdminContext& context, const JsonObject& json, Fields& fields) {
  JsonArray definitions;
  RETURN_IF_FAILED(
      context.Require(json, "fieldDefinitions", definitions, "ERROR: Field definitions property not present."));
  for (const JsonValue& definition : definitions) {
    RETURN_IF_FAILED(
        context.Check(FieldFromJson(definition.Members(), fields.emplace_back()), "ERROR: Field creation failed."));
  }
  return S_OK;
}

// `attributes` is null when the class brings its table along.
HRESULT ReadRelationshipClassDefinition(const FSAdminContext& context, const JsonObject& json,
                                        RelationshipClass& relationship, Fields* attributes) {
  const auto read = [&](std::string_view name, auto& value) {
    return context.Require(json, name, value, fmt::format("ERROR: {} property not present.", name));
  };
  RETURN_IF_FAILED(read("originDataset", relationship.origin));
  RETURN_IF_FAILED(read("destinationDataset", relationship.destination));
  RETURN_IF_FAILED(read("isComposite", relationship.is_composite));
  RETURN_IF_FAILED(read("isAttributed", relationship.is_attributed));
  if (relationship.is_attributed && attributes) RETURN_IF_FAILED(ReadAttributeFields(context, json, *attributes));
  RETURN_IF_FAILED(read("originPrimaryKey", relationship.origin_primary_key));
  RETURN_IF_FAILED(read("originForeignKey", relationship.origin_foreign_key));
  relationship.destination_primary_key = json["destinationPrimaryKey"].Text();
  relationship.destination_foreign_key = json["destinationForeignKey"].Text();
  RETURN_IF_FAILED(read("forwardLabel", relationship.forward_label));
  RETURN_IF_FAILED(read("backwardLabel", relationship.backward_label));

  std::string keyword;
  RETURN_IF_FAILED(read("cardinality", keyword));
  const std::optional<Cardinality> cardinality = ParseCardinality(keyword);
  if (!cardinality) return context.Refuse(E_FAIL, "ERROR: cardinality property is wrong.");
  relationship.cardinality = *cardinality;
  RETURN_IF_FAILED(read("notification", keyword));
  relationship.notification = ParseNotification(keyword);
  return S_OK;
}

HRESULT OpenOrigin(const FSAdminContext& context, const RelationshipClass& relationship, TablePtr& origin) {
  return context.Check(context.workspace.OpenTable(relationship.origin, origin),
                       "ERROR: Origin dataset can not be not opened.");
}

HRESULT CreateWithNewTable(const FSAdminContext& context, const RelationshipClass& relationship,
                           const Fields& attributes) {
  TablePtr origin;
  TablePtr destination;
  RETURN_IF_FAILED(OpenOrigin(context, relationship, origin));
  RETURN_IF_FAILED(context.Check(context.workspace.OpenTable(relationship.destination, destination),
                                 "ERROR: Destination dataset not found."));
  return context.Check(CreateRelationshipClass(context.workspace, relationship, attributes),
                       "ERROR: Creation of the relationship class failed.");
}

HRESULT CreateOnExistingTable(const FSAdminContext& context, const RelationshipClass& relationship) {
  DatasetName found;
  if (context.workspace.FindDataset(relationship.origin, DatasetType::kAny, found) != S_OK) {
    return context.Refuse(E_FAIL, "ERROR: Origin dataset name not found.");
  }
  if (context.workspace.FindDataset(relationship.destination, DatasetType::kAny, found) != S_OK) {
    return context.Refuse(E_FAIL, "ERROR: Destination dataset name not found.");
  }
  TablePtr origin;
  RETURN_IF_FAILED(OpenOrigin(context, relationship, origin));
  return context.Check(SetupRelationshipClassOnTable(context.workspace, relationship),
                       "ERROR: SetupRelationshipClassInGdbCatalog method failed.");
}

JsonObject DescribeField(const Field& field) {
  using enum FieldType;
  JsonObject json{{"name", field.name},
                  {"alias", field.AliasName()},
                  {"type", FieldTypeToString(field.type)},
                  {"editable", field.editable},
                  {"nullable", field.nullable},
                  {"domain", field.domain.empty() ? JsonValue() : field.domain}};
  for (const FieldType type : {kString, kDate, kGUID, kGlobalID, kXML}) {
    if (field.type == type && field.length > 0) json.Set("length", field.length);
  }
  return json;
}

HRESULT BuildRelationshipClassJson(const FSAdminContext& context, const RelationshipClass& relationship,
                                   JsonObject& result) {
  if (!relationship.HasTable()) return S_OK;
  TablePtr table;
  RETURN_IF_FAILED(context.Check(context.workspace.OpenTable(relationship.name, table),
                                 "ERROR: Create relationship class operation failed."));
  JsonArray fields;
  for (const Field& field : table->GetFields()) {
    if (field.type != FieldType::kGeometry) fields.Add(DescribeField(field));
  }
  result.Set("fieldDefinitions", fields);
  return S_OK;
}

std::vector<std::string> MissingKeys(const JsonObject& keys) {
  const auto lacks = [&](std::string_view name) { return keys[name].Text().empty(); };
  std::vector<std::string> missing;
  for (const char* name : {"originDataset", "destinationDataset", "originPrimaryKey", "originForeignKey"}) {
    if (lacks(name)) missing.emplace_back(name);
  }
  if (lacks("destinationPrimaryKey") != lacks("destinationForeignKey")) {
    missing.emplace_back(lacks("destinationPrimaryKey") ? "destinationPrimaryKey" : "destinationForeignKey");
  }
  return missing;
}

bool Matches(const RelationshipClass& relationship, const JsonObject& keys) {
  const auto is = [&](std::string_view name, const std::string& key) { return EqualsNoCase(keys[name].Text(), key); };
  const bool matches_origin = IsSameDataset(keys["originDataset"].Text(), relationship.origin) &&
                              IsSameDataset(keys["destinationDataset"].Text(), relationship.destination) &&
                              is("originPrimaryKey", relationship.origin_primary_key) &&
                              is("originForeignKey", relationship.origin_foreign_key);
  if (keys["destinationPrimaryKey"].Text().empty()) return matches_origin && !relationship.HasTable();
  return matches_origin && relationship.HasTable() &&
         is("destinationPrimaryKey", relationship.destination_primary_key) &&
         is("destinationForeignKey", relationship.destination_foreign_key);
}

HRESULT DisableArchiving(Workspace& workspace, const RelationshipClass& relationship) {
  if (!relationship.HasTable()) return S_OK;
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(relationship.name, table));
  return table->SetArchiving(false);
}

}  // namespace

HRESULT CreateRelationshipClassOperation(const FSAdminContext& context, bool use_existing_table,
                                         const std::string& name, const JsonObject& definition, JsonObject& result) {
  RelationshipClass relationship{.name = name};
  Fields attributes;
  RETURN_IF_FAILED(
      ReadRelationshipClassDefinition(context, definition, relationship, use_existing_table ? nullptr : &attributes));
  RETURN_IF_FAILED(use_existing_table ? CreateOnExistingTable(context, relationship)
                                      : CreateWithNewTable(context, relationship, attributes));
  return BuildRelationshipClassJson(context, relationship, result);
}

HRESULT FindRelationshipClassByKeys(const FSAdminContext& context, const JsonObject& keys, std::string& name) {
  if (const std::vector<std::string> missing = MissingKeys(keys); !missing.empty()) {
    return context.Refuse(E_FAIL, "ERROR: Missing required parameter: {}", Join(missing, ", "));
  }
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(context.workspace, relationships));
  std::vector<std::string> matches;
  for (const RelationshipClass& relationship : relationships) {
    if (Matches(relationship, keys)) matches.push_back(relationship.name);
  }
  if (matches.empty()) return context.Refuse(E_FAIL, "ERROR: No matching relationship found.");
  if (matches.size() > 1) {
    return context.Refuse(E_FAIL, "ERROR: multiple relationships match request: {}", Join(matches, ", "));
  }
  name = matches.front();
  return S_OK;
}

HRESULT DeleteRelationshipClassOperation(const FSAdminContext& context, const std::string& name) {
  constexpr const char* kDeletionFailed = "ERROR: Relationship class delete operation has failed.";
  RelationshipClass relationship;
  bool can_delete = false;
  RETURN_IF_FAILED(context.Check(OpenRelationshipClass(context.workspace, name, relationship),
                                 "ERROR: Relationship class not found."));
  RETURN_IF_FAILED(context.Check(CanDeleteRelationshipClass(context.workspace, name, can_delete), kDeletionFailed));
  if (!can_delete) return context.Refuse(E_FAIL, "ERROR: Relationship class can not be deleted.");
  RETURN_IF_FAILED(context.Check(DisableArchiving(context.workspace, relationship),
                                 "ERROR: Relationship class disable archiving operation has failed."));
  return context.Check(DeleteRelationshipClass(context.workspace, name), kDeletionFailed);
}

}  // namespace zandrel
