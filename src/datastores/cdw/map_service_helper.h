#pragma once

#include <memory>
#include <string>

#include "datastores/cdw/cleanup_guards.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/services/cdw_map_service_info.h"

namespace zandrel {

// Serves the query layers of a map service that ask for it from materialized views of their queries: makes each view
// in the warehouse and points the layer's connection in the service's map document at it.
class CdwMapServiceHelper {
 public:
  CdwMapServiceHelper(const ServerMsgMgr* messages, FileSystemPath document_path, const CdwMapServiceInfo* service_info,
                      std::string service_data_id)
      : messages_(messages),
        document_path_(std::move(document_path)),
        service_info_(service_info),
        service_data_id_(std::move(service_data_id)) {}

  // S_FALSE when no layer asks for a view; the document is then left alone. It is saved only when every layer that
  // asks for one has it; the views made until then are in `guard` either way.
  HRESULT CreateMaterializedViews(std::shared_ptr<CreatedMVs> guard);

 private:
  // S_FALSE for a layer that is no query layer, or that runs its query each time.
  HRESULT CreateMVForLayer(int id);
  HRESULT CreateMVForQuery(const WorkspacePtr& workspace, const std::string& view_name,
                           const DataConnection& connection, int id, DataConnection& new_connection);

  const ServerMsgMgr* messages_;
  FileSystemPath document_path_;
  const CdwMapServiceInfo* service_info_;
  std::string service_data_id_;
  MapDocument document_;
  std::shared_ptr<CreatedMVs> created_mvs_;
};

}  // namespace zandrel
