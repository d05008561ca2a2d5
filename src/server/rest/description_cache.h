#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/framework/text/text.h"
#include "server/admin/data_store_registry.h"
#include "server/services/service.h"

namespace zandrel::server {

// The descriptions of hosted feature services, which would each open the service's database and read its tables. One
// is given again while the service's configuration and what its database holds are as they were: SQLite counts the
// changes of a database in its header, and those of its write-ahead log by the log's length and its salts.
class DescriptionCache {
 public:
  HRESULT Describe(DataStoreRegistry& data_stores, const Service& service, JsonObject& description);

 private:
  struct Entry {
    std::string stamp;
    JsonObject description;
  };

  // S_FALSE for a database that lies in no file, such as PostgreSQL's, which has no stamp: it is described afresh.
  static HRESULT Stamp(DataStoreRegistry& data_stores, const Service& service, std::string& stamp);

  std::mutex mutex_;  // Held only to find or replace an entry, which is not changed once it is made.
  std::map<std::string, std::shared_ptr<const Entry>, LessNoCase> entries_;  // By the service's path.
};

}  // namespace zandrel::server
