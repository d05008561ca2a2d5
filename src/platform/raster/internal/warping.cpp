#include "platform/raster/internal/warping.h"

#include <gdal_priv.h>
#include <gdalwarper.h>

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/geometry/gdal_support.h"
#include "platform/raster/internal/scaling.h"

// The block is painted patch by patch, so that memory stays small at any scale. For each patch a piece of the raster is
// read, reduced by a power of two, and handed to GDAL's warper. All pieces of one reduction lie on the same grid, so a
// position has the same colour in whichever patch it is drawn.
namespace zandrel {
namespace {

// In pixels of the block.
constexpr int kPatchSide = 512;
constexpr int kMeshStep = 16;
// In pixels of the piece: how far the warper may stray from the exact projection, and the room around the mesh for
// blending and for the curves between its nodes.
constexpr double kMaxError = 0.02;
constexpr double kMargin = 4;
// Where a projection stretches the raster very unevenly, the piece is read more coarsely rather than grow past this.
constexpr double kMaxPiecePixels = 4e6;
// A scale that is a power of two but for rounding counts as that power.
constexpr double kScaleTolerance = 1.001;

constexpr int kChannels = sizeof(uint32_t);

struct Patch {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// What a patch shows of the raster.
struct Footprint {
  Envelope cells{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double cells_per_pixel = HUGE_VAL;  // Where it is shown at its finest.
};

struct Piece {
  CellWindow window;
  PixelBlock pixels;
};

Footprint FindFootprint(CellLocator& locator, const Patch& patch) {
  const size_t columns = (patch.width + kMeshStep - 1) / kMeshStep + 1;
  const size_t rows = (patch.height + kMeshStep - 1) / kMeshStep + 1;
  std::vector<double> x;
  std::vector<double> y;
  for (size_t i = 0; i < columns * rows; ++i) {
    x.push_back(patch.left + static_cast<int>(i % columns) * kMeshStep);
    y.push_back(patch.top + static_cast<int>(i / columns) * kMeshStep);
  }
  locator.Locate(x, y);

  // With the new value second, `min` and `max` pass over NaN.
  Footprint footprint;
  Envelope& cells = footprint.cells;
  const auto measure = [&](size_t a, size_t b) {
    footprint.cells_per_pixel = std::min(footprint.cells_per_pixel, std::hypot(x[a] - x[b], y[a] - y[b]) / kMeshStep);
  };
  for (size_t i = 0; i < x.size(); ++i) {
    cells.xmin = std::min(cells.xmin, x[i]);
    cells.ymin = std::min(cells.ymin, y[i]);
    cells.xmax = std::max(cells.xmax, x[i]);
    cells.ymax = std::max(cells.ymax, y[i]);
    if (i % columns > 0) measure(i, i - 1);
    if (i >= columns) measure(i, i - columns);
  }
  return footprint;
}

double ChooseReduction(const Envelope& cells, double cells_per_pixel) {
  double reduction = 1;
  while (reduction * 2 <= cells_per_pixel * kScaleTolerance ||
         cells.Width() * cells.Height() > kMaxPiecePixels * reduction * reduction) {
    reduction *= 2;
  }
  return reduction;
}

// S_FALSE when the footprint lies outside the raster.
HRESULT ReadPiece(ColorReader& reader, const Footprint& footprint, ITrackCancel* cancel, Piece& piece) {
  const Envelope raster{0, 0, static_cast<double>(reader.Width()), static_cast<double>(reader.Height())};
  const Envelope wanted = footprint.cells.Intersection(raster);
  if (wanted.IsEmpty()) return S_FALSE;

  const double reduction = ChooseReduction(wanted, std::min(footprint.cells_per_pixel, raster.xmax + raster.ymax));
  const Point size{std::ceil(raster.xmax / reduction), std::ceil(raster.ymax / reduction)};
  const Point step{raster.xmax / size.x, raster.ymax / size.y};
  const double left = std::max(std::floor(wanted.xmin / step.x - kMargin), 0.0);
  const double top = std::max(std::floor(wanted.ymin / step.y - kMargin), 0.0);
  const double right = std::min(std::ceil(wanted.xmax / step.x + kMargin), size.x);
  const double bottom = std::min(std::ceil(wanted.ymax / step.y + kMargin), size.y);
  piece.window = {left * step.x, top * step.y, right * step.x, bottom * step.y};
  piece.pixels.Reset(static_cast<int>(right - left), static_cast<int>(bottom - top));
  return PaintScaled(reader, piece.window, cancel, piece.pixels);
}

// A dataset in the block's own memory. The colours are premultiplied, so alpha is blended like any other band.
GDALDatasetUniquePtr DatasetOver(PixelBlock& block) {
  GDALDriver& driver = *GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDatasetUniquePtr dataset(driver.Create("", block.width, block.height, 0, GDT_Byte, nullptr));
  for (int channel = 0; dataset && channel < kChannels; ++channel) {
    const void* first = reinterpret_cast<uint8_t*>(block.Row(0)) + channel;
    CPLStringList layout;
    layout.SetNameValue("DATAPOINTER", fmt::format("{}", first).c_str());
    layout.SetNameValue("PIXELOFFSET", std::to_string(kChannels).c_str());
    if (dataset->AddBand(GDT_Byte, layout.List()) != CE_None) return nullptr;
  }
  return dataset;
}

struct Placement {
  CellLocator& locator;
  const Piece& piece;
};

// Takes the warper from the block to the piece. It does without the way back.
int LocateOnPiece(void* data, int to_source, int count, double* x, double* y, double* /*z*/, int* found) {
  std::fill_n(found, count, FALSE);
  if (!to_source) return FALSE;
  const auto& [locator, piece] = *static_cast<Placement*>(data);
  const CellWindow& window = piece.window;
  locator.Locate({x, x + count}, {y, y + count});
  for (int i = 0; i < count; ++i) {
    x[i] = (x[i] - window.left) / (window.right - window.left) * piece.pixels.width;
    y[i] = (y[i] - window.top) / (window.bottom - window.top) * piece.pixels.height;
    found[i] = !std::isnan(x[i]);
  }
  return TRUE;
}

HRESULT Warp(Piece& piece, CellLocator& locator, GDALResampleAlg method, const Patch& patch, PixelBlock& block) {
  const GDALDatasetUniquePtr source = DatasetOver(piece.pixels);
  const GDALDatasetUniquePtr target = DatasetOver(block);
  if (!source || !target) return FailFromGdal("Cannot project the raster");

  Placement placement{locator, piece};
  GDALWarpOptions* options = GDALCreateWarpOptions();
  options->pfnTransformer = GDALApproxTransform;
  options->pTransformerArg = GDALCreateApproxTransformer(LocateOnPiece, &placement, kMaxError);
  const ScopeExit destroy([options] {
    GDALDestroyApproxTransformer(options->pTransformerArg);
    GDALDestroyWarpOptions(options);
  });
  options->hSrcDS = GDALDataset::ToHandle(source.get());
  options->hDstDS = GDALDataset::ToHandle(target.get());
  options->eResampleAlg = method;
  GDALWarpInitDefaultBandMapping(options, kChannels);
  // Left to itself, the warper fits the reach of its blending to each patch, and the patches show.
  for (const char* option : {"XSCALE=1", "YSCALE=1", "INIT_DEST=0"}) {
    options->papszWarpOptions = CSLAddString(options->papszWarpOptions, option);
  }

  GDALWarpOperation operation;
  const bool warped = operation.Initialize(options) == CE_None &&
                      operation.WarpRegion(patch.left, patch.top, patch.width, patch.height, 0, 0, piece.pixels.width,
                                           piece.pixels.height) == CE_None;
  return warped ? S_OK : FailFromGdal("Cannot project the raster");
}

}  // namespace

HRESULT PaintWarped(ColorReader& reader, CellLocator& locator, ITrackCancel* cancel, PixelBlock& block) {
  const GDALResampleAlg method = reader.HasColorTable() ? GRA_NearestNeighbour : GRA_Bilinear;
  HRESULT result = S_FALSE;
  Piece piece;
  for (int top = 0; top < block.height; top += kPatchSide) {
    for (int left = 0; left < block.width; left += kPatchSide) {
      const Patch patch{left, top, std::min(kPatchSide, block.width - left), std::min(kPatchSide, block.height - top)};
      const HRESULT hr = ReadPiece(reader, FindFootprint(locator, patch), cancel, piece);
      RETURN_IF_FAILED(hr);
      if (hr == S_FALSE) continue;
      RETURN_IF_FAILED(Warp(piece, locator, method, patch, block));
      result = S_OK;
    }
  }
  return result;
}

}  // namespace zandrel
