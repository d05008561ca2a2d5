#pragma once

#include <gdal.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/raster/raster_cells.h"

// What the cell reads, writes and algorithms share over GDAL's C interface.
namespace zandrel {

GDALDataType ToGdal(PixelType type);
std::array<double, 6> GeoTransformOf(const CellGrid& grid);

struct DatasetCloser {
  void operator()(GDALDatasetH dataset) const { GDALClose(dataset); }
};
using DatasetHandle = std::unique_ptr<void, DatasetCloser>;

HRESULT OpenForReading(const FileSystemPath& raster, DatasetHandle& dataset);
// Every band of `dataset` into `cells`, whose grid is the dataset's or its window from column `left` and row `top`;
// its no-data cells become NaN.
HRESULT ReadBands(GDALDatasetH dataset, const std::string& name, Cells& cells, int left = 0, int top = 0);
// The grid of a raster with north up.
HRESULT GridOf(GDALDatasetH dataset, const std::string& name, CellGrid& grid);

// The cells in a dataset in memory, of `type`. Their no-data cells hold `stored_no_data`; the bands name `no_data`
// as their no-data value when it is given and some cell has none.
HRESULT CellsToMemory(const Cells& cells, GDALDataType type, std::optional<double> no_data, double stored_no_data,
                      DatasetHandle& dataset);

// An argument list for GDAL's utilities.
struct OptionList {
  char** list = nullptr;
  OptionList() = default;
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;
  ~OptionList();
  OptionList& Add(std::string_view option);
  OptionList& Add(double number);
};

}  // namespace zandrel
