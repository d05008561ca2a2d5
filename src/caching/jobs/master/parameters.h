#pragma once

#include <string>
#include <vector>

#include "module/parameter_factory.h"

// Parameters that several of the server's caching tools declare alike. `order` is the place in a dialog.
namespace zandrel::CachingParameter {

// "service_url": the name and type of a service, as `ServiceName` reads them. First in a dialog.
ParameterDeclaration ServiceUrl(ParameterPosition at);
// "out_service_url", which validation sets to the input.
ParameterDeclaration OutServiceUrl(ParameterPosition at);
// "thread_count": how many worker jobs run at once, or `kAllInstances`.
ParameterDeclaration ThreadCount(ParameterPosition at, ParameterUse use, int order);
// "use_local_cache_dir" of a worker, which is on by default.
ParameterDeclaration UseLocalCacheDir(ParameterPosition at, int order);
// An optional extent, for which the environment's "extent" stands in.
ParameterDeclaration Extent(ParameterPosition at, StringId display_name, int order);
// "area_of_interest": optional polygons, with the fields "OID" and "updateGeom" and in WGS 1984 unless a shape says
// otherwise. A worker gets its own as `FeatureSet::Of(shape)`. `text_fields` follow those two.
ParameterDeclaration AreaOfInterest(ParameterPosition at, int order, std::vector<std::string> text_fields = {});

// What a worker reports of its unit, in this order, for the master to add up: "out_num_tiles", "out_new_size", and
// "out_cache_path", which validation sets to the input.
ParameterDeclaration OutNumTiles(ParameterPosition at);
ParameterDeclaration OutNewSize(ParameterPosition at);
ParameterDeclaration OutCachePath(ParameterPosition at);

}  // namespace zandrel::CachingParameter
