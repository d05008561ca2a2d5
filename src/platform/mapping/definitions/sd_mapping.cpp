#include "platform/mapping/definitions/sd_mapping.h"

#include "platform/framework/text/text.h"

namespace zandrel {

const SDDatasetMapping* SDDatabaseMapping::FindDataset(std::string_view dataset) const {
  for (const SDDatasetMapping& mapping : datasets) {
    if (EqualsNoCase(mapping.name, dataset)) return &mapping;
  }
  return nullptr;
}

const SDDatabaseMapping* ISDMapping::FindDatabase(std::string_view name) const {
  for (const SDDatabaseMapping& mapping : Databases()) {
    if (EqualsNoCase(mapping.name, name)) return &mapping;
  }
  return nullptr;
}

FileSystemPath ISDMapping::MappedPath(std::string_view in_package_path) const {
  FileSystemPath path;
  if (in_package_path.empty() || FAILED(ExtractedFolder().Descendant(in_package_path, path))) return {};
  return path;
}

}  // namespace zandrel
