#pragma once

#include <string_view>

#include "platform/client/admin/invalid_names.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel::upload {

// A name of the definition's or of the user's, checked before anything is asked about it: one of more than
// `kMaxNameCharacters` is error 1399, one that holds characters that a name of its kind may not hold error 1397, each
// also the failure's description. They show the name with its control characters escaped, and only the start of a
// long one.
HRESULT CheckName(std::string_view name, NameKind kind, IGPMessages& messages);

}  // namespace zandrel::upload
