#pragma once

#include "datastores/catalog/dataset_entries.h"

namespace zandrel {

// Describes a workspace of a file share (a file or mobile geodatabase, or a folder of shapefiles), or one dataset in
// it, with the entries that the database catalog writes.
class WorkspaceDescriber {
 public:
  WorkspaceDescriber(const ServerMsgMgr& messages, Workspace& workspace, std::string datastore_id, std::string path,
                     std::string type, const JsonObject* options)
      : messages_(messages),
        workspace_(workspace),
        datastore_id_(std::move(datastore_id)),
        path_(std::move(path)),
        type_(std::move(type)),
        options_json_(options) {}

  HRESULT Describe(std::string& text);

 private:
  HRESULT ReadOptions();
  HRESULT DescribeInternal(std::string& text);
  HRESULT FindDataset(DatasetName& name, std::string& parent);
  DatasetEntryWriter Writer() const;

  const ServerMsgMgr& messages_;
  Workspace& workspace_;
  std::string datastore_id_;
  std::string path_;
  std::string type_;
  const JsonObject* options_json_;
  DescribeOptions options_;
  DatasetTypeKeywords keywords_;
};

}  // namespace zandrel
