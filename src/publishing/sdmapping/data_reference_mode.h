#pragma once

#include <string_view>

#include "platform/mapping/definitions/manifest.h"

namespace zandrel {

// Where the data of a service stays: where the server reads it (by reference), in the copies that the definition
// brings (by value), or some of each.
enum class DataReferenceMode { kReference, kMixed, kValue };

// The manifest's own word for the mode: "Reference", "Mixed" or "Value".
std::string_view DataReferenceModeText(DataReferenceMode mode);

// By reference when no database of the manifest is copied, by value when all are.
DataReferenceMode DataReferenceModeOf(const ServiceManifest& manifest);

}  // namespace zandrel
