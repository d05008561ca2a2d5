#pragma once

#include <string>
#include <vector>

#include "platform/client/jobs/threaded_jobs.h"
#include "platform/cooking/cook_request.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

struct IMapCacheTileManager : IUnknown {
  static constexpr GUID kIid = "{C1261B98-E523-4644-987F-C36BEA9D81F9}"_guid;

  virtual std::string get_MachineName() const = 0;
  virtual void put_MachineName(std::string name) = 0;
  virtual std::string get_ServiceName() const = 0;
  virtual void put_ServiceName(std::string name) = 0;
  virtual std::string get_DataFrameName() const = 0;
  virtual void put_DataFrameName(std::string name) = 0;
  // Antialiases the tiles even when the cache's configuration does not ask for it.
  virtual void put_CookerOption(bool antialiasing) = 0;

  // Updates every bundle of `levels` that `area` touches, and returns when that is done. An envelope stands for its
  // whole bundles, another shape for its own tiles, and the null shape for the data frame's extent. The empty layer
  // name is the whole map. A block that fails is told in `failure_log`, which may be null, and makes the result E_FAIL.
  virtual HRESULT Init(std::string layer, std::vector<int> levels, const Geometry& area, CookMode update_mode,
                       int thread_count, ITrackCancel* cancel, IGPMessages* failure_log) = 0;
};

// One block of tiles at one level. Ranges include both ends.
struct IMapCacheTileManagerJob : IUnknown {
  static constexpr GUID kIid = "{EB216031-0392-44F8-A4D7-6FF97BB0BF01}"_guid;

  virtual void PutColumnRange(int first, int last) = 0;
  virtual void PutRowRange(int first, int last) = 0;
  virtual void GetColumnRange(int& first, int& last) const = 0;
  virtual void GetRowRange(int& first, int& last) const = 0;
  virtual void put_Level(int level) = 0;
  virtual int get_Level() const = 0;
  virtual CookMode get_UpdateMode() const = 0;
  virtual void put_UpdateMode(CookMode mode) = 0;
  virtual std::string get_DataFrameName() const = 0;
  virtual void put_DataFrameName(std::string name) = 0;
  virtual std::string get_LayerName() const = 0;
  virtual void put_LayerName(std::string name) = 0;
  virtual void put_CookerOption(bool antialiasing) = 0;
  // Names the block in its result. What is cooked is given by the ranges.
  virtual Envelope get_Extent() const = 0;
  virtual HRESULT put_Extent(const Envelope& extent) = 0;  // E_INVALIDARG for an empty one.
  virtual Geometry get_AreaOfInterest() const = 0;
  virtual HRESULT put_AreaOfInterest(const Geometry& area) = 0;  // E_INVALIDARG for the null shape.
};

struct IMapCacheTileManagerJobResultHandler : IUnknown {
  static constexpr GUID kIid = "{A83CD34F-ED50-4BF2-B75B-B4D5EFA5DA62}"_guid;

  virtual std::string get_Name() const = 0;
  virtual void put_Name(std::string name) = 0;
  virtual ComPtr<IGPMessages> get_FailureLog() const = 0;
  virtual void put_FailureLog(IGPMessages* log) = 0;
};

// The properties of a job's result, and what the handler writes of one that failed.
namespace TileJobResult {
inline constexpr std::string_view kExtent = "Extent";
inline constexpr std::string_view kResult = "Result";
inline constexpr std::string_view kLevel = "Level";
inline constexpr std::string_view kSucceeded = "Succeeded";
inline constexpr std::string_view kFailed = "Failed";
inline constexpr std::string_view kFailureText = "Failed to manage tiles for the extent";
}  // namespace TileJobResult

}  // namespace zandrel
