#pragma once

#include "platform/geodatabase/catalog/relationships.h"
#include "publishing/mapservice/data/map_service_data.h"

// Relationship classes of a feature service published through the portal link their rows by GlobalID, which survive
// synchronization and copies where object IDs do not. Right after each database was copied, its copies' relationship
// classes that key on object IDs are migrated, with the stock tool "MigrateRelationshipClass".
namespace zandrel {

// Migrates every relationship class of which a copied table or feature class is the origin through its object ID,
// giving GlobalIDs first to the origin and, where the migration needs them, the destination. Every class is collected
// before the first is changed.
HRESULT MigrateOidRelationshipClasses(const ReplicaDescription& description, Workspace& managed);

// The relationship classes in which the table is the origin with its object ID as the key.
HRESULT GetOidRelationshipClasses(const Table& table, std::vector<RelationshipClass>& relationships);

// Adds a GlobalID field named "GlobalID"; S_FALSE when the table has one.
HRESULT EnsureGlobalID(Table& table);

}  // namespace zandrel
