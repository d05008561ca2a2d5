#pragma once

#include <string>
#include <string_view>

namespace zandrel {

enum class DatasetType {
  kAny = 1,
  kFeatureDataset = 4,
  kFeatureClass = 5,
  kTable = 10,
  kRelationshipClass = 11,
  kUtilityNetwork = 33,
  kParcelFabric = 38
};

// A dataset of a workspace, not yet opened.
struct DatasetName {
  std::string name;  // Qualified in an enterprise geodatabase.
  DatasetType type = DatasetType::kTable;
  std::string feature_dataset;  // Empty at the workspace's root.
};

// The parts of "database.owner.table.column". Those that the name lacks are empty.
struct NameParts {
  std::string database;
  std::string owner;
  std::string table;
  std::string column;
};

NameParts ParseTableName(std::string_view name);
NameParts ParseColumnName(std::string_view name);

// Whether two names mean the same dataset of one workspace: qualifiers and case aside.
bool IsSameDataset(std::string_view a, std::string_view b);

}  // namespace zandrel
