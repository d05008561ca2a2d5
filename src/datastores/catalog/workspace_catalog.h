#pragma once

#include "datastores/catalog/dataset_entries.h"

namespace zandrel {

// The catalog of a registered database: the whole database at "/", or one dataset. On request its answer is kept as
// the data store item's resource "datasetCache.json". It also lists what bulk publishing may publish.
class WorkspaceCatalog : public DatastoreCatalog {
 public:
  using DatastoreCatalog::DatastoreCatalog;

  HRESULT Describe(std::string_view path, std::string_view type, const JsonObject* options, std::string& text) override;
  // The tables and feature classes, those inside feature datasets too when "recursive".
  HRESULT GetBulkPubDatasets(const JsonObject* options, std::vector<DatasetName>& datasets);

  const DescribeOptions& Options() const { return options_; }

 private:
  HRESULT GetWorkspaceFromItem();
  HRESULT DescribeInternal(std::string_view path, std::string_view type, std::string& text);
  HRESULT FindDataset(std::string_view path, std::string_view type, DatasetName& name, std::string& parent);
  HRESULT UploadResultAsDSItemCache(const std::string& text) const;
  DatasetEntryWriter Writer() const;

  DescribeOptions options_;
  DatasetTypeKeywords keywords_;
  WorkspacePtr workspace_;
};

}  // namespace zandrel
