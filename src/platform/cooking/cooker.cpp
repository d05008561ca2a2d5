/*
 * Cooks map tiles into a cache folder, or into a local folder that is mirrored to a cloud store.
 * Open must come first, since it sets the source and the folder and reads any existing
 * configuration. Cook writes the configuration and then updates every level, while Update works on
 * an existing cache. Both turn the request into a queue of blocks, which is drained on the calling
 * thread or by a crew on lent cores. Each call clears the counts, errors and stop position of the
 * one before.
 */
#include "platform/cooking/cooker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/com/error_info.h"
#include "platform/cooking/internal/block_writer.h"
#include "platform/cooking/internal/drawing_crew.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"

namespace zandrel {
namespace {

using namespace CacheUtils;

// The side of what is drawn at once, in pixels.
constexpr int kBlockSide = 2048;
// Caps the block for small tiles: tiles of 256 pixels give 8 along a side, but tiles of 64 would
// give 32 and are held to 16.
constexpr int kMaxTilesAlongBlock = 16;
// With cores lent, a level of few tiles is cut into smaller blocks, so that its tiles are shared between them. The
// count must not depend on how many cores there are, so that the tiles do not either.
constexpr int64_t kLeastBlocksForCores = 64;

// The longer tile side counts, so neither side of a drawn block exceeds kBlockSide unless a single
// tile does; then the clamp still gives one tile. Deletion goes by the bundle size instead. A
// limit of 50 tiles allows at most 7 along a side, as 7 x 7 = 49.
int TilesAlongBlock(const CacheInfo& cache, CookMode mode, int64_t tile_limit) {
  const int tile_side = std::max(cache.tiling.tile_width, cache.tiling.tile_height);
  const int side = mode == CookMode::kDeleteTiles ? cache.storage.BundleSize()
                                                  : std::clamp(kBlockSide / tile_side, 1, kMaxTilesAlongBlock);
  // A block must fit into the limit, or no cooker would ever take it.
  return tile_limit > 0 ? static_cast<int>(std::min<double>(side, std::sqrt(tile_limit))) : side;
}

// All levels are checked before the list is changed. Afterwards they ascend without duplicates, so
// {3, 1, 3} becomes {1, 3} and no level is cooked twice.
HRESULT SortLevels(const TileCacheInfo& tiling, std::vector<int>& levels) {
  for (const int level : levels) {
    if (level < 0 || level >= std::ssize(tiling.lods)) return Fail(E_INVALIDARG, "The cache has no level {}.", level);
  }
  std::ranges::sort(levels);
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return S_OK;
}

// Null for the whole map.
HRESULT FindLayer(const BlockSource& source, std::string_view name, const Layer*& layer) {
  layer = nullptr;
  return name.empty() || EqualsNoCase(name, kAllLayersFolder) ? S_OK : source.FindLayer(name, layer);
}

HRESULT Subfolder(const FileSystemPath& folder, std::string_view name, FileSystemPath& result) {
  result = folder;
  return name.empty() ? S_OK : folder.Child(name, result);
}

// Tiles run to the right of the origin and downwards from it.
HRESULT CheckTilingReachesData(const CacheInfo& cache) {
  const Point origin = cache.tiling.origin;
  // Only data that lies wholly to the left of the origin or wholly above it is refused. With the
  // origin at x = 0, data from -5 to 10 passes, although its left part gets no tiles.
  if (cache.extent.xmax >= origin.x && cache.extent.ymin <= origin.y) return S_OK;
  return Fail(E_INVALIDARG,
              "No tile would hold data. Move the tiling origin ({}, {}) above and to the left of the data.", origin.x,
              origin.y);
}

// Decides whether existing tiles can stay beside new ones. The compression quality and the extent
// are not compared, so changing them alone deletes nothing.
bool HoldsSameTiles(const CacheInfo& a, const CacheInfo& b) {
  return a.tiling == b.tiling && EqualsNoCase(a.image.format, b.image.format) && a.storage == b.storage;
}

HRESULT DeleteLevelsOfAllLayers(const FileSystemPath& cache_folder) {
  std::vector<FileSystemPath> layers;
  RETURN_IF_FAILED(cache_folder.List(layers));
  for (const FileSystemPath& layer : layers) {
    std::vector<FileSystemPath> levels;
    if (layer.IsDirectory()) RETURN_IF_FAILED(layer.List(levels));
    for (const FileSystemPath& level : levels) {
      // Only entries whose names GenerateLevel accepts are deleted. Other files in a layer's
      // folder stay, as do the layer folders themselves.
      if (GenerateLevel(level.FileName())) RETURN_IF_FAILED(level.DeleteTree());
    }
  }
  return S_OK;
}

// Tiles of another tiling, format or storage must not mix with the new ones. They are deleted
// before the new schema is written: if deleting fails, the old configuration still stands and the
// next attempt sees the difference again. A configuration that cannot be read causes no deletion.
HRESULT WriteConfiguration(const FileSystemPath& cache_folder, const CacheInfo& cache) {
  CacheInfo old;
  if (SUCCEEDED(ReadCacheFolder(cache_folder, old)) && !HoldsSameTiles(old, cache)) {
    RETURN_IF_FAILED(DeleteLevelsOfAllLayers(cache_folder));
  }
  return WriteCacheSchema(cache_folder, cache);
}

HRESULT FailWithoutInit() { return Fail(E_UNEXPECTED, "The cooker has not been initialised."); }

}  // namespace

Cooker::Cooker() = default;
Cooker::~Cooker() = default;

// Call it before Open, which works in the cloud only if a store is already set.
void Cooker::SetCloudStore(std::shared_ptr<RemoteStore> store, FileSystemPath schema_path) {
  cloud_store_ = std::move(store);
  schema_path_ = std::move(schema_path);
}

HRESULT Cooker::Open(std::string_view target, std::string_view subfolder, std::unique_ptr<BlockSource> source) {
  if (target.empty()) return Fail(E_INVALIDARG, "The cooker was given no cache directory.");
  cache_ = {};
  if (cloud_store_) {
    RETURN_IF_FAILED(OpenInCloud(target, subfolder));
  } else {
    RETURN_IF_FAILED(Subfolder(target, subfolder, folder_));
    // A folder without a configuration is no failure. The cache then has no levels, and cooking is
    // refused for as long as that is so.
    if ((folder_ / kConfigurationFile).Exists()) RETURN_IF_FAILED(ReadCacheFolder(folder_, cache_));
  }
  // The source is set last, so after a first Open that failed, cooking is refused with
  // E_UNEXPECTED.
  source_ = std::move(source);
  return S_OK;
}

HRESULT Cooker::OpenInCloud(std::string_view target, std::string_view subfolder) {
  FileSystemPath key;
  FileSystemPath staged;
  TempFolder local;
  RETURN_IF_FAILED(Subfolder(target, subfolder, key));
  RETURN_IF_FAILED(Subfolder(schema_path_, subfolder, staged));
  RETURN_IF_FAILED(local.Create());

  // Declared outside the branch because the files fetched into it are read after the branch ends.
  TempFolder fetched;
  // A configuration in the local schema folder takes precedence. The store is asked only when
  // there is none.
  if (schema_path_.IsEmpty() || !(staged / kConfigurationFile).Exists()) {
    RETURN_IF_FAILED(fetched.Create());
    staged = fetched.Path();
    for (const char* name : {kConfigurationFile, kExtentFile}) {
      RETURN_IF_FAILED(cloud_store_->FetchObject((key / name).Text(), staged / name));
    }
  }
  if ((staged / kConfigurationFile).Exists()) RETURN_IF_FAILED(ReadCacheFolder(staged, cache_));

  // Keep comes after the last step that can return a failure, so until then the folder remains the
  // business of `local`.
  folder_ = local_folder_ = local.Keep();
  mirror_ = std::make_unique<RemoteMirror>(cloud_store_, key.Text(), folder_);
  return S_OK;
}

HRESULT Cooker::SetImageFormat(std::string_view text) {
  const std::vector<std::string> words = DelimitedList(text, ' ');
  // A name alone gets quality 0. A second word that is no integer leaves `quality` empty and is
  // refused below, like a value outside 0 to 100.
  const std::optional<int64_t> quality = words.size() == 2 ? ParseInteger(words[1]) : 0;
  if (words.empty() || words.size() > 2 || !quality || *quality < 0 || *quality > 100) {
    return Fail(E_INVALIDARG, "'{}' is not a tile format.", text);
  }
  TileEncoding encoding;
  // The encoding is made only to check the name and quality. The cache changes after that, so a
  // refused text leaves the earlier format in place.
  RETURN_IF_FAILED(TileEncoding::FromName(words[0], static_cast<int>(*quality), encoding));
  cache_.image.format = ToUpper(words[0]);
  cache_.image.compression_quality = static_cast<int>(*quality);
  return S_OK;
}

HRESULT Cooker::Cook(std::string_view layer, ITrackCancel* cancel) {
  ForgetLastCall();
  RETURN_IF_FAILED(NoteFailure(CreateCache(layer)));
  // The request is built after CreateCache has accepted the tiling. Its area stays null and so
  // stands for the extent that CreateCache has just set. Three levels give the positions 0, 1 and
  // 2.
  CookRequest request{.levels = std::vector<int>(cache_.tiling.lods.size()), .layer = std::string(layer)};
  std::iota(request.levels.begin(), request.levels.end(), 0);
  return Update(request, cancel);
}

HRESULT Cooker::Update(const CookRequest& request, ITrackCancel* cancel) {
  ForgetLastCall();
  return NoteFailure(CookBlocks(request, cancel));
}

// Only a cache in the cloud has a mirror and anything left to do here.
HRESULT Cooker::Finish() { return mirror_ ? mirror_->DeleteVanishedFiles() : S_OK; }

HRESULT Cooker::CreateCache(std::string_view layer_name) {
  if (!source_) return FailWithoutInit();
  if (cache_.tiling.lods.empty()) return Fail(E_INVALIDARG, "The tiling scheme has no levels.");
  // Whatever can be refused is refused before anything is deleted.
  const Layer* layer = nullptr;
  TileEncoding encoding;
  RETURN_IF_FAILED(FindLayer(*source_, layer_name, layer));
  RETURN_IF_FAILED(cache_.tiling.Validate());
  RETURN_IF_FAILED(TileEncoding::FromName(cache_.image.format, 0, encoding));
  cache_.extent = source_->FullExtent();
  // A source without data has nothing to project or to compare with the origin, so its cache is
  // created all the same.
  if (!cache_.extent.IsEmpty()) {
    RETURN_IF_FAILED(Project(source_->FullExtent(), cache_.tiling.spatial_reference, cache_.extent));
    RETURN_IF_FAILED(CheckTilingReachesData(cache_));
  }

  // A resumed run must keep the tiles that it cooked before it stopped. Writing the configuration
  // again could delete them.
  if (!resume_position_.IsDone()) return S_OK;
  const auto write = [&] { return WriteConfiguration(folder_, cache_); };
  return run_ ? run_->PrepareOnce(write) : write();
}

HRESULT Cooker::FindArea(const Geometry& requested, Geometry& area) const {
  const SpatialReference& reference = cache_.tiling.spatial_reference;
  // A polygon keeps its shape through the projection. Envelopes and the null shape go on as
  // envelopes, and an empty extent is not projected at all.
  if (!requested.IsNull() && requested.Type() != GeometryType::kEnvelope) return Project(requested, reference, area);

  const Envelope whole = cache_.extent.IsEmpty() ? source_->FullExtent() : cache_.extent;
  const Envelope extent = requested.IsNull() ? whole : requested.Extent();
  Envelope projected;
  if (!extent.IsEmpty()) RETURN_IF_FAILED(Project(extent, reference, projected));
  area = Geometry::FromEnvelope(projected);
  return S_OK;
}

HRESULT Cooker::CookBlocks(const CookRequest& request, ITrackCancel* cancel) {
  if (!source_) return FailWithoutInit();
  if (cache_.tiling.lods.empty()) return Fail(E_FILENOTFOUND, "There is no cache in '{}'.", folder_.Text());
  const Layer* layer = nullptr;
  FileSystemPath layer_folder;
  std::vector<int> levels = request.levels;
  Geometry area;
  TileEncoding encoding;
  RETURN_IF_FAILED(FindLayer(*source_, request.layer, layer));
  RETURN_IF_FAILED(folder_.Child(layer ? LayerFolderName(layer->name) : kAllLayersFolder, layer_folder));
  RETURN_IF_FAILED(SortLevels(cache_.tiling, levels));
  RETURN_IF_FAILED(FindArea(request.area, area));
  // Deleting encodes nothing, so it does not depend on the cache's format being usable.
  if (request.mode != CookMode::kDeleteTiles) {
    RETURN_IF_FAILED(TileEncoding::FromName(cache_.image.format, cache_.image.compression_quality, encoding));
  }

  // The resume position serves one call only. It is taken after all the checks, so a refused
  // request leaves it for the next attempt.
  const CookPosition start = std::exchange(resume_position_, {});
  const auto make_queue = [&] {
    const int block_side = TilesAlongBlock(cache_, request.mode, tile_limit_);
    const int64_t least_blocks = DrawsOnLentCores(request.mode) ? kLeastBlocksForCores : 0;
    return std::make_shared<BlockQueue>(cache_, area, levels, block_side, start, least_blocks);
  };
  // A run looks the queue up by layer folder and gets `make_queue` for building it. Without a run,
  // the queue belongs to this call alone.
  const auto queue = run_ ? run_->QueueFor(layer_folder.Text(), make_queue) : make_queue();
  const BlockJob job{.cache = cache_,
                     .mirror = mirror_.get(),
                     .layer_folder = layer_folder,
                     .layer_id = layer ? layer->id : kNoLayerId,
                     .mode = request.mode,
                     .encoding = encoding,
                     .cancel = cancel};
  return Drain(*queue, job, cancel);
}

HRESULT Cooker::Drain(BlockQueue& queue, const BlockJob& job, ITrackCancel* cancel) {
  BlockWriter writer(job, {tile_count_, change_, errors_});
  HRESULT hr = S_OK;
  if (DrawsOnLentCores(job.mode)) {
    hr = DrawingCrew(job, queue, writer, *cores_).Run(*source_, stop_position_);
  } else {
    // The limit covers all calls together. With a limit of 100, 60 tiles from earlier calls and 10
    // from this one, the next block may hold 30.
    const int64_t allowance = tile_limit_ > 0 ? tile_limit_ - tiles_in_all_calls_ : std::numeric_limits<int64_t>::max();
    BlockDrawer drawer(job, *source_);
    TileBlock block;
    // Any code but S_OK ends the loop. S_FALSE from the queue is no failure, and the result is
    // then that of the final flush.
    while (hr == S_OK) {
      hr = queue.Take(allowance - tile_count_, cancel, block);
      if (hr == S_OK) hr = writer.Process(block, drawer);
    }
    // The block still holds what Take last put there. After a failed Process, that is the block
    // that failed.
    stop_position_ = block.position;
  }
  tiles_in_all_calls_ += tile_count_;
  if (SUCCEEDED(hr)) return writer.Flush();

  // The writer is flushed after a failure too, so that what it still holds is not dropped. This
  // object must be declared before the flush: its destructor then restores the first failure's
  // description, which belongs to the code returned.
  const PreservedErrorInfo first_failure;
  IgnoreFailure(writer.Flush());
  return hr;
}

bool Cooker::DrawsOnLentCores(CookMode mode) const {
  // The crew is given no tile allowance, so a tile limit keeps the work on the calling thread,
  // where each Take is told what is left.
  return cores_ && mode != CookMode::kDeleteTiles && tile_limit_ == 0;
}

// The total over all calls and the resume position are left alone, because the tile limit and a
// resumed run reach across calls.
void Cooker::ForgetLastCall() {
  stop_position_ = {};
  tile_count_ = 0;
  change_ = {};
  errors_.clear();
}

HRESULT Cooker::NoteFailure(HRESULT hr) {
  // Cancelling is not an error to report. If errors are already recorded, they stand and the
  // returned code adds no further entry.
  if (FAILED(hr) && hr != E_ABORT && errors_.empty()) {
    errors_.push_back({CookingError::Kind::kOutput, DescribeFailure(hr)});
  }
  return hr;
}

}  // namespace zandrel
