#include "analysis/printing/service_transport.h"

#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/framework/text/url_guard.h"

namespace zandrel {
namespace {

HRESULT GuardUrl(std::string_view url) {
  if (!IsUrl(url)) return Fail(E_ACCESSDENIED, "Only http and https URLs are read.");
  return CheckUrlHostAllowed(url);
}

}  // namespace

bool HttpServiceTransport::BeginsUrl(std::string_view prefix, std::string_view url) {
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  if (prefix.empty() || url.size() < prefix.size() || !EqualsNoCase(url.substr(0, prefix.size()), prefix)) return false;
  return url.size() == prefix.size() || url[prefix.size()] == '/' || url[prefix.size()] == '?';
}

namespace {

RestConnection GuardedConnection(std::string_view prefix, AccessToken token) {
  RestConnection connection(ExternalIdentity(std::string(prefix), std::move(token)));
  connection.SetUrlGuard(GuardUrl);
  return connection;
}

RestConnection ConnectionFor(const std::vector<std::pair<std::string, std::string>>& layer_tokens,
                             const std::vector<PropertySet>& credentials, std::string_view url) {
  for (const auto& [prefix, token] : layer_tokens) {
    if (HttpServiceTransport::BeginsUrl(prefix, url)) return GuardedConnection(prefix, {token});
  }
  for (const PropertySet& credential : credentials) {
    const std::string prefix = credential["url"].Text();
    if (!HttpServiceTransport::BeginsUrl(prefix, url)) continue;
    return GuardedConnection(prefix, {credential["token"].Text(), credential["referer"].Text()});
  }
  RestConnection connection;
  connection.SetUrlGuard(GuardUrl);
  return connection;
}

RequestParameters ToRequest(const ServiceParameters& parameters) { return {parameters.begin(), parameters.end()}; }

}  // namespace

HRESULT HttpServiceTransport::GetJson(std::string_view url, const ServiceParameters& parameters, JsonObject& reply) {
  RETURN_IF_FAILED(GuardUrl(url));
  return ConnectionFor(layer_tokens_, credentials_, url).Get(url, reply, ToRequest(parameters));
}

HRESULT HttpServiceTransport::GetBytes(std::string_view url, const ServiceParameters& parameters, std::string& bytes) {
  RETURN_IF_FAILED(GuardUrl(url));
  return ConnectionFor(layer_tokens_, credentials_, url).GetBytes(url, bytes, ToRequest(parameters));
}

void HttpServiceTransport::UseToken(std::string_view service_url, std::string token) {
  layer_tokens_.emplace_back(service_url, std::move(token));
}

}  // namespace zandrel
