#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/mapping/layout/web_map_reader.h"

namespace zandrel {

// Reaches a web map's services over HTTP. A layer gets the token that its own URL carried, else that of the credential
// whose URL begins its own; any other layer is asked for as the user of this process, whose token goes only to that
// user's own server. No token goes to another host, nor into a URL, and no request, nor any redirect, leaves http and
// https or reaches a link-local address.
class HttpServiceTransport : public ServiceTransport {
 public:
  explicit HttpServiceTransport(std::vector<PropertySet> credentials) : credentials_(std::move(credentials)) {}

  HRESULT GetJson(std::string_view url, const ServiceParameters& parameters, JsonObject& reply) override;
  HRESULT GetBytes(std::string_view url, const ServiceParameters& parameters, std::string& bytes) override;
  // Comes before the credentials.
  void UseToken(std::string_view service_url, std::string token) override;

  // Whether `prefix` begins `url` at a boundary of its path: "http://a/x" begins "http://a/x/y", not "http://a/xy".
  static bool BeginsUrl(std::string_view prefix, std::string_view url);

 private:
  std::vector<PropertySet> credentials_;
  std::vector<std::pair<std::string, std::string>> layer_tokens_;  // Service URL, token.
};

}  // namespace zandrel
