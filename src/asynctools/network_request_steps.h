#pragma once

#include <optional>

#include "asynctools/request_tool.h"
#include "asynctools/version_steps.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geometry/spatial_reference.h"

// The steps that the network tools share, beside those of their base.
namespace zandrel {

// The version's moment as a client reads it.
double MomentOf(Version& version);
// Whether a session that another request of the client holds at the moment is joined, as the tools that read do, or
// refused, as the tools that edit outside a version's scope do: they would edit beside that request.
enum class HeldSession { kJoined, kRefused };
// The session, when the request names one; the scopes take it themselves when they edit. A session that cannot be
// taken is refused with `refused`, or with the failure itself when that is S_OK. The version holds the session and
// gives it back when it goes, with the run's context, however the run ends and before its answer is written.
HRESULT AcquireSession(Version& version, const GUID& session_id, HRESULT refused,
                       HeldSession held = HeldSession::kJoined);
// An absent or null `outSR` is none; one that is no object is GDB_E_INVALID_REQUEST, and one that names no spatial
// reference the converter's failure: shapes answered in another reference than the one asked for would be misread.
HRESULT ReadOutSR(const JsonObject& request, std::optional<SpatialReference>& out_sr);
// The client's configuration, which the network refuses when it names what the network lacks: traced without it,
// the answer would be of another trace.
HRESULT CheckConfiguration(UtilityNetwork& network, const std::optional<TraceConfiguration>& configuration,
                           const ServerLogger* log);
// An edit of what is the network's in every version, which goes outside the version's own rows: the version must be
// open to edits by who asks and, without the client's session, a branch version held by no other session.
HRESULT CheckNetworkWideEdit(Version& version, const GUID& session_id);
// Reads the version as it was at the client's moment. A moment that no generation can be is refused like one that the
// version refuses.
HRESULT SetRequestReadMoment(Version& version, double moment);

}  // namespace zandrel
