#pragma once

#include <optional>
#include <string>

#include "module/parameter_factory.h"

// Parameters that several client cache tools declare alike. Each is declared at the position it is given, and `order`
// is its place in a dialog. For the area of interest see `CachingParameter::AreaOfInterest`.
namespace zandrel::ClientParameter {

// `kInputService`: a map or image service of a server connection, or its URL. First in a dialog.
ParameterDeclaration Service();
// "num_of_caching_service_instances", which is optional.
ParameterDeclaration InstanceCount(ParameterPosition at, std::optional<int> order = {});
// "scales": a list from which the user picks, filled by `OfferScales`.
ParameterDeclaration ScaleChoices(ParameterPosition at, StringId display_name, ParameterUse use, int order);
// `CachingParameter::Extent`, under the heading of the area of interest.
ParameterDeclaration Extent(ParameterPosition at, StringId display_name, int order);
// "out_job_url".
ParameterDeclaration OutJobUrl(ParameterPosition at);

}  // namespace zandrel::ClientParameter
