/*
 * Sets up a utility network in a workspace and keeps its stored state. Create adds the fields,
 * state tables and edit triggers and writes the catalog item last; Open turns that item back into
 * an object. From then on the triggers record edits in DirtyAreas and Changed, while
 * EnableTopology builds a graph from the features and stores it along with its errors. The item's
 * "topologyEnabled" flag tells whether that has been done, and RequireTopology reads it for
 * operations that need the topology. QueryLocations works apart from the graph, from the class
 * tables and the stored associations.
 */
#include "platform/geodatabase/utilitynetwork/utility_network.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/sqlite/tracking_triggers.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/utilitynetwork/internal/network_graph.h"
#include "platform/geodatabase/utilitynetwork/internal/stored_topology.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

// The tables of the network's state that take part in versions. The nodes and edges do not: they are the default's
// topology as its last validation left it, which each validation builds anew from the features.
constexpr std::string_view kVersionedParts[] = {"DirtyAreas", "Errors", "Subnetworks", "Associations"};

// Each class gets a GlobalID, the tiers' subnetwork fields and the is-connected flag.
HRESULT AddNetworkFields(Workspace& workspace, const UtilityNetworkDefinition& definition) {
  for (const NetworkSource& source : definition.sources) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(source.table, table));
    // The shape type is checked before the class gets a column, so a class of the wrong kind is
    // refused unaltered.
    const GeometryType expected = source.is_edge ? GeometryType::kPolyline : GeometryType::kPoint;
    if (table->GetGeometryDef().type != expected) {
      return Fail(E_INVALIDARG, "The class '{}' holds no {}.", source.table, source.is_edge ? "lines" : "points");
    }
    if (table->GlobalIdIndex() < 0) RETURN_IF_FAILED(table->AddGlobalId("GlobalID"));
    for (const DomainNetwork& domain : definition.domain_networks) {
      for (const NetworkTier& tier : domain.tiers) {
        // Only the name is looked up: a class that already has a field of this name keeps it, with
        // the type that it has.
        if (table->FindField(tier.subnetwork_field) < 0) {
          RETURN_IF_FAILED(table->AddField({tier.subnetwork_field, FieldType::kString, 64}));
        }
      }
    }
    if (table->FindField(kIsConnectedField) < 0) {
      RETURN_IF_FAILED(table->AddField({std::string(kIsConnectedField), FieldType::kSmallInteger}));
    }
  }
  return S_OK;
}

HRESULT CreateTopologyTables(Database& database, const UtilityNetworkDefinition& definition) {
  const auto table = [&](std::string_view part) { return TopologyTable(definition, part); };
  // AUTOINCREMENT keeps SQLite from giving a deleted area's ID to a later one, so a validation
  // that clears by area_id cannot hit a newer edit. NOCASE on the three columns of the UNIQUE key
  // makes "North" and "north" one subnetwork of a tier, which the upsert in MarkSubnetworkDirty
  // builds on.
  const std::string statements[] = {
      fmt::format("CREATE TABLE {} (node_id INTEGER PRIMARY KEY, x REAL NOT NULL, y REAL NOT NULL)", table("Nodes")),
      fmt::format("CREATE TABLE {} (node_id INTEGER NOT NULL, source_id INTEGER NOT NULL, object_id INTEGER NOT NULL,"
                  " global_id TEXT)",
                  table("NodeFeatures")),
      fmt::format("CREATE TABLE {} (edge_id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL, object_id INTEGER NOT "
                  "NULL, global_id TEXT, from_node INTEGER NOT NULL, to_node INTEGER NOT NULL, length REAL NOT NULL,"
                  " from_fraction REAL, to_fraction REAL)",
                  table("Edges")),
      fmt::format("CREATE TABLE {} (area_id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL, "
                  "object_id INTEGER NOT NULL, old_names TEXT)",
                  table("DirtyAreas")),
      fmt::format("CREATE TABLE {} (error_id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL, "
                  "object_id INTEGER NOT NULL, global_id TEXT, description TEXT NOT NULL)",
                  table("Errors")),
      fmt::format("CREATE TABLE {} (association_id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, "
                  "from_global_id TEXT NOT NULL, to_global_id TEXT NOT NULL)",
                  table("Associations")),
      fmt::format("CREATE TABLE {} (subnetwork_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL COLLATE "
                  "NOCASE, domain TEXT NOT NULL COLLATE NOCASE, tier TEXT NOT NULL COLLATE NOCASE, dirty INTEGER NOT "
                  "NULL, guid TEXT NOT NULL, last_update INTEGER, last_export INTEGER, shape TEXT, UNIQUE (domain, "
                  "tier, name))",
                  table("Subnetworks")),
      // One row while the default's features have changed since the nodes and edges were written. Unlike the dirty
      // areas it takes no part in versions: a post brings a version's validated dirty areas, not its nodes and edges.
      fmt::format("CREATE TABLE {} (changed INTEGER PRIMARY KEY CHECK (changed = 1))", table("Changed")),
  };
  for (const std::string& statement : statements) RETURN_IF_FAILED(database.Execute(statement));
  return S_OK;
}

