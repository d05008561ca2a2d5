#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/diagnostics/sharing_logger.h"
#include "platform/mapping/definitions/manifest.h"

// A service definition draft (".sddraft"): the manifest of one service, as a publisher's client writes it, and the
// publishing request that it comes from. Staging reads it and turns it into a service definition.
namespace zandrel {

// Where a draft property is looked up. Each group is a view of the manifest, so that a property has one place.
enum class DraftPropertyGroup : int {
  kService = 1,            // Members of the first configuration's service: "clusterName", "minInstancesPerNode".
  kServiceInfo = 2,        // The same, where "capabilities" goes by "WebCapabilities".
  kServiceProperties = 3,  // The service's "properties": "isCached".
  kManifest = 5,           // The manifest's properties: "serverRunTimeVersion", "CallingContext".
};

// What the client that wrote a draft was asked to do.
struct SharingRequest {
  int kind = SharingInfo::kNoKind;
  std::string portal_url;
  std::string server_url;
  std::string service_name;
  std::string service_title;
  std::string item;
};

class ServiceDraft {
 public:
  inline static constexpr char kExtension[] = ".sddraft";

  // A new draft of kind 1 for one service, with one resource of the service's name.
  static ServiceDraft Create(std::string_view service_name, std::string_view folder, std::string_view type,
                             ServerType server_type);

  // E_INVALIDARG for a file that is not a draft; the description says why.
  static HRESULT Load(const FileSystemPath& path, ServiceDraft& draft);
  HRESULT Save(const FileSystemPath& path) const;

  // {"manifest", "sharingRequest"}; only the manifest is required.
  static HRESULT FromJson(const JsonObject& json, ServiceDraft& draft);
  JsonObject ToJson() const;

  ServiceManifest& Manifest() { return manifest_; }
  const ServiceManifest& Manifest() const { return manifest_; }

  // A null value when the property or its configuration is absent. Names match in any case in group 5 only, as
  // the server matches the members of a configuration exactly.
  const Variant& Property(std::string_view name, DraftPropertyGroup group) const;
  // The text of a property, when it is text; empty otherwise.
  std::string TextProperty(std::string_view name, DraftPropertyGroup group) const;
  // E_FAIL for groups 1 to 3 of a draft without a configuration.
  HRESULT SetProperty(std::string_view name, DraftPropertyGroup group, const Variant& value);
  void RemoveProperty(std::string_view name, DraftPropertyGroup group);

  const std::optional<SharingRequest>& Request() const { return request_; }
  void SetRequest(std::optional<SharingRequest> request) { request_ = std::move(request); }
  // Fills what the request says; leaves the record alone and answers false when there is none.
  bool FillSharingInfo(SharingInfo& info) const;

 private:
  ServiceManifest manifest_;
  std::optional<SharingRequest> request_;
};

}  // namespace zandrel
