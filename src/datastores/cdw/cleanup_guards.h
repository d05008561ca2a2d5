#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/table.h"

// What publishing a warehouse service makes before the service exists, and takes away again when it does not come
// to exist. Guards are shared: the clean-up runs when the last holder lets go, unless one of them kept what was made.
namespace zandrel {

// Views and materialized views of the warehouse.
class CreatedMVs {
 public:
  static std::shared_ptr<CreatedMVs> Create() { return std::make_shared<CreatedMVs>(); }
  CreatedMVs() = default;
  CreatedMVs(const CreatedMVs&) = delete;
  CreatedMVs& operator=(const CreatedMVs&) = delete;
  // Drops each object in the order of creation, unless kept. A failure is logged, and the next one is tried.
  ~CreatedMVs();

  // `name` is the one that statements use.
  void Add(WorkspacePtr workspace, std::string name) { entries_.push_back({std::move(workspace), std::move(name)}); }
  void Keep() { keep_ = true; }
  size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    WorkspacePtr workspace;
    std::string name;
  };
  bool keep_ = false;
  std::vector<Entry> entries_;
};

// The layers of one warehouse workspace that one extraction copies into snapshot tables.
class SnapshotReplicaDatasets {
 public:
  explicit SnapshotReplicaDatasets(std::string service_text) : service_text_(std::move(service_text)) {}

  HRESULT Init(WorkspacePtr source);
  // The snapshot's target name is "svc<service text>_lyr<layer id>" until the extraction resolves it.
  void AddLayer(const TablePtr& dataset, int layer_id, std::string layer_name);
  // One object per layer: {"id", "name", "fieldMap": {<snapshot field>: {"name": <source column>, "type"}}}.
  HRESULT WriteFieldMapJson(JsonArray& layers) const;

  const WorkspacePtr& Source() const { return source_; }
  ReplicaDescription& Description() { return description_; }
  const ReplicaDescription& Description() const { return description_; }
  // The snapshot of the layer as the extraction named it; empty when the layer was not added.
  std::string TargetName(int layer_id) const;
  // Whether `table` is the snapshot of one of the layers: an old snapshot that was gone may have left it its name.
  bool IsTarget(std::string_view table) const;

 private:
  struct Record {
    int layer_id = -1;
    std::string layer_name;
    TablePtr source;
  };
  std::string service_text_;
  WorkspacePtr source_;
  ReplicaDescription description_;
  std::vector<Record> records_;  // One for each dataset of the description, in its order.
};

// Snapshot tables of the managed geodatabase.
class AutoDeleteSnapshot {
 public:
  static std::shared_ptr<AutoDeleteSnapshot> Create(const ServerMsgMgr* messages) {
    return std::make_shared<AutoDeleteSnapshot>(messages);
  }
  explicit AutoDeleteSnapshot(const ServerMsgMgr* messages) : messages_(messages) {}
  AutoDeleteSnapshot(const AutoDeleteSnapshot&) = delete;
  AutoDeleteSnapshot& operator=(const AutoDeleteSnapshot&) = delete;
  // Deletes the target of every dataset of every list, unless kept or without a workspace.
  ~AutoDeleteSnapshot();

  void SetWorkspace(WorkspacePtr workspace) { workspace_ = std::move(workspace); }
  void AddList(std::shared_ptr<const SnapshotReplicaDatasets> list) { lists_.push_back(std::move(list)); }
  void Keep() { keep_ = true; }

 private:
  [[maybe_unused]] const ServerMsgMgr* messages_;
  bool keep_ = false;
  WorkspacePtr workspace_;
  std::vector<std::shared_ptr<const SnapshotReplicaDatasets>> lists_;
};

}  // namespace zandrel
