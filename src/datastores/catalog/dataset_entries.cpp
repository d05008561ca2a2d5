/*
 * Turns the datasets of an open workspace into the JSON entries of a catalog answer. WriteTopLevel
 * lists the workspace, drops what sits in a feature dataset, passes the rest through Admits and
 * hands what is let through to Write. When children are wanted, Write lists the workspace again
 * for a feature dataset and calls itself for the admitted ones in it. One writer's options and
 * type override therefore hold for parents and children alike.
 */
#include "datastores/catalog/dataset_entries.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "portal/publishing/dataset_support.h"

namespace zandrel {
namespace {

constexpr LogCode kLeftOut{23878};

// Falls back to the whole name when parsing finds no table part, so that a dataset with a name
// does not get an empty display name.
std::string DisplayName(std::string_view name) {
  const std::string table = ParseTableName(name).table;
  return table.empty() ? std::string(name) : table;
}

std::string EntryPath(std::string_view parent, std::string_view name) {
  std::string path = DatasetPathParts::Parse(parent).path;
  if (!name.empty()) {
    // The slash is added only where the parent lacks one: "/" and "roads" give "/roads", "/fds"
    // and "roads" give "/fds/roads".
    if (!path.ends_with('/')) path += '/';
    path += name;
  }
  return Trim(path);
}

}  // namespace

DatasetPathParts DatasetPathParts::Parse(std::string_view text) {
  DatasetPathParts parts;
  parts.path = Trim(text);
  parts.is_root = parts.path == "/";
  for (const std::string& segment : Split(parts.path, '/')) {
    // The leading slash and doubled slashes leave empty segments; without them "/fds//roads" has
    // just "fds" and "roads".
    if (!segment.empty()) parts.segments.push_back(segment);
  }
  // The root and a text without segments keep an empty name and parent.
  if (parts.is_root || parts.segments.empty()) return parts;
  parts.name = parts.segments.back();
  parts.parent = "/";
  // Stops before the last segment: "/fds/roads" gets the parent "/fds/", while "/roads" keeps "/".
  for (size_t i = 0; i + 1 < parts.segments.size(); ++i) parts.parent += parts.segments[i] + "/";
  return parts;
}

void ReportDescribeProgress(const ServerMsgMgr& messages, size_t total, size_t step, size_t index) {
  // A listing of fewer than five has a step of 0, which must leave before the modulo divides by
  // it. For 12 datasets the step is 2, and the indexes 2, 4, 6, 8 and 10 report.
  if (step == 0 || index < 1 || index >= total || index % step != 0) return;
  if (IGPMessages* sink = messages.Messages()) {
    sink->AddMessage(Message::kDescribeProgress, fmt::format("{{ \"processingDataset\": {} }}", index));
  }
}

HRESULT DatasetEntryWriter::Admits(const DatasetName& name, const ServerLogger& log, bool& admitted) const {
  admitted = true;
  // Feature datasets pass unchecked; Write puts their children to the check one by one.
  if (!options.only_fs_datasets || name.type == DatasetType::kFeatureDataset) return S_OK;
  std::string reason;
  RETURN_IF_FAILED(PortalUtils::CheckDatasetSupportedByCvfs(workspace, name, admitted, reason));
  if (!admitted) {
    log.Log(LogLevel::kDetail, kLeftOut, "{} not returned: {}.", name.name, reason.empty() ? "unknown reason" : reason);
  }
  return S_OK;
}

HRESULT DatasetEntryWriter::Write(const DatasetName& name, std::string_view parent, bool list_children,
                                  JsonObject& entry) const {
  std::string keyword;
  RETURN_IF_FAILED(keywords.ToKeyword(static_cast<int>(name.type), keyword));
  const std::string path = EntryPath(parent, name.name);
  entry = {{"name", name.name},
           {"displayName", DisplayName(name.name)},
           {"type", type_override.empty() ? keyword : type_override},
           {"datastoreId", datastore_id},
           {"path", path}};
  if (name.type == DatasetType::kFeatureClass) {
    TablePtr table;
    // The geometry type is read from the opened table, so a feature class that cannot be opened
    // fails its entry.
    RETURN_IF_FAILED(workspace.OpenTable(name.name, table));
    if (!table->IsFeatureClass()) return Fail(E_FAIL, "'{}' has no shape field.", name.name);
    entry.Set("geometryType", GeometryTypeToString(table->GetGeometryDef().type));
  }
  if (!list_children || name.type != DatasetType::kFeatureDataset) return S_OK;

  std::vector<DatasetName> all;
  RETURN_IF_FAILED(workspace.GetDatasetNames(DatasetType::kAny, all));
  JsonArray children;
  const ServerLogger log("WorkspaceCatalog.WriteDataset");
  for (const DatasetName& child : all) {
    if (!EqualsNoCase(child.feature_dataset, name.name)) continue;
    bool admitted = true;
    RETURN_IF_FAILED(Admits(child, log, admitted));
    if (!admitted) continue;
    JsonObject written;
    // Passing false ends the recursion after one level; passing the feature dataset's own path as
    // parent makes the child's "/fds/roads".
    RETURN_IF_FAILED(Write(child, path, false, written));
    children.Add(written);
  }
  if (children.Size() > 0) entry.Set("children", children);
  return S_OK;
}

HRESULT DatasetEntryWriter::WriteTopLevel(std::string_view parent, bool recursive, const ServerLogger& log,
                                          JsonArray& entries) const {
  std::vector<DatasetName> names;
  if (const HRESULT hr = workspace.GetDatasetNames(DatasetType::kAny, names); FAILED(hr)) {
    log.Error("Failed to get dataset name from workspace");
    return hr;
  }
  // Must come before the step is computed, so that total and step count top-level datasets only.
  std::erase_if(names, [](const DatasetName& name) { return !name.feature_dataset.empty(); });
  const size_t step = names.size() / 5;
  size_t index = 0;
  for (const DatasetName& name : names) {
    if (options.report_progress) ReportDescribeProgress(messages, names.size(), step, index);
    // Counted before the check, so that refused datasets move the progress on too.
    ++index;
    bool admitted = true;
    RETURN_IF_FAILED(Admits(name, log, admitted));
    if (!admitted) continue;
    JsonObject entry;
    if (const HRESULT hr = Write(name, parent, recursive, entry); FAILED(hr)) {
      log.Error("Failed to write dataset. ");
      return hr;
    }
    entries.Add(entry);
  }
  return S_OK;
}

}  // namespace zandrel
