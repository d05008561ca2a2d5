#pragma once

#include "caching/inprocess/tilemanager/tile_manager_interfaces.h"
#include "module/com/object.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// Updates the cache of a map service bundle by bundle, on several threads. As an enumeration it gives the jobs of its
// last `Init`: level by level, and within a level row by row.
class MapCacheTileManager final : public kelm::Object<IMapCacheTileManager, IEnumThreadedJobs> {
 public:
  static constexpr ClassInfo kClass{"MapCacheTileManager", "{00A848F7-F9DC-4526-885D-A1247B55C345}"_guid};

  explicit MapCacheTileManager(IUnknown* outer) : Object(outer, kClass) {}

  std::string get_MachineName() const override { return machine_; }
  void put_MachineName(std::string name) override { machine_ = std::move(name); }
  std::string get_ServiceName() const override { return service_; }
  void put_ServiceName(std::string name) override { service_ = std::move(name); }
  std::string get_DataFrameName() const override { return data_frame_; }
  void put_DataFrameName(std::string name) override { data_frame_ = std::move(name); }
  void put_CookerOption(bool antialiasing) override { antialiasing_ = antialiasing; }
  HRESULT Init(std::string layer, std::vector<int> levels, const Geometry& area, CookMode update_mode, int thread_count,
               ITrackCancel* cancel, IGPMessages* failure_log) override;

  HRESULT Next(ComPtr<IThreadedJob>& job) override;
  HRESULT Reset() override;

 private:
  HRESULT ReadCacheAndArea(const Geometry& area);
  HRESULT RunJobs(int thread_count, ITrackCancel* cancel, IGPMessages& failure_log);
  // The next block that meets the area. S_FALSE when there is none.
  HRESULT NextBlock(int& level, TileRange& block);
  HRESULT MakeJob(int level, const TileRange& block, ComPtr<IThreadedJob>& job) const;

  std::string machine_;
  std::string service_;
  std::string data_frame_;
  bool antialiasing_ = false;

  CacheInfo cache_;
  Envelope extent_;
  Geometry area_of_interest_;
  std::string layer_;
  std::vector<int> levels_;
  CookMode update_mode_ = CookMode::kMissingTiles;

  size_t level_position_ = 0;
  int64_t next_block_ = 0;  // Among the blocks of the level that lie under the extent.
};

}  // namespace zandrel
