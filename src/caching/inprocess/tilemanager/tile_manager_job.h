/*
 * Declares a job that cooks one block of tiles, with its order, its connection to the map service
 * and its own cancel tracker. The setters touch only the order. Connect opens the connection, or
 * Execute does when there is none, and get_Result tells of the latest Execute. get_CancelTracker
 * needs a connected job, while Cancel does not.
 */
#pragma once

#include <optional>

#include "caching/inprocess/live_map_service.h"
#include "caching/inprocess/tilemanager/saved_form.h"
#include "caching/inprocess/tilemanager/tile_manager_interfaces.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// Cooks one block of a map service's cache.
class MapCacheTileManagerJob final : public VersionedClone<IMapCacheTileManagerJob, IServerThreadedJob, IThreadedJob> {
 public:
  static constexpr ClassInfo kClass{"MapCacheTileManagerJob", "{9370BAE3-1CDD-48B4-815A-75A2D33D9808}"_guid};

  explicit MapCacheTileManagerJob(IUnknown* outer) : VersionedClone(outer, kClass) {}

  void PutColumnRange(int first, int last) override;
  void PutRowRange(int first, int last) override;
  void GetColumnRange(int& first, int& last) const override;
  void GetRowRange(int& first, int& last) const override;
  void put_Level(int level) override { order_.level = level; }
  int get_Level() const override { return order_.level; }
  CookMode get_UpdateMode() const override { return order_.mode; }
  void put_UpdateMode(CookMode mode) override { order_.mode = mode; }
  std::string get_DataFrameName() const override { return order_.data_frame; }
  void put_DataFrameName(std::string name) override { order_.data_frame = std::move(name); }
  std::string get_LayerName() const override { return order_.layer; }
  void put_LayerName(std::string name) override { order_.layer = std::move(name); }
  void put_CookerOption(bool antialiasing) override { order_.antialiasing = antialiasing; }
  Envelope get_Extent() const override { return order_.extent; }
  HRESULT put_Extent(const Envelope& extent) override;
  Geometry get_AreaOfInterest() const override { return order_.area; }
  HRESULT put_AreaOfInterest(const Geometry& area) override;

  std::string get_MachineName() const override { return order_.machine; }
  void put_MachineName(std::string name) override { order_.machine = std::move(name); }
  std::string get_ServiceName() const override { return order_.service; }
  void put_ServiceName(std::string name) override { order_.service = std::move(name); }
  HRESULT Connect() override;
  void ReleaseConnection() override { service_.reset(); }
  HRESULT get_CancelTracker(ComPtr<ITrackCancel>& tracker) override;

  // Nothing here depends on which thread runs the job.
  void put_ThreadIndex(int) override {}
  HRESULT Execute(ITrackCancel* cancel) override;
  ThreadedJobResult get_Result() const override;
  // Seen by a running Execute too, since its tracker asks own_cancel_ as well as the host.
  void Cancel() override { own_cancel_->Cancel(); }

  HRESULT Load(IStream& stream) override;
  HRESULT Save(IStream& stream) override;

 private:
  // All that is saved.
  struct Order {
    std::string machine;
    std::string service;
    // Both ends count, so this is the single tile in column 0 and row 0, not an empty range.
    TileRange tiles{0, 0, 0, 0};
    int level = 0;
    bool antialiasing = false;
    CookMode mode = CookMode::kMissingTiles;
    std::string data_frame;
    std::string layer;
    Envelope extent;
    // While this is null, the whole block is cooked.
    Geometry area;
  };

  HRESULT CookBlock(ITrackCancel* cancel);
  HRESULT AreaToCook(const TileCacheInfo& tiling, Geometry& area) const;

  Order order_;
  // Empty while not connected. Released after an Execute that succeeds, and by Load.
  std::optional<LiveMapService> service_;
  // Made with the job and never replaced, so a tracker handed out earlier stays the one that
  // Execute asks.
  const ComPtr<CancelTracker> own_cancel_ = MakeComObject<CancelTracker>();
  // Views one of the constants in TileJobResult; empty until the first Execute ends.
  std::string_view status_;
  int64_t tile_count_ = 0;
};

}  // namespace zandrel
