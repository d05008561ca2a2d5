#pragma once

#include <string>

#include "platform/framework/data/json.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {

// The codes of the findings on a draft; docs/formats.md lists them with their texts.
namespace AnalyzerCode {
inline constexpr char kLayerDataUnavailable[] = "00100";    // Error.
inline constexpr char kNoLayerOrTable[] = "00101";          // Error.
inline constexpr char kRasterInFeatureService[] = "00102";  // Error.
inline constexpr char kRetiredProvider[] = "00323";         // Error, which staging repairs.
inline constexpr char kDataNotRegistered[] = "24011";       // Warning.
}  // namespace AnalyzerCode

// The runtime provider that services once had, and that which stands for it now.
inline constexpr char kRetiredProvider[] = "Corvane";
inline constexpr char kCurrentProvider[] = "Corvane11";

// Judges a draft of a map or feature service against the map that it publishes, before anything is staged:
// {"errors": [{"code", "message", "object"}], "warnings": [text]}, where "object" names the layer or the map. Data
// outside the data-store helper's registered stores is warned of only while the helper leaves registered data in place.
JsonObject AnalyzeDraft(const ServiceManifest& manifest, const Map& map);

}  // namespace zandrel
