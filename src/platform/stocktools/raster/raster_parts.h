#pragma once

#include <string>

#include "platform/geoprocessing/distributed_jobs.h"
#include "platform/raster/raster_cells.h"

namespace zandrel {

inline constexpr GUID kRasterPartWorker = "{FBE0215E-1911-4A66-B803-8CF42F2B814D}"_guid;

// What a raster-part worker computes: one band of rows of a function chain's output, written to `target`.
struct RasterPartOrder {
  std::string raster_function;     // The chain's template, JSON or XML.
  std::string function_arguments;  // JSON.
  CellGrid grid;                   // Of the whole output.
  int part = 0;
  int parts = 1;
  std::string target;  // A GeoTIFF in the shared jobs folder.
  int first_row = 0;   // The band of rows of the part.
  int row_count = 0;

  WorkerValue ToWorkerValue() const;
  static HRESULT FromWorkerValue(const WorkerValue& value, RasterPartOrder& order);
};

}  // namespace zandrel
