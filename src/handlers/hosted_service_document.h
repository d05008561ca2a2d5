#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/data/json.h"

namespace zandrel {

// What differs between the hosted services that the package handlers add: the rest of the service's document is the
// server's usual settings for a hosted service.
struct HostedServiceFields {
  std::string service_name;
  std::string_view type;  // One of the server's type names, which outlive the document.
  std::optional<std::string> capabilities;
  std::optional<std::string> provider;
  bool with_interceptor = false;  // Scene services name an empty interceptor.
  int max_wait_time = 60;
  int max_startup_time = 300;
  int max_idle_time = 1800;
  std::string configured_state = "STARTED";
  JsonObject properties;
  std::string item_id;  // The portal item that the service belongs to.
};

// The document that `createService` takes for a hosted service with one portal item.
JsonObject HostedServiceDocument(const HostedServiceFields& fields);

}  // namespace zandrel
