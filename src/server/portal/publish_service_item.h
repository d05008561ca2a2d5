#pragma once

#include <string>
#include <string_view>

#include "platform/framework/data/json.h"
#include "server/jobs/job.h"
#include "server/server_context.h"

// The service item of a publish through the portal: its name taken, the one that an overwrite replaces, and its status
// while the job that makes its service runs and once it has ended.
namespace zandrel::server {

inline constexpr std::string_view kFeatureServiceItem = "Feature Service";
// Where the handlers' drafts put the services that they stage from items.
inline constexpr std::string_view kHostedFolder = "Hosted";

std::string FirstError(const Job& job);
// A message of a job as the caller reads it: the data of `item` is named as the caller named it, and any other file of
// the server's by its name alone, since where the server keeps its files is none of the caller's business.
std::string ForTheCaller(const ServerContext& server, std::string_view text, const JsonObject* item = nullptr);
// Stores the new service item as "processing" if no service or other publish has the name, as one step: of publishes
// of one name at once, one takes it and the others are refused at once.
HRESULT TakeServiceName(ServerContext& server, std::string_view name, JsonObject& item);
// The publish parameters as the service item keeps them: a token that came with them stays out.
JsonObject WithoutTokens(JsonObject parameters);
// The existing service item of an overwrite: the caller's hosted feature service made from this item, or else of the
// publish parameters' name.
HRESULT FindOverwrittenItem(ServerContext& server, const Caller& caller, std::string_view source_id,
                            std::string_view name, JsonObject& found);
// Whether an overwrite of `item` may replace the service that the publish parameters name: only the item's own
// service, and only one that the caller may change. E_ACCESSDENIED for a service that is another user's,
// E_ALREADYEXISTS for a name that is not the item's service; nothing is changed either way.
HRESULT CheckOverwrittenService(ServerContext& server, const Caller& caller, const JsonObject& item,
                                std::string_view name);

// `replaced_service_id`, of a "processing" overwrite, is the serviceId of the service that it replaces.
HRESULT SetStatus(ServerContext& server, std::string_view item_id, std::string_view status, std::string_view message,
                  std::string_view job_id, std::string_view replaced_service_id = {});
// When a publish's job ends, and what it left is settled, the service item's status follows it. A new item whose
// service could not be made goes, keeping its failure for its status; an overwritten one stays, with the old service
// that the publisher put back. `replaced_service_id` is the serviceId of the service that an overwrite replaces: when
// another stands whole in its place, the overwrite was done before its job was lost, and the item says completed.
// While the half-made service of a failed job awaits a later settling, as when another connection held its tables, the
// item stays "processing": `SettleDeferredPublishes` (routes.h) settles it once that service is put right.
void SettlePublish(ServerContext& server, const JsonObject& item, bool overwrite, const Job& job,
                   std::string_view replaced_service_id = {});
// The serviceId of the service that the item stands for; empty when it has none.
std::string ServiceIdOfItem(ServerContext& server, const JsonObject& item);

}  // namespace zandrel::server
