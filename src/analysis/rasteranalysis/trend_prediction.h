#pragma once

#include "platform/framework/data/json.h"
#include "platform/raster/dataset_reference.h"

namespace zandrel {

// The raster that a trend prediction makes of its input: one slice for each predicted value.
HRESULT PredictionDataset(const JsonObject& parameters, const Dataset& input, Dataset& predicted);

}  // namespace zandrel
