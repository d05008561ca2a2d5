#pragma once

#include "server/admin/data_store_registry.h"
#include "server/admin/upload_store.h"
#include "server/jobs/job_queue.h"
#include "server/portal/accounts.h"
#include "server/portal/item_store.h"
#include "server/services/service_catalog.h"

namespace zandrel::server {

// The parts of a running server, as the handlers of requests see them. Each may be used from several threads at once.
struct ServerContext {
  ServerSite site;
  RecordStore records;
  Accounts accounts{records};
  ItemStore items{site, records};
  UploadStore uploads{site, records};
  DataStoreRegistry data_stores{site, records, items};
  ServiceCatalog services{site, records, items, uploads};
  Machines machines{site, records};
  JobQueue jobs{site, records, machines};
};

}  // namespace zandrel::server
