/*
 * Builds the declarations of parameters that caching tools have in common. Each function fills a
 * `ParameterDeclaration` and returns it by value, so nothing is shared between calls and their
 * order is free. A member that a function leaves out keeps the struct's own default, so a change
 * of those defaults reaches these parameters too. The caller picks the position, and for inputs
 * other than the service also the order in the dialog; the derived outputs set no order.
 */
#include "caching/jobs/master/parameters.h"

#include "module/parameter_controls.h"
#include "platform/geoprocessing/gp_environment.h"

namespace zandrel::CachingParameter {

ParameterDeclaration ServiceUrl(ParameterPosition at) {
  return {.at = at, .display_name = StringId::kInputServiceUrl, .display_order = 0};
}

ParameterDeclaration OutServiceUrl(ParameterPosition at) {
  return {.at = at, .display_name = StringId::kOutputServiceUrl, .use = ParameterUse::kDerivedOutput};
}

ParameterDeclaration ThreadCount(ParameterPosition at, ParameterUse use, int order) {
  return {.at = at,
          .display_name = StringId::kCachingInstances,
          .use = use,
          .type = GPDataType::kLong,
          .display_order = order};
}

ParameterDeclaration UseLocalCacheDir(ParameterPosition at, int order) {
  return {.at = at,
          .display_name = StringId::kUseLocalCacheDirectory,
          .type = GPDataType::kBoolean,
          .value = true,
          .domain = MakeBooleanDomain("TRUE", "FALSE"),
          .display_order = order};
}

ParameterDeclaration Extent(ParameterPosition at, StringId display_name, int order) {
  // Sets no value of its own and names an environment setting instead, so an empty parameter is
  // not the same as an empty extent.
  return {.at = at,
          .display_name = display_name,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kExtent,
          .default_environment = std::string(GPEnvironment::kExtent),
          .display_order = order,
          .control_class = kExtentControl};
}

// `text_fields` is taken by value and moved into the domain, so a temporary list is not copied on
// the way. The reference given here need not match that of a cache: `UniteAreaOfInterest` projects
// each shape to the one it is asked for.
ParameterDeclaration AreaOfInterest(ParameterPosition at, int order, std::vector<std::string> text_fields) {
  return {.at = at,
          .display_name = StringId::kAreaOfInterest,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kFeatureSet,
          .domain = MakeFeatureDomain({.object_id_field = "OID",
                                       .shape_field = "updateGeom",
                                       .shape_type = GeometryType::kPolygon,
                                       .spatial_reference = SpatialReference::Wgs84(),
                                       .text_fields = std::move(text_fields)}),
          .display_order = order};
}

ParameterDeclaration OutNumTiles(ParameterPosition at) {
  return {.at = at,
          .display_name = StringId::kOutputNumberOfTiles,
          .use = ParameterUse::kDerivedOutput,
          .type = GPDataType::kLong};
}

ParameterDeclaration OutNewSize(ParameterPosition at) {
  return {
      .at = at, .display_name = StringId::kNewSize, .use = ParameterUse::kDerivedOutput, .type = GPDataType::kDouble};
}

ParameterDeclaration OutCachePath(ParameterPosition at) {
  return {.at = at, .display_name = StringId::kOutputCachePath, .use = ParameterUse::kDerivedOutput};
}

}  // namespace zandrel::CachingParameter
