#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/table.h"

namespace zandrel {

enum class Cardinality { kOneToOne = 1, kOneToMany = 2, kManyToMany = 3 };
enum class Notification { kNone = 1, kForward = 2, kBackward = 3, kBoth = 4 };
enum class RelationshipRole { kOrigin, kDestination, kAny };

// Ties the rows of two tables of a geodatabase together. Without a table of its own, the destination's
// `origin_foreign_key` holds the origin's `origin_primary_key`. With one, which `Workspace::OpenTable` opens by the
// class's name, that table holds both foreign keys. Names are read back as the workspace qualifies them.
struct RelationshipClass {
  std::string name;
  std::string origin;
  std::string destination;
  std::string forward_label;
  std::string backward_label;
  Cardinality cardinality = Cardinality::kOneToMany;
  Notification notification = Notification::kNone;
  bool is_composite = false;  // The destination's rows are deleted with their origin.
  bool is_attributed = false;
  bool is_attachment = false;
  std::string origin_primary_key;
  std::string origin_foreign_key;
  std::string destination_primary_key;
  std::string destination_foreign_key;

  bool HasTable() const { return is_attributed || cardinality == Cardinality::kManyToMany; }
  bool UsesKey(std::string_view table, std::string_view field) const;
};

// Creates the class's table, if it has one, with an object ID, the foreign keys and `attributes`.
HRESULT CreateRelationshipClass(Workspace& workspace, const RelationshipClass& relationship,
                                const Fields& attributes = {});
// Makes the existing table of the class's name its table. On failure that stays a plain table.
HRESULT SetupRelationshipClassOnTable(Workspace& workspace, const RelationshipClass& relationship);

HRESULT OpenRelationshipClass(Workspace& workspace, std::string_view name, RelationshipClass& relationship);
// In the order of their creation.
HRESULT GetRelationshipClasses(Workspace& workspace, std::vector<RelationshipClass>& relationships);
HRESULT GetRelationshipClasses(const Table& table, RelationshipRole role,
                               std::vector<RelationshipClass>& relationships);

HRESULT CanDeleteRelationshipClass(Workspace& workspace, std::string_view name, bool& can_delete);
// With its table and that table's history.
HRESULT DeleteRelationshipClass(Workspace& workspace, std::string_view name);

// Re-keys a relationship class whose primary keys are object IDs to the GlobalIDs of the same rows. A foreign key that
// held an object ID then holds that row's GlobalID, under its own name but for an attachment table's "REL_OBJECTID",
// which becomes "REL_GLOBALID"; a key that led nowhere becomes null. The tables whose object IDs were keys need
// GlobalIDs, and the foreign keys' indexes are made again. S_FALSE when no primary key is an object ID.
HRESULT MigrateRelationshipClassToGlobalIds(Workspace& workspace, std::string_view name);

// What `Table::DeleteRow` does to the rows that were related to the deleted one.
HRESULT ReleaseRelatedRows(Table& table, const Row& deleted);

}  // namespace zandrel
