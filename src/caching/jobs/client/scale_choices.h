#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/server_admin.h"
#include "platform/com/array.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/scheme/tile_cache_info.h"

// The scales of a cache, as a client tool offers them to the user and sends them to a job.
namespace zandrel {

// In the order of the scheme. A scale on a bound is in range, and a bound of 0 is open.
std::vector<double> ScalesInRange(const TileCacheInfo& scheme, const ScaleRange& range);

// How much room the levels of a cache take.
struct LevelSizes {
  std::optional<std::vector<LevelSize>> reported;  // By the server. A scale that it leaves out takes none.
  // For an estimate, which is made only when the server reports nothing.
  TileCacheInfo scheme;
  std::string tile_format;
  Envelope extent;

  double Megabytes(double scale) const;
  // One `SizeLabel` for each scale, which `scale_text` writes; by default in its shortest form.
  std::vector<std::string> Labels(const std::vector<double>& scales, std::string (*scale_text)(double) = nullptr) const;
};

// "50000 (1.25 MB)", or in GB or TB.
std::string SizeLabel(std::string_view scale_text, double megabytes);

// Makes `scales` both the choices and the value of a parameter, which then counts as not altered.
void OfferScales(IArray& values, int index, const std::vector<double>& scales, std::vector<std::string> labels = {});

// "50000;25000", as jobs take them. No scales give "0".
std::string ScalesText(const std::vector<double>& scales);

}  // namespace zandrel
