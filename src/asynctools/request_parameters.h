#pragma once

#include "module/parameter_factory.h"

// The four parameters of every request tool, in their places: the service's properties, the client's request and the
// request context come in as JSON texts, and the answer goes out as one.
namespace zandrel::RequestParameter {

inline constexpr ParameterPosition kServiceProperties{0, "in_service_properties"};
inline constexpr ParameterPosition kClientRequest{1, "in_client_request"};
inline constexpr ParameterPosition kRequestContext{2, "in_request_context"};
inline constexpr ParameterPosition kResults{3, "out_results"};

}  // namespace zandrel::RequestParameter
