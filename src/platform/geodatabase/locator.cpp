/*
 * Reads and writes the JSON file of a locator, and copies a locator together with the table it
 * searches. Read makes a relative path absolute, and Write makes it relative again where the data
 * lies within the locator's folder, so that both can be moved together. CopyLocator uses the two:
 * it reads the source, extracts the table into a new geodatabase, points the locator there and
 * writes it.
 */
#include "platform/geodatabase/locator.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

HRESULT Locator::Read(const FileSystemPath& file, Locator& locator) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(file, json));
  const JsonValue reference = json["referenceData"];
  // Filled apart from `locator`, which keeps its content when a check below fails.
  Locator read;
  if (const std::string path = reference["path"].Text(); !path.empty()) {
    read.reference_path = FileSystemPath(path).IsAbsolute() ? FileSystemPath(path) : (file.Parent() / path).Absolute();
  }
  read.reference_connection_string = reference["connectionString"].Text();
  read.reference_table = reference["dataset"].Text();
  if (read.reference_table.empty() || (read.reference_path.IsEmpty() && read.reference_connection_string.empty())) {
    return Fail(E_INVALIDARG, "The locator '{}' names no reference table.", file.Text());
  }
  for (const auto& [part, field] : json["addressFields"].Members()) read.address_fields[part] = field.Text();
  locator = std::move(read);
  return S_OK;
}

HRESULT Locator::Write(const FileSystemPath& file) const {
  JsonObject reference{{"dataset", reference_table}};
  // A connection string wins over a path, which is then not written.
  if (!reference_connection_string.empty()) {
    reference.Set("connectionString", reference_connection_string);
  } else {
    // For /data/town.loc, the path /data/town.gdb becomes town.gdb: the folder's length and one
    // separator are cut off.
    const bool beside = reference_path.IsWithin(file.Parent());
    reference.Set("path",
                  beside ? reference_path.Text().substr(file.Parent().Text().size() + 1) : reference_path.Text());
  }
  JsonObject fields;
  for (const auto& [part, field] : address_fields) fields.Set(part, field);
  return file.Write(JsonObject{{"referenceData", reference}, {"addressFields", fields}}.ToString());
}

HRESULT CopyLocator(const FileSystemPath& source, const FileSystemPath& target) {
  if (target.Exists()) return Fail(E_ALREADYEXISTS, "'{}' exists already.", target.Text());
  Locator locator;
  RETURN_IF_FAILED(Locator::Read(source, locator));
  WorkspacePtr from, to;
  RETURN_IF_FAILED(
      locator.reference_connection_string.empty()
          ? Workspace::Open(locator.reference_path, from, WorkspaceAccess::kReadOnly)
          : Workspace::OpenFromString(locator.reference_connection_string, from, WorkspaceAccess::kReadOnly));
  DatasetName found;
  // Compared with S_OK because other success codes count as not found too.
  if (from->FindDataset(locator.reference_table, DatasetType::kAny, found) != S_OK) {
    return Fail(E_FAIL, "The reference table '{}' of the locator '{}' is not there.", locator.reference_table,
                source.Text());
  }
  // The copy out/town.loc gets its data in out/town.gdb.
  const FileSystemPath data = target.Parent() / (target.BaseName() + ".gdb");
  RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kFileGeodatabase, data, to));
  ReplicaDescription description{.datasets = {{.name = found.name, .type = found.type, .rows_type = RowsType::kAll}}};
  RETURN_IF_FAILED(ExtractData(*from, description, *to));
  locator.reference_path = data;
  // Has to be emptied, or Write would prefer it to the new path.
  locator.reference_connection_string.clear();
  locator.reference_table = description.datasets[0].target_name;
  // Comes last, so that a failed extraction leaves no locator that points to incomplete data.
  return locator.Write(target);
}

}  // namespace zandrel
