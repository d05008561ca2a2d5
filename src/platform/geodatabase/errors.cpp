/*
 * Turns failure codes into sentences, and raises the one refusal whose code alone would mislead.
 * The lookup goes by value, so names that share a value share a sentence. For that reason the
 * owner's refusal stores its own description and source in the error info before it returns its
 * code.
 */
#include "platform/geodatabase/errors.h"

#include <fmt/core.h>

#include <string>
#include <utility>

#include "platform/com/error_info.h"

namespace zandrel {

// The view returned points into string literals, so it stays valid after the call.
std::string_view GeodatabaseErrorText(HRESULT hr) {
  // GDB_E_DIAGRAM_NOT_FOUND has no row, as it equals GDB_E_TOPOLOGY_NOT_ENABLED; that row's
  // sentence speaks of both cases.
  constexpr std::pair<HRESULT, std::string_view> kTexts[] = {
      {GDB_E_INVALID_SQL, "The SQL statement is not valid."},
      {GDB_E_SCHEMA_LOCK_CONFLICT, "Another process holds a lock on the dataset."},
      {GDB_E_DATASET_NOT_FOUND, "The dataset was not found."},
      {GDB_E_FIELD_NOT_FOUND, "The field was not found."},
      {GDB_E_INVALID_VALUE, "A value does not fit its field."},
      {GDB_E_ROW_NOT_FOUND, "The row was not found."},
      {GDB_E_REPLICA_NOT_FOUND, "The replica was not found."},
      {GDB_E_REPLICA_ACCESS_DENIED, "The replica belongs to another user."},
      {GDB_E_VERSION_NOT_FOUND, "The version was not found."},
      {GDB_E_VERSION_NOT_RECONCILED, "The version must be reconciled with the default before it is posted."},
      {GDB_E_SESSION_ALREADY_HELD, "The service session is already held."},
      {GDB_E_SESSION_NOT_STARTED, "The service session could not be started."},
      {GDB_E_NO_PRIVILEGES, "The request context names no privileges."},
      {GDB_E_NO_SERVICE_SESSION, "The version was not found, or it takes no service sessions."},
      {GDB_E_SESSION_REFUSED, "The service session was refused."},
      {GDB_E_INVALID_REQUEST_VALUE, "A value of the request cannot be used."},
      {GDB_E_INVALID_REQUEST, "The request is not a JSON object, or a member is missing or of the wrong kind."},
      {GDB_E_TOPOLOGY_NOT_ENABLED, "The network topology is not enabled, or the network has no such diagram."},
      {GDB_E_INVALID_SUBNETWORK_REQUEST, "The members of the subnetwork request do not go together."},
      {GDB_E_NO_SUBNETWORK_NAME, "The request names no subnetwork."},
      {GDB_E_NO_SUBNETWORK_CONTROLLER, "The subnetwork has no controller left."},
      {GDB_E_NO_PORTAL_PRIVILEGES, "The request context carries no portal privileges."},
      {GDB_E_SUBNETWORK_NOT_DIRTY, "The subnetwork is not dirty."},
      {GDB_E_SUBNETWORK_NO_LONGER_DIRTY, "The subnetwork is no longer dirty."},
      {GDB_E_DIAGRAM_INCONSISTENT, "The network changed since the diagram was made: update the diagram first."},
      {GDB_E_INVALID_EVALUATION_TYPE, "The evaluation type cannot be evaluated here."},
      {GDB_E_TWO_SELECTIONS, "A request selects rows by object IDs or by GlobalIDs, not both."},
  };
  for (const auto& [code, text] : kTexts) {
    // The first match wins, so a second row with the same value would never be reached.
    if (code == hr) return text;
  }
  // Empty for a code without a row, S_OK among them.
  return {};
}

HRESULT FailNotNetworkOwner(std::string_view network_name) {
  // Looked up by its code, this failure would read "The version was not found.", so the sentence
  // must be given here, with the network's name.
  SetErrorInfo(
      ErrorInfo{.description = fmt::format("Only the owner of the utility network '{}' may change it.", network_name),
                .source = std::string(kNetworkOwnerSource)});
  // The same value as GDB_E_VERSION_NOT_FOUND, 0x80040217; only the source set above tells them
  // apart.
  return GDB_E_NOT_NETWORK_OWNER;
}

}  // namespace zandrel
