#pragma once

#include <string>
#include <vector>

#include "datastores/bulk/ds_service_publisher.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"

namespace zandrel {

// What a publish gives back to the tool: the services made, and the stores and portal items that the portal is told of.
struct PublishResults {
  std::vector<CreatedServiceRecord> services;
  std::vector<std::string> datastore_ids;
  std::vector<std::string> service_ids;
};

// What every publisher of a data store's contents is made with. The messages outlive it.
struct PublisherContext {
  const ServerMsgMgr& messages;
  FileSystemPath scratch_folder;
  ServerAdmin admin;
};

// Makes one service from what lies in a registered data store, by reference. Each serves one request.
class DataStorePublisher {
 public:
  virtual ~DataStorePublisher() = default;

  // `configuration` is the template of the service: {"serviceName", "type", "properties"}. `server_folder` is empty
  // for the root, and `options` null when there are none. On failure nothing is left on the server but, maybe, its
  // folder.
  virtual HRESULT PublishService(const JsonObject& configuration, std::string_view server_folder,
                                 const JsonObject* options, PublishResults& results) = 0;
};

}  // namespace zandrel
