/*
 * Turns a failed HRESULT into the JSON object that a client receives. The serializer first asks
 * whether the thread's present error marks the failure as one that shares its code; if so, that
 * entry gives both the status and the message. Otherwise the table gives the status and the
 * message comes from the general texts. The thread's error information is thus a second input
 * beside the HRESULT, and must still be that of this failure when the response is built.
 */
#include "platform/geodatabase/json/error_response.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"

namespace zandrel {

int ErrorResponseCode(HRESULT hr) {
  constexpr std::pair<HRESULT, int> kCodes[] = {
      {E_INVALIDARG, 400},
      {GDB_E_INVALID_REQUEST, 400},
      {GDB_E_INVALID_REQUEST_VALUE, 400},
      {GDB_E_INVALID_SQL, 400},
      {GDB_E_INVALID_VALUE, 400},
      {GDB_E_FIELD_NOT_FOUND, 400},
      {GDB_E_INVALID_SUBNETWORK_REQUEST, 400},
      {GDB_E_NO_SUBNETWORK_NAME, 400},
      {GDB_E_INVALID_EVALUATION_TYPE, 400},
      {GDB_E_TWO_SELECTIONS, 400},
      {E_ACCESSDENIED, 403},
      {GDB_E_NO_PRIVILEGES, 403},
      {GDB_E_NO_PORTAL_PRIVILEGES, 403},
      {GDB_E_REPLICA_ACCESS_DENIED, 403},
      {E_FILENOTFOUND, 404},
      {GDB_E_DATASET_NOT_FOUND, 404},
      {GDB_E_ROW_NOT_FOUND, 404},
      {GDB_E_REPLICA_NOT_FOUND, 404},
      {GDB_E_VERSION_NOT_FOUND, 404},
      {GDB_E_NO_SERVICE_SESSION, 404},
      {GDB_E_SCHEMA_LOCK_CONFLICT, 409},
      {E_SHARINGVIOLATION, 409},  // Another request holds what this one needs, such as the default while it posts.
      {GDB_E_DIAGRAM_INCONSISTENT, 409},
      {GDB_E_SESSION_ALREADY_HELD, 409},
      {GDB_E_SESSION_NOT_STARTED, 409},
      {GDB_E_SESSION_REFUSED, 409},
      {GDB_E_VERSION_NOT_RECONCILED, 409},
      {GDB_E_TOPOLOGY_NOT_ENABLED, 409},
      {GDB_E_SUBNETWORK_NOT_DIRTY, 409},
      {GDB_E_SUBNETWORK_NO_LONGER_DIRTY, 409},
      {GDB_E_NO_SUBNETWORK_CONTROLLER, 409},
  };
  // The first match wins, so a second entry for the same value would have no effect. A code that
  // is not in the table is answered with 500.
  for (const auto& [failure, code] : kCodes) {
    if (failure == hr) return code;
  }
  return 500;
}

namespace {

// A failure that shares its code with another, known by the source of the thread's present failure.
struct SharedCodeFailure {
  HRESULT hr;
  std::string_view source;
  int code;
  std::string_view message;
};

// An entry here overrides what ErrorResponseCode says of the same HRESULT, but only when the
// source matches too.
constexpr SharedCodeFailure kSharedCodeFailures[] = {
    {GDB_E_NOT_NETWORK_OWNER, kNetworkOwnerSource, 403, "Only the owner of the utility network may change it."},
};

const SharedCodeFailure* FindSharedCodeFailure(HRESULT hr) {
  const std::optional<ErrorInfo>& present = GetErrorInfo();
  // Without error information on the thread the source is unknown, and the code alone decides.
  if (!present) return nullptr;
  for (const SharedCodeFailure& failure : kSharedCodeFailures) {
    if (failure.hr == hr && failure.source == present->source) return &failure;
  }
  return nullptr;
}

}  // namespace

JsonObject SerializeJSONErrorResponse(HRESULT hr) {
  const SharedCodeFailure* shared = FindSharedCodeFailure(hr);
  const std::string_view named = shared ? shared->message : GeodatabaseErrorText(hr);
  // Texts are tried from the most specific to the most general: the shared entry's, the one for
  // the code, then the description of the failure.
  const std::string message = named.empty() ? DescribeFailure(hr) : std::string(named);
  JsonArray details;
  for (std::string& text : GetChainedErrorDescription(true, true)) details.Add(std::move(text));
  JsonObject error;
  error.Set("code", shared ? shared->code : ErrorResponseCode(hr));
  // The cast keeps the 32 bits and changes only the sign: 0x80070057 is written as -2147024809.
  error.Set(RequestKey::kExtendedCode, static_cast<int32_t>(hr.code));
  error.Set(RequestKey::kMessage, message);
  error.Set("details", std::move(details));
  JsonObject response;
  response.Set(RequestKey::kSuccess, false);
  response.Set("error", std::move(error));
  return response;
}

}  // namespace zandrel
