#pragma once

#include <map>
#include <string>

#include "platform/client/admin/remote_service.h"
#include "platform/com/array.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel::CacheCreation {

// Where a containerised server can keep a cache. Its user picks a store by name, and its jobs take the store's ID.
struct CacheStores {
  bool is_tarrowind = false;
  std::map<std::string, std::string> ids_by_name;

  // Whether the user's choice names a store. On any other server every choice does.
  bool Offers(const std::string& choice) const;
  // What the job is told for the user's choice: on any other server the choice itself; empty for an unknown store.
  std::string JobDirectory(const std::string& choice) const;
};

// Opens the service, if one is named. One that has just been chosen must have no cache yet, and supplies the tile
// origin and the cache directory unless the user has.
HRESULT CheckInputService(IArray& values, IGPMessages& messages, CacheStores& stores, RemoteService& running);

}  // namespace zandrel::CacheCreation
