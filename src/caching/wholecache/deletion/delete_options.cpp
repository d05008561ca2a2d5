/*
 * Reads the JSON text of the delete options into a `DeleteOptions` and refuses a text that
 * contradicts itself. An empty text is allowed and leaves the defaults. Refusals go through
 * `Refuse`, which logs the reason and also makes it the error text for the caller.
 */
#include "caching/wholecache/deletion/delete_options.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("GPServerCachingDeleteMapCache::ReadDeleteOptions");

HRESULT Refuse(HRESULT hr, std::string_view reason) {
  kLog.Error("{}", reason);
  return Fail(hr, "{}", reason);
}

}  // namespace

HRESULT ReadDeleteOptions(std::string_view text, DeleteOptions& options) {
  // Clears what an earlier use may have left, so an early return leaves no old values behind.
  options = {};
  if (text.empty()) {
    kLog.LogMessage(LogLevel::kScope, LogCode::kStep, "Options parameter is empty.");
    return S_FALSE;
  }
  JsonObject json;
  if (const HRESULT hr = JsonObject::Parse(text, json); FAILED(hr)) {
    return Refuse(hr, "Incorrect options parameter: not a valid json.");
  }
  options.service_is_being_deleted = json["serviceIsBeingDeleted"].AsBool().value_or(false);

  std::optional<JsonObject> configuration;
  // The object itself is tested, since a read can succeed without finding one. `E_FAIL` stands in
  // when there is no failure code to return.
  if (const HRESULT hr = json.Read("serviceConfiguration", configuration); !configuration) {
    return Refuse(FAILED(hr) ? hr : E_FAIL, "Failed to retrieve service configuration from delete options.");
  }
  if (const HRESULT hr = configuration->Read("properties", options.properties); FAILED(hr)) {
    return Refuse(hr, "Failed to retrieve properties from service configuration.");
  }
  // Missing properties are accepted for a service that stays, because `DeleteCache` then asks the
  // server. That is not done for one that is being deleted, so here they are required.
  if (options.service_is_being_deleted && !options.properties) {
    return Refuse(E_FAIL,
                  "Invalid deleteOptions: serviceIsBeingDeleted is true but couldn't find "
                  "serviceConfiguration.properties.");
  }
  return S_OK;
}

}  // namespace zandrel
