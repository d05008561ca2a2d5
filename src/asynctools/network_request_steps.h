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
// The session, when the request names one; the scopes take it themselves when they edit.
HRESULT AcquireSession(Version& version, const GUID& session_id, HRESULT refused);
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
