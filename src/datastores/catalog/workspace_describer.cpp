/*
 * Turns a path and a type within an opened workspace into JSON text. The options are read first,
 * because the entry writer is given them, and then the ending of the path decides between the
 * whole geodatabase and a single dataset. A dataset is sought among all names of the workspace,
 * and the writer makes the entry from the match. The type "shapefile" gets special care on the
 * way: it is looked up as a feature class but handed to the writer as an override.
 */
#include "datastores/catalog/workspace_describer.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"WorkspaceDescriber::Describe"};

// Case is ignored, so "Roads.GDB" counts too. FindDataset uses this to see where in a path the
// geodatabase begins.
bool IsGeodatabaseSegment(std::string_view segment) {
  return EndsWithNoCase(segment, ".gdb") || EndsWithNoCase(segment, ".geodatabase");
}

}  // namespace

DatasetEntryWriter WorkspaceDescriber::Writer() const {
  return {.workspace = workspace_,
          .keywords = keywords_,
          .options = options_,
          .messages = messages_,
          .datastore_id = datastore_id_,
          .type_override = EqualsNoCase(type_, "shapefile") ? type_ : ""};
}

HRESULT WorkspaceDescriber::Describe(std::string& text) {
  if (FAILED(ReadOptions())) {
    kLog.Error("Failed to read options.");
    return E_FAIL;
  }
  if (FAILED(DescribeInternal(text))) {
    kLog.Error("Internal Describe failed.");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT WorkspaceDescriber::ReadOptions() {
  // Without options the defaults of `options_` stand. The check for recursion comes before the
  // reading, so a refused request leaves `options_` as it was.
  if (!options_json_) return S_OK;
  // Only a database lists what its feature datasets hold; the workspaces of a file share are never such.
  if ((*options_json_)["recursive"].AsBool().value_or(false) && workspace_.Kind() != WorkspaceKind::kEnterprise &&
      workspace_.Kind() != WorkspaceKind::kPostgreSQL) {
    return Fail(E_FAIL, "recursion not supported for this workspace type.");
  }
  options_.Read(options_json_);
  return S_OK;
}

HRESULT WorkspaceDescriber::DescribeInternal(std::string& text) {
  const ServerLogger log("WorkspaceDescriber::DescribeInternal");
  const DatasetPathParts parts = DatasetPathParts::Parse(path_);
  // Only a path that ends at the geodatabase means the workspace: "/data/city.gdb" lists children,
  // while "/data/city.gdb/roads" goes on to the lookup below.
  if (EndsWithNoCase(parts.path, ".gdb") || EndsWithNoCase(parts.path, ".geodatabase")) {
    JsonArray children;
    if (const HRESULT hr = Writer().WriteTopLevel(parts.path, options_.recursive, log, children); FAILED(hr)) {
      log.Error("DescribeWorkspace failed.");
      return hr;
    }
    text = JsonObject{{"name", parts.name}, {"type", type_}, {"path", parts.path}, {"children", children}}.ToString();
    return S_OK;
  }
  DatasetName name;
  std::string parent;
  if (const HRESULT hr = FindDataset(name, parent); FAILED(hr)) {
    log.Error("FindDataset failed.");
    return hr;
  }
  JsonObject entry;
  if (const HRESULT hr = Writer().Write(name, parent, true, entry); FAILED(hr)) {
    log.Error("DescribeDataset failed.");
    return hr;
  }
  text = entry.ToString();
  return S_OK;
}

HRESULT WorkspaceDescriber::FindDataset(DatasetName& name, std::string& parent) {
  const ServerLogger log("WorkspaceDescriber.FindDataset");
  log.Detail("Finding dataset with path and type: {} {}.", path_, type_);
  int code = 0;
  // The code is compared with the types of the listed names, where a shapefile counts as a feature
  // class, so the word has to be translated first.
  if (const HRESULT hr = keywords_.ToCode(EqualsNoCase(type_, "shapefile") ? "featureClass" : type_, code);
      FAILED(hr)) {
    messages_.AddError(Message::kInvalidValue, "type");
    log.Error("Failed to convert dataset type to kelmDatasetType.");
    return hr;
  }
  const DatasetPathParts parts = DatasetPathParts::Parse(path_);
  if (parts.is_root) return Fail(E_FAIL, "Invalid condition: FindDataset called with root path.");

  // The segments from the geodatabase on: geodatabase, feature dataset, dataset.
  const auto geodatabase = std::ranges::find_if(parts.segments, IsGeodatabaseSegment);
  // Folders above the geodatabase are cut off so that they are not counted.
  // "/data/city.gdb/parks/roads" leaves three segments, of which "parks" is the feature dataset;
  // "/data/city.gdb/roads" leaves two and names none. A path without a geodatabase keeps all its
  // segments.
  const std::vector<std::string> inside(geodatabase == parts.segments.end() ? parts.segments.begin() : geodatabase,
                                        parts.segments.end());
  std::string feature_dataset;
  if (workspace_.IsGeodatabase() && inside.size() > 2)
    feature_dataset = workspace_.QualifyName(inside[inside.size() - 2]);

  std::vector<DatasetName> names;
  RETURN_IF_FAILED(workspace_.GetDatasetNames(DatasetType::kAny, names));
  const std::string wanted = parts.name;
  const auto match = std::ranges::find_if(names, [&](const DatasetName& each) {
    // A name may be given qualified by the workspace or as it is listed. A shapefile is listed
    // without its extension, so "roads" also answers to "roads.shp".
    const bool same_name = EqualsNoCase(each.name, workspace_.QualifyName(wanted)) || EqualsNoCase(each.name, wanted) ||
                           (workspace_.Kind() == WorkspaceKind::kShapefile && EqualsNoCase(each.name + ".shp", wanted));
    // Unlike in WorkspaceCatalog, an empty feature dataset sets no condition here: the first
    // dataset of that name and type is taken, wherever it lies.
    return same_name && static_cast<int>(each.type) == code &&
           (feature_dataset.empty() || EqualsNoCase(each.feature_dataset, feature_dataset));
  });
  if (match == names.end()) {
    messages_.AddError(Message::kInvalidValue, "path,type");
    log.Error("Failed to find dataset with path and type: {} {}.", path_, type_);
    return Fail(E_FAIL, "There is no dataset '{}' of the type {}.", path_, type_);
  }
  name = *match;
  parent = parts.parent;
  return S_OK;
}

}  // namespace zandrel
