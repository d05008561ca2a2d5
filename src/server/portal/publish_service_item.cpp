#include "server/portal/publish_service_item.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "server/routes.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("PortalPublishing");

// Whether a hosted feature service of that name exists, in any folder, or is being made for an item.
HRESULT FeatureServiceNameTaken(ServerContext& server, std::string_view name, bool& taken) {
  JsonArray folders{""};
  RETURN_IF_FAILED(server.services.ListFolders(folders));
  taken = std::any_of(folders.begin(), folders.end(), [&](const JsonValue& folder) {
    return server.services.Exists({folder.Text(), std::string(name), std::string(ServiceType::kFeatureServer)}) ||
           server.services.Exists({folder.Text(), std::string(name), std::string(ServiceType::kMapServer)});
  });
  if (taken) return S_OK;
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(server.items.List(items));
  taken = std::any_of(items.begin(), items.end(), [&](const JsonObject& item) {
    return EqualsNoCase(item["serviceName"].Text(), name) && item["status"].Text() == "processing";
  });
  return S_OK;
}

// The hosted service of that name, in any folder; S_FALSE when there is none.
HRESULT FindHostedService(ServerContext& server, std::string_view name, Service& found) {
  JsonArray folders{""};
  RETURN_IF_FAILED(server.services.ListFolders(folders));
  for (const JsonValue& folder : folders) {
    for (const std::string_view type : {ServiceType::kFeatureServer, ServiceType::kMapServer}) {
      const ServiceId id{folder.Text(), std::string(name), std::string(type)};
      if (server.services.Exists(id)) return server.services.Get(id, found);
    }
  }
  return S_FALSE;
}

}  // namespace

std::string FirstError(const Job& job) {
  const std::vector<std::string> errors = job.Errors();
  return errors.empty() ? std::string("The job failed.") : errors.front();
}

std::string ForTheCaller(const ServerContext& server, std::string_view text, const JsonObject* item) {
  std::string shown(text);
  if (item) {
    const std::string given = (*item)["name"].Text().empty() ? (*item)["title"].Text() : (*item)["name"].Text();
    shown = ReplaceAll(shown, server.items.DataFile(*item).Text(), given);
  }
  const std::string root = server.site.root.Text() + "/";
  for (size_t at = shown.find(root); at != std::string::npos; at = shown.find(root, at)) {
    // A path ends where its quotation, or the sentence, does.
    size_t end = shown.find_first_of("'\"\n ", at);
    if (end == std::string::npos) end = shown.size();
    while (end > at && (shown[end - 1] == '.' || shown[end - 1] == ',' || shown[end - 1] == ':')) --end;
    const std::string_view path = std::string_view(shown).substr(at, end - at);
    const size_t slash = path.find_last_of('/');
    shown.replace(at, end - at, std::string(path.substr(slash + 1)));
  }
  return shown;
}

HRESULT TakeServiceName(ServerContext& server, std::string_view name, JsonObject& item) {
  return server.records.Transaction([&] {
    bool taken = false;
    RETURN_IF_FAILED(FeatureServiceNameTaken(server, name, taken));
    if (taken) return Fail(E_ALREADYEXISTS, "A service named '{}' exists already.", name);
    item.Set("status", "processing");
    item.Set("statusMessage", "");
    item.Set("jobId", "");
    return server.items.Put(item);
  });
}

JsonObject WithoutTokens(JsonObject parameters) {
  parameters.Remove("geocodeServiceToken");
  if (std::optional<JsonObject> analyze = parameters["analyzeOptions"].AsObject()) {
    analyze->Remove("geocodeServiceToken");
    parameters.Set("analyzeOptions", std::move(*analyze));
  }
  return parameters;
}

HRESULT FindOverwrittenItem(ServerContext& server, const Caller& caller, std::string_view source_id,
                            std::string_view name, JsonObject& found) {
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(server.items.List(items));
  const auto of_caller = [&](const JsonObject& item) {
    return item["type"].Text() == kFeatureServiceItem && item.Has("service") && SUCCEEDED(CheckMayChange(item, caller));
  };
  const auto named = [&](const JsonObject& item) {
    return EqualsNoCase(item["serviceName"].Text(), name) || EqualsNoCase(item["title"].Text(), name);
  };
  // An item may have been published as several services: the one of that name comes first.
  enum class Match { kSourceAndName, kSource, kName };
  for (const Match match : {Match::kSourceAndName, Match::kSource, Match::kName}) {
    for (const JsonObject& item : items) {
      const bool from_source = item["sourceItemId"].Text() == source_id;
      const bool matches = match == Match::kSourceAndName ? from_source && named(item)
                           : match == Match::kSource      ? from_source
                                                          : named(item);
      if (of_caller(item) && matches) {
        found = item;
        return S_OK;
      }
    }
  }
  return Fail(E_INVALIDARG, "There is no hosted feature service '{}' of yours to overwrite.", name);
}

