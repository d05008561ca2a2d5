#pragma once

#include "platform/com/guid.h"

namespace zandrel {

// The controls with which a host's dialog shows parameters of the cache tools.
inline constexpr GUID kExtentControl = "{15F0D1C1-F783-49BC-8D16-619B8E92F668}"_guid;
inline constexpr GUID kListControl = "{38C34610-C7F7-11D5-A693-0008C711C8C1}"_guid;
inline constexpr GUID kSchemeTypeControl = "{485D3503-E739-42A0-B3FC-B71F393110A7}"_guid;

}  // namespace zandrel
