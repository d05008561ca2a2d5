#pragma once

#include <string>
#include <string_view>

#include "handlers/portal_file_handler.h"
#include "platform/mapping/definitions/service_configuration.h"

// The handlers of portal items that are services already running on the server, rather than files.
namespace zandrel {

// The base of the handlers that work on an existing service: a hosted map service that gains a web capability, or a
// hosted feature service from which another service is derived. They are driven through `Publish` alone.
class ServiceHandler : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;
  ~ServiceHandler() override;

  // Replaces `service_url_` by the server's own REST URL of that service. A URL that is not a service's is
  // E_INVALIDARG, and the URL stays as it was on any failure.
  HRESULT ResolveServiceUrl();
  // The configuration of the service that `service_url_` names; for a feature service that the server does not have,
  // that of the map service whose feature access it is.
  HRESULT GetSourceServiceConfiguration(ServiceConfiguration& configuration) const;
  // The "serviceUrl" of the first entry of the options' "servicesPortalInfo" whose "type" is `type`, in any case.
  // E_FAIL without the list, at an entry without a type, and when none matches.
  static HRESULT GetPortalServiceUrl(const JsonObject& publish_options, std::string_view type, std::string& url);
  // Sets the text unless the object has a non-empty one under that key.
  static void SetStringIfEmpty(JsonObject& object, std::string_view key, std::string_view value);
  // The WFS settings that name the service and the portal's URL for it, unless they are given.
  static HRESULT SetWfsProperties(std::string_view service_name, const JsonObject& publish_options,
                                  JsonObject& wfs_properties);
  // Moves "capabilities", "maxUploadFileSize" and "allowedUploadFileTypes" from `json` into the extension of that type,
  // which is added, disabled, when the configuration lacks it.
  static void SetExtensionUploadProperties(JsonObject& json, ServiceConfiguration& configuration,
                                           std::string_view extension_type);
  // Each member of the object into the properties, in order.
  static void CopyJsonToPropertySet(const JsonObject& json, JsonObject& properties);

 protected:
  // "serviceUrl" into `service_url_` and "outputType" into `output_type_`. E_INVALIDARG when either is empty or the
  // output type is none of `accepted` (in any case).
  HRESULT ReadServiceAndOutputType(const JsonObject& publish_options, std::initializer_list<std::string_view> accepted);
  // E_FAIL without a connection to the server.
  HRESULT RequireServerAdmin() const;
};

// Turns on the WMS or WFS capability of an existing hosted map service.
class MapServiceHandler : public ServiceHandler {
 public:
  using ServiceHandler::ServiceHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

 private:
  // Replaces the configuration's portal item of the extension's type by the one that the portal reserved.
  static HRESULT UpdatePortalItems(const JsonObject& publish_options, std::string_view extension_type,
                                   ServiceConfiguration& configuration);
};

// Publishes a service definition item that the publishing tool has downloaded.
class SDHandler : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;
};

// "Invalid code path: <class>.Init called.", with E_FAIL: what every handler that is driven through `Publish` alone
// answers to `Init`.
HRESULT InvalidInitCall(std::string_view class_name);

// The one message of a request whose service URL or output type cannot be used.
inline constexpr char kInvalidServiceArguments[] = "Invalid arguments. Empty input service url or invalid output type.";

// A name that becomes a file or folder name on the server: one plain name, so that it cannot lead elsewhere.
// E_INVALIDARG with a sentence that says which name it is.
HRESULT CheckPlainName(std::string_view what, std::string_view name);

}  // namespace zandrel
