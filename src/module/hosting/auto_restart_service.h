#pragma once

#include "platform/client/admin/server_admin.h"
#include "platform/com/error_info.h"

namespace zandrel {

// Starts a service at the end of the scope. Stopping it is left to the caller.
class AutoRestartService {
 public:
  AutoRestartService(ServerAdmin admin, const ServiceConfiguration& configuration)
      : admin_(std::move(admin)), name_(configuration.Name()), type_(configuration.Type()) {}
  AutoRestartService(const AutoRestartService&) = delete;
  AutoRestartService& operator=(const AutoRestartService&) = delete;

  ~AutoRestartService() {
    const PreservedErrorInfo earlier_failure;
    IgnoreFailure(admin_.StartConfiguration(name_, type_));
  }

 private:
  ServerAdmin admin_;
  std::string name_;
  std::string type_;
};

}  // namespace zandrel
