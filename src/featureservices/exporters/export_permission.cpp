/*
 * Decides whether the server's caller may export a service, going from the cheapest evidence to
 * the most specific: the Extract capability, then hosting, then the administrator flag, then
 * ownership. The first rule that settles the matter ends the search and logs its reason. A refusal
 * is a successful call with `allowed` false, while a failure code means that the question could
 * not be answered.
 */
#include "featureservices/exporters/export_permission.h"

#include "featureservices/exporters/export_log.h"
#include "platform/client/admin/server_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.GetCanExportFS", "GetCanExportFS end", LogCode{106906}};
constexpr ServerLogger kLog{"FSDataExporter::GetCanExportConfig", kExportLogCodes};

// Nothing for a service that has no features to export.
std::optional<std::string> FeatureCapabilities(const ServiceConfiguration& configuration) {
  const std::string type = configuration.Type();
  if (EqualsNoCase(type, ServiceType::kFeatureServer) || EqualsNoCase(type, "SceneServer") ||
      EqualsNoCase(type, ServiceType::kVectorTileServer)) {
    // An empty text still counts as feature access: the service then has no Extract capability,
    // but a hosted one can pass by its owner or an administrator.
    return configuration.WebCapabilities();
  }
  const std::optional<ServiceExtension> extension = configuration.FindExtension(ServiceType::kFeatureServer);
  if (EqualsNoCase(type, ServiceType::kMapServer) && extension) return extension->capabilities;
  return std::nullopt;
}

// A caller's name may have that of its portal in front: "portal::ann".
std::string_view WithoutPortalPrefix(std::string_view caller) {
  constexpr std::string_view kSeparator = "::";
  const size_t position = caller.find(kSeparator);
  // Only the first separator counts, so "a::b::c" gives "b::c". A name that starts with "::" has
  // no portal in front and stays whole.
  return position == 0 || position == std::string_view::npos ? caller : caller.substr(position + kSeparator.size());
}

}  // namespace

HRESULT GetCanExportConfig(const ServiceConfiguration& configuration, const JsonObject& options, bool& allowed) {
  const ScopedMethodLogger timer = TimeStage(kStage);
  // Set before any exit, so that a failure also leaves the export refused.
  allowed = false;
  const auto decide = [&](bool decision, std::string_view reason) {
    kLog.Detail("{} - returning {}.", reason, decision);
    allowed = decision;
    return S_OK;
  };

  const std::optional<std::string> capabilities = FeatureCapabilities(configuration);
  if (!capabilities) return Fail(E_UNEXPECTED, "The service '{}' has no feature access.", configuration.Name());
  if (PortalUtils::SplitCommaList(*capabilities).contains("Extract")) {
    return decide(true, "Service has extract capability");
  }
  if (!configuration.IsHosted()) return decide(false, "Service is not hosted and doesn't have the extract capability");

  const JsonValue& portal_info = options["portalInfo"];
  if (!portal_info.AsObject()) return decide(false, "No exportOptions.portalInfo - can't determine owner");
  // Tested before the owner is read, so an administrator passes even when "serviceItemOwner" is
  // absent.
  if (portal_info["loggedInUserIsAdmin"] == JsonValue(true)) return decide(true, "User is org admin");
  const std::string owner = portal_info["serviceItemOwner"].Text();
  if (owner.empty()) return decide(false, "exportOptions.portalInfo.serviceItemOwner not present");

  // Needed only for the comparison with the owner; the rules above also work outside a server.
  const std::optional<ServerEnvironment> environment = GetServerEnvironment();
  if (!environment) return Fail(E_UNEXPECTED, "Who asks for an export is known only inside a server.");
  const std::string& caller = environment->user_name;
  if (caller.empty()) return decide(false, "no callerName in server env");
  kLog.Detail("Caller name is {}. Service owner is {}", caller, owner);
  // The prefix is taken from the caller only. "portal::Ann" matches the owner "ann", but not an
  // owner written as "portal::ann".
  return EqualsNoCase(WithoutPortalPrefix(caller), owner) ? decide(true, "Caller is owner")
                                                          : decide(false, "Caller is not owner");
}

}  // namespace zandrel