// Edits of a class's shapes mark the feature dirty, with the names of the subnetworks that it was part of, and note
// that the default's features changed.
HRESULT CreateEditTriggers(Database& database, const UtilityNetworkDefinition& definition, size_t index,
                           const Table& table) {
  const std::string oid = QuoteIdentifier(table.GetFields()[table.ObjectIdIndex()].name);
  const std::string shape = QuoteIdentifier(table.GetFields()[table.ShapeIndex()].name);
  const std::string quoted = QuoteIdentifier(table.StoredName());
  // An update marks the feature only when its shape changed.
  constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
      {"INSERT", "NEW"},
      {"DELETE", "OLD"},
      {"UPDATE OF {shape} ON {table} WHEN OLD.{shape} IS NOT NEW.{shape}", "NEW"}};
  // The first two events are bare words and get " ON <table>" appended below. The update brings
  // its own, because its WHEN clause has to follow the table. IS NOT also compares NULLs, so a
  // shape that is set for the first time, or cleared, counts as changed.
  for (const auto& [event, row] : kEvents) {
    std::string when = fmt::format(fmt::runtime(event), fmt::arg("shape", shape), fmt::arg("table", quoted));
    if (when.find(" ON ") == std::string::npos) when += " ON " + quoted;
    // A deleted or moved feature leaves the names of the subnetworks that it was part of.
    std::vector<std::string> old_names;
    for (const DomainNetwork& domain : definition.domain_networks) {
      for (const NetworkTier& tier : domain.tiers) {
        // An insert trigger has no OLD row, hence the literal NULL: with two tiers an insert
        // stores [null,null]. The array holds names without their tiers, which is why a validation
        // looks each name up in each tier.
        old_names.push_back(event == "INSERT" ? "NULL" : "OLD." + QuoteIdentifier(tier.subnetwork_field));
      }
    }
    // The stored source_id is the class's position plus one, so the first class writes 1 and
    // readers take sources[source_id - 1]; reordering the sources would make stored rows point at
    // other classes. The first six letters of the event, INSERT, DELETE or UPDATE, keep the three
    // trigger names of a class apart. OR IGNORE lets a second edit pass when the one row of
    // Changed is already there.
    RETURN_IF_FAILED(database.Execute(fmt::format(
        "CREATE TRIGGER {} AFTER {} BEGIN INSERT INTO {} (source_id, object_id, old_names) VALUES ({}, {}.{}, "
        "json_array({})); INSERT OR IGNORE INTO {} VALUES (1); END",
        QuoteIdentifier(fmt::format("GDB_UN_{}_{}_{}", definition.name, table.StoredName(), event.substr(0, 6))), when,
        TopologyTable(definition, "DirtyAreas"), index + 1, row, oid, Join(old_names, ", "),
        TopologyTable(definition, "Changed"))));
  }
  return S_OK;
}

bool IsAskedFor(const LocationQuery& query, AssociationKind kind) {
  switch (kind) {
    case AssociationKind::kConnectivity:
      return query.connectivity;
    case AssociationKind::kContainment:
      return query.containment;
    case AssociationKind::kAttachment:
      return query.attachment;
  }
  // Reached by a kind outside the enumeration, which is possible because QueryLocations casts the
  // stored number unchecked. Such an association is left out of the answer.
  return false;
}

}  // namespace

