#pragma once

#include <string>

#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/table.h"

// Archiving and replica tracking are triggers, so that no way of changing a row can miss them.
namespace zandrel {

std::string HistoryTableName(const std::string& table);

HRESULT DropTrackingTriggers(Database& database, const std::string& table);
// Makes triggers, history and change log agree with the definition. What is switched off loses its records.
HRESULT InstallTracking(Database& database, const std::string& table, const TableDefinition& definition);

}  // namespace zandrel
