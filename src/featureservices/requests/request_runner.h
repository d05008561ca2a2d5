#pragma once

#include "featureservices/requests/request_setup.h"
#include "module/scopes/server_environment_override_scope.h"
#include "platform/geoprocessing/gp_environment.h"
#include "platform/mapping/features/feature_server.h"

namespace zandrel {

// Runs one request to a feature service on a feature server object of its own. Meanwhile the server environment names
// the request's user and service.
class FeatureServiceRequestRunner {
 public:
  FeatureServiceRequestRunner(FeatureServiceCall call, IGPMessages& messages)
      : call_(std::move(call)), messages_(messages) {}

  // Once for each object. `operation` is a `FeatureOperation`. An answer that is an error becomes a message and E_FAIL.
  HRESULT Run(IGPEnvironmentManager& env, std::string_view operation, JsonObject& result);

 private:
  HRESULT ApplyServerEnvironment(ServerEnvironmentOverrideScope& scope) const;
  HRESULT InitServerObjects(FeatureServer& feature_server) const;
  HRESULT ExecuteOperation(std::string_view operation, const JsonObject& input, JsonObject& result) const;

  const FeatureServiceCall call_;
  IGPMessages& messages_;
  RequestSetup setup_;
};

}  // namespace zandrel
