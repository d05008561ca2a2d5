#pragma once

#include "platform/mapping/definitions/service_configuration.h"

namespace zandrel {

// Whether the server's caller may export the service's data. Anyone may when it has the Extract capability. Otherwise
// only a hosted service is exported, for an administrator or its owner; the portal says who those are in the options'
// "portalInfo". A failure means that no decision could be made.
HRESULT GetCanExportConfig(const ServiceConfiguration& configuration, const JsonObject& options, bool& allowed);

}  // namespace zandrel
