#pragma once

#include "platform/client/admin/remote_service.h"
#include "platform/com/array.h"
#include "platform/framework/diagnostics/gp_messages.h"

// How the parameters of a new cache's tiling scheme follow one another. `running` is not open while no service is
// named. Every failure has been told in `messages`.
namespace zandrel::CacheCreation {

// Switches parameters on and off for a new or a predefined scheme, and for standard or custom scales.
void UpdateTilingSchemeType(IArray& values);
void UpdateScalesType(IArray& values);

// Reads a scheme file that has just been named into the parameters, provided that it suits the service.
HRESULT ApplyPredefinedTilingScheme(IArray& values, IGPMessages& messages, const RemoteService& running);
// Makes as many standard scales as have just been asked for, unless the user has given the scales.
HRESULT UpdateStandardScales(IArray& values, IGPMessages& messages, const RemoteService& running);
// Only the formats that use JPEG have a quality.
void UpdateCompressionQuality(IArray& values);

// The last word on the values. It sorts the scales; one of 0 or less is E_INVALIDARG, without a message.
HRESULT CheckValues(IArray& values, IGPMessages& messages);

}  // namespace zandrel::CacheCreation
