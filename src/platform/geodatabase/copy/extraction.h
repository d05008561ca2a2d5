#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geodatabase/table.h"

// Copies a set of datasets, with what ties them together, from one workspace into another.
namespace zandrel {

struct ITrackCancel;

enum class RowsType { kNone = 0, kAll = 1, kFilter = 2 };

struct ReplicaDataset {
  std::string name;
  DatasetType type = DatasetType::kTable;
  std::string target_name;  // Empty takes the unqualified name.
  // kFilter applies the definition query, the selection and, with `use_geometry`, the description's shape.
  RowsType rows_type = RowsType::kFilter;
  std::string definition_query;
  std::optional<std::vector<int64_t>> selection;
  bool use_geometry = false;
  std::vector<std::string> excluded_fields;  // The object ID and the shape are copied regardless.
  // Written back by `ExtractData`: each field of the copy, with the name of the source field whose values it holds.
  std::vector<std::pair<std::string, std::string>> field_names;
};

struct ReplicaDescription {
  std::vector<ReplicaDataset> datasets;
  Geometry geometry;
  SpatialRelation relation = SpatialRelation::kIntersects;
  SpatialReference spatial_reference;  // Of the copies; unknown keeps each dataset's own.
};

// Adds the datasets that depend on the listed ones: their attachment tables, and each relationship class whose two ends
// are then both listed. A related table that was not asked for is not added.
HRESULT ExpandReplicaDatasets(Workspace& source, ReplicaDescription& description);

// Gives every dataset that has a target name one that `target` does not hold and no earlier dataset was given, in any
// case: the name, or else the name with "_1", "_2" and so on.
HRESULT ResolveNameConflicts(Workspace& target, ReplicaDescription& description);

// Copies schema, rows, domains, editor tracking, the mark of being registered as versioned, metadata and, into a
// geodatabase, relationship classes. Only the attachments and relationships of copied rows come along, and a
// relationship class is left out when one of its keys is excluded. Target names are made valid and unique, and written
// back with the names of the copied fields. A row that the target refuses is a failure. A copy that fails deletes the
// tables and relationship classes that it made, so that the target holds nothing of it.
HRESULT ExtractData(Workspace& source, ReplicaDescription& description, Workspace& target,
                    ITrackCancel* cancel = nullptr);

}  // namespace zandrel