std::string UtilityNetwork::TopologyTable(std::string_view part) const {
  // The qualification is needed: unqualified, the name would find this one-argument member instead
  // of the namespace's function.
  return zandrel::TopologyTable(definition_, part);
}

HRESULT UtilityNetwork::Create(Workspace& workspace, const UtilityNetworkDefinition& definition) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(workspace, database));
  RETURN_IF_FAILED(RequireCatalog(workspace, "A utility network"));
  // The name becomes part of table, trigger and history names, so quotes, semicolons and spaces
  // are refused: "Water Net" fails here, "Water_Net" passes.
  if (definition.name.empty() || definition.name.find_first_of("\"'; ") != std::string::npos) {
    return Fail(E_INVALIDARG, "'{}' cannot name a utility network.", definition.name);
  }
  JsonObject existing;
  RETURN_IF_FAILED(workspace.Storage().ReadItem(ItemKind::kUtilityNetwork, definition.name, existing));
  if (!existing.IsEmpty()) return Fail(E_ALREADYEXISTS, "The utility network '{}' exists.", definition.name);
  // The triggers read the subnetwork fields through OLD and write to DirtyAreas and Changed, so
  // fields and tables have to exist before an edit can fire one.
  RETURN_IF_FAILED(AddNetworkFields(workspace, definition));
  RETURN_IF_FAILED(CreateTopologyTables(*database, definition));
  for (size_t i = 0; i < definition.sources.size(); ++i) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(definition.sources[i].table, table));
    RETURN_IF_FAILED(CreateEditTriggers(*database, definition, i, *table));
  }
  // What edits and validations make of the network's state is kept by each version, as its features are.
  for (const std::string_view part : kVersionedParts) {
    // The table name is spelled out here and in IsStateVersioned rather than taken from
    // TopologyTable. The spellings have to agree, or the wrong table would be enrolled or looked
    // for.
    RETURN_IF_FAILED(TakePartInVersions(workspace, fmt::format("GDB_UN_{}_{}", definition.name, part)));
  }
  UtilityNetwork network(workspace.shared_from_this(), definition);
  // The item comes last because Open finds a network by it: a creation that fails earlier leaves
  // no network to open.
  return network.WriteTopologyItem(false);
}

HRESULT UtilityNetwork::Open(Workspace& workspace, std::string_view feature_dataset, std::string_view name,
                             UtilityNetworkPtr& network) {
  JsonObject item;
  const HRESULT found = workspace.Storage().ReadItem(ItemKind::kUtilityNetwork, name, item);
  RETURN_IF_FAILED(found);
  UtilityNetworkDefinition definition;
  if (found == S_OK) RETURN_IF_FAILED(UtilityNetworkDefinitionFromJson(item, definition));
  // A read can succeed with a code other than S_OK, which means that there is no such item. A
  // network that exists in another feature dataset gets the same answer as a missing one.
  if (found != S_OK || !EqualsNoCase(definition.feature_dataset, feature_dataset)) {
    return Fail(GDB_E_DATASET_NOT_FOUND, "There is no utility network '{}' in the feature dataset '{}'.", name,
                feature_dataset);
  }
  network.reset(new UtilityNetwork(workspace.shared_from_this(), std::move(definition)));
  return S_OK;
}

HRESULT UtilityNetwork::IsTopologyEnabled(bool& enabled) {
  JsonObject item;
  RETURN_IF_FAILED(workspace_->Storage().ReadItem(ItemKind::kUtilityNetwork, definition_.name, item));
  // The flag is read from the catalog on each call and not kept in the object, so a change made
  // through another object is seen. An item without the flag counts as disabled.
  enabled = item["topologyEnabled"].AsBool().value_or(false);
  return S_OK;
}

HRESULT UtilityNetwork::IsStateVersioned(bool& versioned) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // One part stands for the rest, since Create enrols them together.
  versioned = database->HasTable(HistoryTableName(fmt::format("GDB_UN_{}_{}", definition_.name, kVersionedParts[0])));
  return S_OK;
}

