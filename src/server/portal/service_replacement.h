#pragma once

#include "server/http/request.h"

namespace zandrel::server {

struct ServerContext;

struct ServiceReplacement {
  std::string target_item;
  std::string update_item;
  std::string archive_name;
  bool copy_item_information = false;
  bool create_archive_item = false;
};

// Puts the update's service under the target's name, so that the target item keeps its ID and URL, and keeps the
// target's old service under the archive name. That gets the update's item, or a new one; in which case the update's
// item stays with its service, beside the target's. The caller must be allowed to change both items.
HRESULT ReplaceService(ServerContext& server, const Caller& caller, const ServiceReplacement& replacement,
                       std::string& archive_item);

}  // namespace zandrel::server
