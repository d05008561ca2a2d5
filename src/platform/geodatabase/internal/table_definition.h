#pragma once

#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"

// A table's entry in the catalog.
namespace zandrel {

JsonObject ToCatalogItem(const std::string& name, const TableDefinition& definition);
HRESULT FromCatalogItem(const JsonObject& item, TableDefinition& definition);

// Gives an object ID, GlobalID or geometry field the properties that its type implies.
Field WithImpliedProperties(Field field);

}  // namespace zandrel