HRESULT UtilityNetwork::RequireTopology() {
  bool enabled = false;
  RETURN_IF_FAILED(IsTopologyEnabled(enabled));
  if (!enabled) return Fail(GDB_E_TOPOLOGY_NOT_ENABLED, "The topology of '{}' is not enabled.", definition_.name);
  return S_OK;
}

HRESULT UtilityNetwork::FindTier(std::string_view domain, std::string_view tier, const DomainNetwork*& found_domain,
                                 const NetworkTier*& found_tier) const {
  RETURN_IF_FAILED(definition_.GetDomainNetwork(domain, found_domain));
  return found_domain->GetTier(tier, found_tier);
}

HRESULT UtilityNetwork::WriteTopologyItem(bool enabled) {
  // The item is made from the definition in memory, so the flag has to be set on each write;
  // without it the topology would read as disabled.
  JsonObject item = ToJson(definition_);
  item.Set("topologyEnabled", enabled);
  return workspace_->Storage().WriteItem(ItemKind::kUtilityNetwork, definition_.name, item);
}

// Topology.

HRESULT UtilityNetwork::WriteTopologyErrors(const TopologyErrors& errors, size_t count) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // With three errors, a count of 2 writes the first two and a count of 100 writes three.
  for (size_t i = 0; i < std::min(count, errors.size()); ++i) {
    const auto& [element, text] = errors[i];
    RETURN_IF_FAILED(database->Execute(
        fmt::format("INSERT INTO {} (source_id, object_id, global_id, description) VALUES (?, ?, ?, ?)",
                    TopologyTable("Errors")),
        {int64_t{element.source_id}, element.object_id, element.global_id, text}));
  }
  return S_OK;
}

HRESULT UtilityNetwork::MarkSubnetworkDirty(std::string_view domain, std::string_view tier, std::string_view name) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // A row that exists keeps its GUID, its dates and the spelling of its name, and only turns
  // dirty; the new GUID is used just for a subnetwork not stored yet.
  return database->Execute(fmt::format("INSERT INTO {} (name, domain, tier, dirty, guid) VALUES (?, ?, ?, 1, ?)"
                                       " ON CONFLICT DO UPDATE SET dirty = 1",
                                       TopologyTable("Subnetworks")),
                           {std::string(name), std::string(domain), std::string(tier), ToString(NewGuid())});
}

HRESULT UtilityNetwork::EnableTopology(int max_errors, bool only_errors, bool& has_errors) {
  NetworkGraph graph;
  TopologyErrors errors;
  // The graph is built before anything is deleted, so features that cannot be read leave the
  // earlier errors and dirty areas in place.
  RETURN_IF_FAILED(BuildNetworkGraph(*workspace_, definition_, graph, &errors));
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // The dirty areas tell what the stored topology lacks: they go only with the topology that is built here.
  RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable("Errors"))));
  if (!only_errors) RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable("DirtyAreas"))));
  // A negative limit becomes 0 first, as the cast would otherwise turn it into a huge count. The
  // limit does not touch `has_errors`: three errors with a limit of 0 write no row and still
  // report true.
  RETURN_IF_FAILED(WriteTopologyErrors(errors, static_cast<size_t>(std::max(max_errors, 0))));
  has_errors = !errors.empty();
  // A run for errors alone ends before the nodes, the edges and the flag, so an enabled topology
  // stays enabled and a disabled one disabled.
  if (only_errors) return S_OK;
  RETURN_IF_FAILED(WriteNetworkGraph(*workspace_, definition_, graph));
  for (const DomainNetwork& domain : definition_.domain_networks) {
    for (const NetworkTier& tier : domain.tiers) {
      std::set<std::string> names;
      RETURN_IF_FAILED(ReadSubnetworkNames(domain.name, tier.name, names));
      for (const std::string& name : names) RETURN_IF_FAILED(MarkSubnetworkDirty(domain.name, tier.name, name));
    }
  }
  // The flag is set only after the nodes, edges and subnetwork marks are written; a failure before
  // this leaves it as it was.
  return WriteTopologyItem(true);
}

