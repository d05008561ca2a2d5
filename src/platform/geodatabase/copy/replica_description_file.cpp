/*
 * Writes the datasets of a description as children of one XML root and reads them back. Filters,
 * the geometry and field lists are not written, so a description that is read has their defaults.
 */
#include "platform/geodatabase/copy/replica_description_file.h"

#include <charconv>

#include "platform/framework/data/xml.h"

namespace zandrel {
namespace {

constexpr std::string_view kRoot = "ReplicaDescription";

DatasetType ReadType(const std::string& text) {
  int code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  // The whole text has to be a number: "5" gives kFeatureClass, while "5x" and a number too large
  // for an int give kTable. A number that no enumerator has is cast as it stands.
  return error == std::errc() && end == text.data() + text.size() ? static_cast<DatasetType>(code)
                                                                  : DatasetType::kTable;
}

}  // namespace

HRESULT WriteReplicaDescriptionFile(const FileSystemPath& file, const ReplicaDescription& description) {
  XmlElement root{.name = std::string(kRoot)};
  for (const ReplicaDataset& dataset : description.datasets) {
    XmlElement& entry = root.Add("Dataset");
    entry.Add("Name", dataset.name);
    entry.Add("DatasetType", std::to_string(static_cast<int>(dataset.type)));
    if (!dataset.target_name.empty()) entry.Add("TargetName", dataset.target_name);
  }
  return file.Write(root.ToString());
}

HRESULT ReadReplicaDescriptionFile(const FileSystemPath& file, ReplicaDescription& description) {
  // Cleared before the file is read, so that a failure or a foreign root leaves no datasets of an
  // earlier use.
  description = {};
  XmlElement root;
  RETURN_IF_FAILED(XmlElement::ReadFile(file, root));
  if (root.name != kRoot) return S_FALSE;
  for (const XmlElement& dataset : root.children) {
    if (dataset.name != "Dataset") continue;
    const std::string type = dataset.TextAt("DatasetType");
    description.datasets.push_back({.name = dataset.TextAt("Name"),
                                    .type = type.empty() ? DatasetType::kTable : ReadType(type),
                                    .target_name = dataset.TextAt("TargetName")});
  }
  return S_OK;
}

}  // namespace zandrel
