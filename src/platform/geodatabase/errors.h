#pragma once

#include <string_view>

#include "platform/com/hresult.h"

// The geodatabase's own failures. Each comes with a description.
namespace zandrel {

inline constexpr HRESULT GDB_E_INVALID_SQL{0x80040207};
inline constexpr HRESULT GDB_E_SCHEMA_LOCK_CONFLICT{0x8004022E};
inline constexpr HRESULT GDB_E_DATASET_NOT_FOUND{0x8004035E};
inline constexpr HRESULT GDB_E_FIELD_NOT_FOUND{0x80040653};
inline constexpr HRESULT GDB_E_INVALID_VALUE{0x80040654};  // Wrong type, length, domain or key: the row is refused.
inline constexpr HRESULT GDB_E_ROW_NOT_FOUND{0x80040952};
inline constexpr HRESULT GDB_E_REPLICA_NOT_FOUND{0x80042154};
inline constexpr HRESULT GDB_E_REPLICA_ACCESS_DENIED{0x800432A6};

// Of versions and the requests that a feature service hands on.
inline constexpr HRESULT GDB_E_VERSION_NOT_FOUND{0x80040217};
inline constexpr HRESULT GDB_E_VERSION_NOT_RECONCILED{0x80040386};  // A post needs a reconcile first.
inline constexpr HRESULT GDB_E_SESSION_ALREADY_HELD{0x80040218};
inline constexpr HRESULT GDB_E_SESSION_NOT_STARTED{0x8004026F};
inline constexpr HRESULT GDB_E_NO_PRIVILEGES{0x80040505};
inline constexpr HRESULT GDB_E_NO_SERVICE_SESSION{0x80041117};
inline constexpr HRESULT GDB_E_SESSION_REFUSED{0x80041987};
inline constexpr HRESULT GDB_E_INVALID_REQUEST_VALUE{0x80043066};  // A value of the right kind that cannot be used.
// No JSON object, or a member missing or of the wrong kind.
inline constexpr HRESULT GDB_E_INVALID_REQUEST{0x8004326B};

// Of utility networks.
// Clients know the owner's refusal by the code of a version that was not found. The refusal names its source, by
// which the error response tells the two apart.
inline constexpr HRESULT GDB_E_NOT_NETWORK_OWNER = GDB_E_VERSION_NOT_FOUND;
inline constexpr std::string_view kNetworkOwnerSource = "Network owner";
inline constexpr HRESULT GDB_E_TOPOLOGY_NOT_ENABLED{0x80040A6B};
inline constexpr HRESULT GDB_E_INVALID_SUBNETWORK_REQUEST{0x800432B6};  // Members that do not go together.
inline constexpr HRESULT GDB_E_NO_SUBNETWORK_NAME{0x800432B7};
inline constexpr HRESULT GDB_E_NO_SUBNETWORK_CONTROLLER{0x800432D1};
inline constexpr HRESULT GDB_E_NO_PORTAL_PRIVILEGES{0x800432E6};
inline constexpr HRESULT GDB_E_SUBNETWORK_NOT_DIRTY{0x800432ED};
inline constexpr HRESULT GDB_E_SUBNETWORK_NO_LONGER_DIRTY{0x800432F6};

// Of attribute rules and network diagrams.
// Clients know a missing diagram by the code of a network without its topology.
inline constexpr HRESULT GDB_E_DIAGRAM_NOT_FOUND = GDB_E_TOPOLOGY_NOT_ENABLED;
inline constexpr HRESULT GDB_E_DIAGRAM_INCONSISTENT{0x80040A75};  // The network changed under it: no layout.
inline constexpr HRESULT GDB_E_INVALID_EVALUATION_TYPE{0x8004371F};
inline constexpr HRESULT GDB_E_TWO_SELECTIONS{0x80043729};  // By object IDs and by GlobalIDs at once.

// The sentence that describes one of the codes above, or nothing for another code.
std::string_view GeodatabaseErrorText(HRESULT hr);

// Refuses a user who does not own the utility network `network_name`: GDB_E_NOT_NETWORK_OWNER, from
// kNetworkOwnerSource.
HRESULT FailNotNetworkOwner(std::string_view network_name);

}  // namespace zandrel