HRESULT UtilityNetwork::DisableTopology() {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // Rows go but the tables stay, because the edit triggers remain and still insert into
  // DirtyAreas. Subnetworks and associations are not in the list, so they are there when the
  // topology is enabled again.
  for (const std::string_view part : {"Nodes", "NodeFeatures", "Edges", "Errors", "DirtyAreas"}) {
    RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable(part))));
  }
  return WriteTopologyItem(false);
}

HRESULT UtilityNetwork::DirtyAreaCount(int& count) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  FieldValue value;
  // This counts edits rather than features: each trigger run adds a row, so a feature moved twice
  // counts as two.
  RETURN_IF_FAILED(
      database->QueryValue(fmt::format("SELECT count(*) FROM {}", TopologyTable("DirtyAreas")), {}, value));
  count = static_cast<int>(IntegerOf(value));
  return S_OK;
}

HRESULT UtilityNetwork::AddAssociation(const NetworkAssociation& association) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // The table has no unique key over these columns, so adding the same association twice stores
  // two rows.
  return database->Execute(
      fmt::format("INSERT INTO {} (kind, from_global_id, to_global_id) VALUES (?, ?, ?)",
                  TopologyTable("Associations")),
      {int64_t{static_cast<int>(association.kind)}, association.from_global_id, association.to_global_id});
}

// Locations.

HRESULT UtilityNetwork::QueryLocations(const std::map<std::string, std::vector<std::string>>& objects,
                                       const LocationQuery& query, LocatedFeatures& located) {
  located = {};
  int geometries = 0;
  std::set<std::string> asked;
  for (const auto& [table_name, global_ids] : objects) {
    const int source = definition_.SourceId(table_name);
    if (source == 0) return Fail(E_INVALIDARG, "The class '{}' is none of the network's.", table_name);
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(definition_.sources[source - 1].table, table));
    for (const std::string& global_id : global_ids) {
      // The entry is added before the row is looked for, so a GlobalID without a feature still
      // gets one in the answer. The reference holds only until the next emplace_back, which may
      // move the vector's elements.
      LocatedFeature& feature = located.features.emplace_back();
      feature.source_id = source;
      // Both the asked IDs and the association ends below go through ReadGuidText and ToString, so
      // that they compare as equal text however they were written.
      feature.global_id = ToString(ReadGuidText(global_id));
      asked.insert(feature.global_id);
      Row row;
      const HRESULT found = table->FindRow(table->GetFields()[table->GlobalIdIndex()].name, feature.global_id, row);
      if (found == GDB_E_ROW_NOT_FOUND || found == S_FALSE) continue;
      RETURN_IF_FAILED(found);
      const auto* shape = std::get_if<Geometry>(&row[table->ShapeIndex()]);
      feature.is_locatable = shape && !shape->IsEmpty();
      if (!query.with_geometry || !feature.is_locatable) continue;
      // The limit runs across the classes together. With a limit of 2 and three shapes, the third
      // feature is still marked locatable but comes without its geometry, and `exceeded_limit` is
      // set.
      if (geometries < query.max_geometries) {
        feature.geometry = *shape;
        ++geometries;
      } else {
        located.exceeded_limit = true;
      }
    }
  }
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  return database->ForEachRow(
      fmt::format("SELECT kind, from_global_id, to_global_id FROM {} ORDER BY association_id",
                  TopologyTable("Associations")),
      {}, [&](const Row& row) {
        const NetworkAssociation association{static_cast<AssociationKind>(IntegerOf(row[0])),
                                             ToString(ReadGuidText(TextOf(row[1]))),
                                             ToString(ReadGuidText(TextOf(row[2])))};
        // One asked end is enough, so the other may be a feature outside the object set. An
        // association with both ends asked for is still added once, as each stored row is tested
        // once.
        if (IsAskedFor(query, association.kind) &&
            (asked.contains(association.from_global_id) || asked.contains(association.to_global_id))) {
          located.associations.push_back(association);
        }
        return S_OK;
      });
}

}  // namespace zandrel
