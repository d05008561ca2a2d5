/*
 * Builds the JSON document of a hosted service from the few fields that vary and a fixed set of
 * settings. Optional fields are left out when they have no value, not written as empty. The
 * service's type appears twice, for the service itself and for its one portal item, and both come
 * from the same field.
 */
#include "handlers/hosted_service_document.h"

namespace zandrel {

JsonObject HostedServiceDocument(const HostedServiceFields& fields) {
  JsonObject document{{"serviceName", fields.service_name}, {"type", fields.type}, {"description", ""}};
  if (fields.capabilities) document.Set("capabilities", *fields.capabilities);
  if (fields.provider) document.Set("provider", *fields.provider);
  if (fields.with_interceptor) document.Set("interceptor", "");
  const JsonObject settings{{"clusterName", "default"},
                            {"minInstancesPerNode", 0},
                            {"maxInstancesPerNode", 0},
                            {"instancesPerContainer", 1},
                            {"maxWaitTime", fields.max_wait_time},
                            {"maxStartupTime", fields.max_startup_time},
                            {"maxIdleTime", fields.max_idle_time},
                            {"maxUsageTime", 600},
                            {"loadBalancing", "ROUND_ROBIN"},
                            {"isolationLevel", "HIGH"},
                            {"configuredState", fields.configured_state},
                            {"recycleInterval", 24},
                            {"recycleStartTime", "00:00"},
                            {"keepAliveInterval", 1800},
                            {"private", false},
                            {"isDefault", false},
                            {"maxUploadFileSize", 0},
                            {"allowedUploadFileTypes", ""}};
  // The settings are copied one by one so that they become members of the document itself, beside
  // "serviceName", and not a nested object.
  for (const JsonMember& member : settings) document.Set(member.name, member.value);
  document.Set("properties", fields.properties);
  document.Set("portalProperties",
               JsonObject{{"isHosted", true},
                          {"portalItems", JsonArray{JsonObject{{"itemID", fields.item_id}, {"type", fields.type}}}}});
  // These two are written as empty arrays, so the members exist even though the service starts
  // without extensions or datasets.
  document.Set("extensions", JsonArray{});
  document.Set("datasets", JsonArray{});
  return document;
}

}  // namespace zandrel