HRESULT CheckOverwrittenService(ServerContext& server, const Caller& caller, const JsonObject& item,
                                std::string_view name) {
  const ServiceId own = ServiceId::Parse(item["service"].Text());
  if (EqualsNoCase(own.name, name)) {
    Service service;
    RETURN_IF_FAILED(server.services.Get(own, service));
    if (FAILED(caller.RequireRightsOf(service.owner))) {
      return Fail(E_ACCESSDENIED, "The service '{}' is not yours to overwrite.", name);
    }
    return S_OK;
  }
  Service named;
  const HRESULT found = FindHostedService(server, name, named);
  RETURN_IF_FAILED(found);
  const bool anothers = found == S_OK && FAILED(caller.RequireRightsOf(named.owner));
  ClearErrorInfo();
  if (anothers) return Fail(E_ACCESSDENIED, "The service '{}' is another user's: it is not yours to overwrite.", name);
  return Fail(E_ALREADYEXISTS,
              "The item '{}' is that of the service '{}', not of '{}': an overwrite replaces only the service of the "
              "item that it overwrites. Name that service, or publish '{}' anew.",
              item["id"].Text(), own.name, name, name);
}

namespace {

constexpr std::string_view kReplacedServiceId = "replacedServiceId";

}  // namespace

HRESULT SetStatus(ServerContext& server, std::string_view item_id, std::string_view status, std::string_view message,
                  std::string_view job_id, std::string_view replaced_service_id) {
  return server.items.Update(item_id, [&](JsonObject& item) {
    item.Set("status", status);
    item.Set("statusMessage", message);
    item.Set("jobId", job_id);
    if (replaced_service_id.empty()) {
      item.Remove(kReplacedServiceId);
    } else {
      item.Set(kReplacedServiceId, replaced_service_id);
    }
    return S_OK;
  });
}

std::string ServiceIdOfItem(ServerContext& server, const JsonObject& item) {
  Service service;
  if (!item.Has("service") || FAILED(server.services.Get(ServiceId::Parse(item["service"].Text()), service))) {
    ClearErrorInfo();
    return {};
  }
  return service.Property("serviceId");
}

