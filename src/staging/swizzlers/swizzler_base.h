#pragma once

#include <optional>
#include <string>

#include "platform/client/admin/server_admin.h"
#include "platform/client/admin/swizzle_helper.h"
#include "platform/mapping/definitions/sd_mapping.h"
#include "staging/swizzlers/externalize_result.h"

namespace zandrel {

// The three ways to re-point a service's connections. An operation that a swizzler does not provide is E_NOTIMPL.
class ISwizzleService {
 public:
  virtual ~ISwizzleService() = default;
  // Publishing by reference: the data stays in the publisher's stores, as the server sees them.
  virtual HRESULT Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) = 0;
  // Publishing by value: the data was copied into the managed database of `target_connection_string`.
  virtual HRESULT SwizzleWithByValueStore(ISDMapping& mapping, std::string_view target_connection_string) = 0;
  // A running service's enterprise-geodatabase connections become data-store-ID ones. `result` may be null.
  virtual HRESULT Externalize(ServiceConfiguration& configuration, const JsonObject* options,
                              std::optional<JsonObject>* result) = 0;
};

// Stops a running service for the scope, and starts it again at its end when it was running before.
class ServiceStopGuard {
 public:
  ServiceStopGuard(const ServerAdmin& admin, const ServiceConfiguration& configuration);
  ServiceStopGuard(const ServiceStopGuard&) = delete;
  ServiceStopGuard& operator=(const ServiceStopGuard&) = delete;
  ~ServiceStopGuard();

 private:
  const ServerAdmin& admin_;
  std::string name_;
  std::string type_;
  bool was_started_ = false;
};

// Makes the process's data-store helper forget the run's settings, once they were set.
class DSIDConnStringsScope {
 public:
  DSIDConnStringsScope() = default;
  DSIDConnStringsScope(const DSIDConnStringsScope&) = delete;
  DSIDConnStringsScope& operator=(const DSIDConnStringsScope&) = delete;
  ~DSIDConnStringsScope() { ResetDataStoreHelper(); }
};

// A swizzle's settings: the data-store helper, reset when the scope ends once it was set, and the swizzle helper.
struct SwizzleScope {
  std::optional<DSIDConnStringsScope> reset;
  SwizzleHelper helper;
};

struct ServiceNameParts {
  std::string name;
  std::string type;
  std::string folder;  // Empty in the root.
  std::string full_name;
};

// What every swizzler shares: the server, the externalize outcome, and the steps around re-pointing.
class SwizzlerBase {
 public:
  explicit SwizzlerBase(ServerAdmin admin) : admin_(std::move(admin)) {}
  virtual ~SwizzlerBase() = default;

  const ExternalizeResult& Result() const { return result_; }

 protected:
  // Loads the server's registered stores into the process's data-store helper, and says whether connections become
  // data-store-ID ones. E_FAIL without a server. Every later path must leave a `DSIDConnStringsScope`.
  HRESULT SetUseDSIDConnStrings(bool use);
  // The data-store settings made for `scope`, and its helper made ready for a publishing swizzle of `mapping` or for
  // externalizing.
  HRESULT OpenForPublishing(ISDMapping& mapping, bool use_dsid_conn_strings, SwizzleScope& scope);
  HRESULT OpenForExternalizing(SwizzleScope& scope);
  // The definition's first configuration, that of the service.
  static HRESULT GetServiceConfiguration(ISDMapping& mapping, ServiceConfiguration*& configuration);
  // Opens the database, which must be there.
  static HRESULT TestConnectionString(std::string_view connection_string);
  static HRESULT GetServiceNameParts(const ServiceConfiguration& configuration, ServiceNameParts& parts);
  // Rewrites the server's copy of the service's manifest with the swizzled connections of its databases, and uploads
  // it. S_FALSE when none changed.
  HRESULT UpdateManifest(const ServiceConfiguration& configuration, const SwizzleHelper& helper) const;
  HRESULT UploadItemInfoFile(const FileSystemPath& file, const std::string& service_url) const;
  // Externalizes the one connection that a configuration keeps under `key`: re-points it at its data store, with the
  // service stopped meanwhile, and uploads the manifest. The outcome says whether anything changed. S_FALSE, with the
  // result written, when the configuration keeps no such connection.
  HRESULT ExternalizeConnectionProperty(ServiceConfiguration& configuration, std::string_view key,
                                        std::optional<JsonObject>* result);
  void WriteExternalizeResult(std::optional<JsonObject>* result) const { MakeExternalizeResultJSON(result_, result); }

  void SetExternalizing() { result_.requested = true; }
  void SetOutcome(ExternalizeOutcome outcome) { result_.code = static_cast<int>(outcome); }

  ServerAdmin admin_;
  bool skip_validation_ = false;
  ExternalizeResult result_;
};

// A property of a service's configuration, whatever the case of its name ("filePath", "FilePath"). Empty when absent
// or not text.
std::string ConfigurationText(const ServiceConfiguration& configuration, std::string_view name);
// Sets it under the name it has, or else under `name`.
void SetConfigurationText(ServiceConfiguration& configuration, std::string_view name, std::string_view value);
// The text with the values of its passwords hidden, so that it may be shown.
std::string MaskPasswords(std::string_view connection_string);

}  // namespace zandrel
