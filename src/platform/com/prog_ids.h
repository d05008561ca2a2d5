#pragma once

#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace zandrel {

// The class of a ProgID that service documents record: the platform's workspace factories, and the compressed data of
// the older service runtime. With or without the version (".1"), in any case. REGDB_E_CLASSNOTREG for any other.
HRESULT CLSIDFromProgID(std::string_view prog_id, GUID& clsid);

// The compressed data of the older service runtime, which this server no longer publishes.
inline constexpr GUID kOlderRuntimeDataClass = "{34DAE34F-E2DB-409C-8F85-DDBB46138011}"_guid;

}  // namespace zandrel