namespace {

// A new service stands whole in the place of the replaced one: its job said that it was made, so the settling of the
// lost job kept it, and no half-made one awaits deletion.
bool ReplacementStands(ServerContext& server, const JsonObject& item, std::string_view replaced_service_id) {
  if (replaced_service_id.empty()) return false;
  const std::string standing = ServiceIdOfItem(server, item);
  return !standing.empty() && standing != replaced_service_id &&
         !AwaitsSettling(server, ServiceId::Parse(item["service"].Text()));
}

// The service of the item, or the one that a new item's publish makes, is a half-made one of a lost job that a later
// settling is to put right: until then the name is not free, nor has an overwritten service come back.
bool ServiceAwaitsSettling(ServerContext& server, const JsonObject& item) {
  if (item.Has("service")) return AwaitsSettling(server, ServiceId::Parse(item["service"].Text()));
  const std::string name = item["serviceName"].Text();
  return !name.empty() &&
         std::ranges::any_of(std::array{ServiceType::kFeatureServer, ServiceType::kMapServer},
                             [&](std::string_view type) {
                               return AwaitsSettling(server, {std::string(kHostedFolder), name, std::string(type)});
                             });
}

// A publish whose job has ended and whose status waits for what the job left, kept by the item's ID: {"item" (as it was
// then), "overwrite", "job", "replacedServiceId"}.
constexpr std::string_view kPublishSettledLater = "publish settled later";

// The item's status follows its job; false when it waits for a later settling of the job's half-made service.
bool SettleEnd(ServerContext& server, const JsonObject& item, bool overwrite, const Job& job,
               std::string_view replaced_service_id) {
  const std::string item_id = item["id"].Text();
  HRESULT hr = S_OK;
  if (job.state == JobState::kSucceeded || (overwrite && ReplacementStands(server, item, replaced_service_id))) {
    hr = SetStatus(server, item_id, "completed", "", job.id);
  } else if (ServiceAwaitsSettling(server, item)) {
    return false;
  } else if (overwrite) {
    hr = SetStatus(server, item_id, "failed", ForTheCaller(server, FirstError(job)), job.id);
  } else {
    hr = server.items.DeleteFailed(item, ForTheCaller(server, FirstError(job)));
  }
  if (FAILED(hr)) kLog.LogErrorInfo(fmt::format("Cannot record the end of the publish of the item '{}'.", item_id), hr);
  return true;
}

// The job of a record of a later settling, or one that failed for want of a record of it.
Job JobOf(ServerContext& server, const std::string& id) {
  Job job;
  if (id.empty() || FAILED(server.jobs.Get(id, job))) {
    ClearErrorInfo();
    job = Job{.id = id};
    job.AddError("The server stopped before the publish had begun.");
    job.MarkFailed();
  }
  return job;
}

// One publish whose settling waited: true once it is settled. A new item that went with its half-made service is
// removed as failed, keeping the job's failure for its status.
bool SettleDeferred(ServerContext& server, const JsonObject& record) {
  const JsonObject kept = record["item"].Members();
  const bool overwrite = record["overwrite"].AsBool().value_or(false);
  const Job job = JobOf(server, record["job"].Text());
  JsonObject item;
  if (FAILED(server.items.Get(kept["id"].Text(), item))) {
    ClearErrorInfo();
    if (ServiceAwaitsSettling(server, kept)) return false;
    if (!overwrite) IgnoreFailure(server.items.DeleteFailed(kept, ForTheCaller(server, FirstError(job))));
    return true;
  }
  // Published again, or settled, since.
  if (item["status"].Text() != "processing" || item["jobId"].Text() != job.id) return true;
  return SettleEnd(server, item, overwrite, job, record["replacedServiceId"].Text());
}

}  // namespace

void SettlePublish(ServerContext& server, const JsonObject& item, bool overwrite, const Job& job,
                   std::string_view replaced_service_id) {
  if (SettleEnd(server, item, overwrite, job, replaced_service_id)) return;
  const JsonObject record{{"item", item.Clone()},
                          {"overwrite", overwrite},
                          {"job", job.id},
                          {"replacedServiceId", std::string(replaced_service_id)}};
  const std::string item_id = item["id"].Text();
  HRESULT hr = server.items.Update(item_id, [&](JsonObject& stored) {
    stored.Set("jobId", job.id);
    return S_OK;
  });
  if (SUCCEEDED(hr)) hr = server.records.Put(kPublishSettledLater, item_id, record);
  if (FAILED(hr)) {
    kLog.LogErrorInfo(fmt::format("Cannot keep the publish of the item '{}' for a later settling.", item_id), hr);
  }
}

HRESULT SettleInterruptedPublishes(ServerContext& server) {
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(server.items.List(items));
  for (const JsonObject& item : items) {
    if (item["type"].Text() != kFeatureServiceItem || item["status"].Text() != "processing") continue;
    // One whose settling waited already is settled below, with what its record keeps.
    if (server.records.Has(kPublishSettledLater, item["id"].Text())) continue;
    const Job job = JobOf(server, item["jobId"].Text());
    if (!job.HasEnded()) continue;
    // An item that has a service keeps it, whatever became of the job.
    SettlePublish(server, item, /*overwrite=*/item.Has("service"), job, item[kReplacedServiceId].Text());
  }
  SettleDeferredPublishes(server);
  return S_OK;
}

void SettleDeferredPublishes(ServerContext& server) {
  std::vector<JsonObject> records;
  if (const HRESULT hr = server.records.List(kPublishSettledLater, records); FAILED(hr)) {
    kLog.LogErrorInfo("The publishes that wait for their lost jobs to be settled cannot be listed now.", hr);
    return;
  }
  for (const JsonObject& record : records) {
    if (!SettleDeferred(server, record)) continue;
    if (const HRESULT hr = server.records.Erase(kPublishSettledLater, record["item"]["id"].Text()); FAILED(hr)) {
      kLog.LogErrorInfo("The record of a publish settled later cannot be removed.", hr);
    }
  }
}

}  // namespace zandrel::server
