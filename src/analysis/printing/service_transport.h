#pragma once

#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/mapping/layout/web_map_reader.h"

namespace zandrel {

// Reaches a web map's services over HTTP. A layer gets the token of the credential whose URL begins its own; any other
// layer is asked for as the user of this process, whose token goes only to that user's own server. No token goes to
// another host, and no request, nor any redirect, leaves http and https or reaches a link-local address.
class HttpServiceTransport : public ServiceTransport {
 public:
  explicit HttpServiceTransport(std::vector<PropertySet> credentials) : credentials_(std::move(credentials)) {}

  HRESULT GetJson(std::string_view url, const ServiceParameters& parameters, JsonObject& reply) override;
  HRESULT GetBytes(std::string_view url, const ServiceParameters& parameters, std::string& bytes) override;

  // Whether `prefix` begins `url` at a boundary of its path: "http://a/x" begins "http://a/x/y", not "http://a/xy".
  static bool BeginsUrl(std::string_view prefix, std::string_view url);

 private:
  std::vector<PropertySet> credentials_;
};

}  // namespace zandrel
