#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/client/admin/server_connection.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/geoprocessing/gp_value.h"

// From the value of a cache tool's first parameter to a service and its server. What is wrong with the value is
// reported on that parameter.
namespace zandrel::ZandrelHelper {

struct ResolvedService {
  std::string name;  // With its folder: "City/Roads".
  std::string type;  // "MapServer" or "ImageServer", in the case in which it was given.
  // For a URL, the portal's hosting server, unless the portal is federated and another of its servers runs the
  // service. A tile service that a portal hosts is reached through the portal, whatever this says.
  ServerConnectionName connection;
  bool from_input_value = false;  // The value itself carried the connection; it was not a URL.

  // The rest is found for a URL only.
  bool bad_url = false;
  bool is_portal = false;  // The portal has servers of its own, and one of them runs the service.
  bool portal_unreadable = false;
  ServerConnectionName hosted_server;
  std::string server_url;
  std::string alternate_server_url;
};

// The three steps below, each where it applies. After a failure `service` holds what was found so far.
HRESULT ResolveService(const GPData& value, IGPMessages& messages, ResolvedService& service);

// For a service that was picked from a server connection. Any other value leaves `from_input_value` false, and so
// does a connection that reaches a portal's server through the portal: its service is then found by its URL.
HRESULT GetServiceFromInputValue(const GPData& value, IGPMessages& messages, ResolvedService& service);
// Finds the name and type and the portal's hosting server, which is the connection, and, if `is_portal`, the URLs of
// the server that the URL belongs to.
HRESULT ParseServiceUrl(std::string_view url, IGPMessages& messages, ResolvedService& service);
// Makes the connection, by whichever of the two server URLs answers.
HRESULT ConnectToServiceByUrl(IGPMessages& messages, ResolvedService& service);

// What a connection to a server at this services URL ("https://h/server/services") is made from: "url",
// "connectionType", "connectionMode" and "serverType".
PropertySet BuildServerConnectionProperties(std::string_view services_url);
// Connects, as whoever is signed in to the portal, to the server of `server_url`, where the service must run.
HRESULT ConnectToServerByServicesUrl(std::string_view server_url, std::string_view name, std::string_view type,
                                     ServerConnection& server);

struct ServiceReference {
  std::string name;
  std::string type;
};
// A URL of another type of service stands for the map service of that name. Nothing when it names no service.
std::optional<ServiceReference> SplitServiceUrl(std::string_view url);

}  // namespace zandrel::ZandrelHelper
