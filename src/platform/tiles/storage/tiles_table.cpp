/*
 * Keeps a square block of tiles in one bundle file: a header, tile records, and an index of slots
 * that tell where the records lie. The index is inside the bundle or in a second file tied to it
 * by a pairing number. Opening takes a lock, checks the header and finds the index; reads then
 * load a run of slots and follow them to the records. A write appends records first and changes
 * the slots afterwards. Once tiles were replaced or deleted, the bundle may be rebuilt under a
 * staged name and renamed into place, or deleted.
 */
#include "platform/tiles/storage/tiles_table.h"

#include <algorithm>
#include <map>
#include <random>
#include <unordered_map>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/internal/folder_lock.h"

namespace zandrel::CacheUtils {
namespace {

using bundle_format::BytesOf;
using bundle_format::FailAsDamaged;
using bundle_format::Header;
using bundle_format::RecordWriter;
using bundle_format::Slot;
using bundle_format::Version;

// Equal tiles up to this size, which are those of one colour, share their bytes when they are stored together.
constexpr size_t kLargestSharedTile = 4096;
// Less dead space than this is not worth a rewrite.
constexpr int64_t kToleratedDeadBytes = 64 << 10;

FileSystemPath BundlePath(const FileSystemPath& level_folder, int row, int column) {
  return level_folder.CaseSensitive() / GetBlocksFileName(row, column);
}

FileSystemPath IndexPath(const FileSystemPath& bundle) { return bundle.WithExtension(kBundleIndexExtension); }
// The suffix follows the old extension, so a bundle and its index file get different staged names.
FileSystemPath Staged(const FileSystemPath& path) { return path.WithExtension(path.Extension() + ".new"); }

// The index has a slot for each position, filled or not: a size of 128 gives 128 * 128 = 16,384
// slots. Starting the product with `sizeof` keeps it out of `int` arithmetic.
int64_t IndexEnd(const Header& header) { return sizeof header + sizeof(Slot) * header.size * header.size; }
int64_t DataStart(const Header& header) {
  return header.version == Version::kIndexInside ? IndexEnd(header) : int64_t{sizeof header};
}

// Copies the records that `slots` point at, and points them at the copies.
HRESULT CopyRecords(const File& source, std::vector<Slot>& slots, RecordWriter& writer) {
  // Keyed by the old offset, so that slots which share a record are copied once and still share it
  // afterwards.
  std::map<int64_t, Slot> copies;
  std::string bytes;
  for (Slot& slot : slots) {
    if (slot.IsEmpty()) continue;
    const auto [copy, is_new] = copies.try_emplace(slot.Offset());
    if (is_new) {
      RETURN_IF_FAILED(ReadRecord(source, slot, bytes));
      RETURN_IF_FAILED(writer.Append(bytes, copy->second));
    }
    slot = copy->second;
  }
  return S_OK;
}

// The bundle and the index file both have the slots right after the header, which is why
// `SlotRun::FileOffset` serves for either.
HRESULT WriteIndex(File& file, const Header& header, const std::vector<Slot>& slots) {
  RETURN_IF_FAILED(file.WriteAt(0, BytesOf(&header)));
  return file.WriteAt(sizeof header, BytesOf(slots.data(), slots.size()));
}

// The header is taken by value: the copy gets the magic of an index file but keeps the pairing and
// size that `OpenPairedIndex` compares.
HRESULT StageIndexFile(const FileSystemPath& path, Header header, const std::vector<Slot>& slots) {
  header.magic = bundle_format::kIndexMagic;
  File file;
  RETURN_IF_FAILED(file.Open(path, File::Mode::kCreate));
  RETURN_IF_FAILED(WriteIndex(file, header, slots));
  return file.Sync();
}

// Puts a new bundle with the records of `slots` at `path`. Renaming the bundle is the one step that counts: if its
// index file is not renamed after it, that is found under its staged name.
HRESULT PublishBundle(const FileSystemPath& path, Header header, const File& source, std::vector<Slot> slots) {
  const bool has_index_file = header.version == Version::kIndexBeside;
  if (has_index_file) {
    std::random_device random;
    // Two 32-bit draws make a new 64-bit number for each bundle published, so an index left by an
    // earlier bundle at this path does not match.
    header.pairing = uint64_t{random()} << 32 | random();
  }
  ScopeExit discard([&] {
    const PreservedErrorInfo preserved;
    IgnoreFailure(Staged(path).Delete());
    IgnoreFailure(Staged(IndexPath(path)).Delete());
  });

  File bundle;
  RETURN_IF_FAILED(bundle.Open(Staged(path), File::Mode::kCreate));
  RETURN_IF_FAILED(bundle.Lock(File::LockKind::kExclusive));  // Keeps others out between the two renames.
  RecordWriter writer(bundle, DataStart(header));
  RETURN_IF_FAILED(CopyRecords(source, slots, writer));
  // This has to follow `CopyRecords`, which changes the slots from offsets in the source to
  // offsets in the new file.
  RETURN_IF_FAILED(has_index_file ? bundle.WriteAt(0, BytesOf(&header)) : WriteIndex(bundle, header, slots));
  RETURN_IF_FAILED(writer.Finish());
  // The index must be complete under its staged name before the bundle is renamed, or a stop
  // between the two renames would leave a bundle without a matching index.
  if (has_index_file) RETURN_IF_FAILED(StageIndexFile(Staged(IndexPath(path)), header, slots));

  RETURN_IF_FAILED(Staged(path).MoveTo(path, FileSystemPath::IfExists::kReplace));
  // From here the staged index may be the only one that fits the bundle, so a failure of the last
  // rename must not delete it.
  discard.Dismiss();
  return has_index_file ? Staged(IndexPath(path)).MoveTo(IndexPath(path), FileSystemPath::IfExists::kReplace) : S_OK;
}

HRESULT OpenPairedIndex(const FileSystemPath& path, File::Mode mode, const Header& bundle, File& file) {
  Header header;
  RETURN_IF_FAILED(file.Open(path, mode));
  RETURN_IF_FAILED(ReadHeader(file, bundle_format::kIndexMagic, header));
  return header.pairing == bundle.pairing && header.size == bundle.size ? S_OK : FailAsDamaged(file);
}

// Checks the tiles before anything is written and finds the rows they span, in full width. The
// rows start out reversed so that the first tile sets both: in a block of rows 0 to 127, tiles in
// rows 9 and 5 give 5 to 9.
HRESULT FindBounds(std::span<const Tile* const> tiles, const TileRange& block, TileRange& bounds) {
  bounds = {block.last_row, block.first_column, block.first_row, block.last_column};
  for (const Tile* tile : tiles) {
    if (!block.Contains(tile->row, tile->column)) {
      return Fail(E_INVALIDARG, "The tile at row {}, column {} is not in this bundle.", tile->row, tile->column);
    }
    if (std::ssize(tile->bytes) > bundle_format::kMaxTileSize) {
      return Fail(E_INVALIDARG, "The tile at row {}, column {} is too large for a bundle.", tile->row, tile->column);
    }
    bounds.first_row = std::min(bounds.first_row, tile->row);
    bounds.last_row = std::max(bounds.last_row, tile->row);
  }
  return S_OK;
}

}  // namespace

// The stretch of the index from the first tile of a range to its last.
struct TilesTable::SlotRun {
  TileRange block;
  // Position in the whole index of `slots[0]`.
  int64_t first = 0;
  std::vector<Slot> slots;

  // Positions count row by row from the block's corner. In a block 128 columns wide that starts at
  // row 256, column 0, the tile at row 258, column 5 has position 2 * 128 + 5 = 261.
  int64_t PositionOf(int row, int column) const {
    return int64_t{row - block.first_row} * block.Columns() + (column - block.first_column);
  }
  Slot& At(int row, int column) { return slots[PositionOf(row, column) - first]; }
  int64_t FileOffset() const { return sizeof(Header) + first * sizeof(Slot); }
};

HRESULT TilesTable::Open(const FileSystemPath& level_folder, int first_row, int first_column) {
  return OpenLocked(BundlePath(level_folder, first_row, first_column), first_row, first_column, File::Mode::kRead);
}

HRESULT TilesTable::OpenForUpdate(const FileSystemPath& level_folder, int first_row, int first_column) {
  return OpenLocked(BundlePath(level_folder, first_row, first_column), first_row, first_column, File::Mode::kUpdate);
}

HRESULT TilesTable::OpenOrCreate(const FileSystemPath& level_folder, int first_row, int first_column,
                                 const CacheStorageInfo& storage) {
  const int size = storage.BundleSize();
  if (size > kMaxBundleSize) return Fail(E_INVALIDARG, "A bundle cannot be {} tiles wide.", size);
  const Header header{
      .version = storage.format == StorageFormat::kCompact ? Version::kIndexBeside : Version::kIndexInside,
      .size = size,
      .first_row = first_row,
      .first_column = first_column};
  const FileSystemPath path = BundlePath(level_folder, first_row, first_column);
  // An existing bundle is opened as it is, whatever `storage` says. Otherwise one is made and the
  // loop opens it the usual way, going round again if another writer has deleted it in the
  // meantime.
  for (;;) {
    if (const HRESULT hr = OpenLocked(path, first_row, first_column, File::Mode::kUpdate); hr != E_FILENOTFOUND) {
      return hr;
    }
    File folder_lock;
    RETURN_IF_FAILED(LockFolder(path.Parent(), folder_lock));
    // Looked up again under the folder lock, since another process may have made the bundle after
    // the open failed. The empty slots point at no record, so the unopened source is not read.
    if (!path.Exists()) RETURN_IF_FAILED(PublishBundle(path, header, File(), std::vector<Slot>(size * size)));
  }
}

void TilesTable::Close() {
  index_file_.Close();
  bundle_.Close();
  block_ = {};
}

HRESULT TilesTable::OpenLocked(const FileSystemPath& path, int first_row, int first_column, File::Mode mode) {
  Close();
  if (!TileRange::All().Contains(first_row, first_column)) {
    return Fail(E_INVALIDARG, "No bundle starts at row {}, column {}.", first_row, first_column);
  }
  ScopeExit close([&] { Close(); });
  // Between the open and the lock, a writer may have renamed a new bundle over this one or deleted
  // it. The lock would then be on a file that others no longer find, so the path is opened again.
  do {
    RETURN_IF_FAILED(bundle_.Open(path, mode));
    RETURN_IF_FAILED(bundle_.Lock(mode == File::Mode::kRead ? File::LockKind::kShared : File::LockKind::kExclusive));
  } while (!bundle_.IsStillAtPath());

  RETURN_IF_FAILED(ReadHeader(bundle_, bundle_format::kBundleMagic, header_));
  RETURN_IF_FAILED(bundle_.Size(file_size_));
  // The size check also makes sure that an index inside the bundle lies wholly within the file.
  if (header_.first_row != first_row || header_.first_column != first_column || file_size_ < DataStart(header_)) {
    return FailAsDamaged(bundle_);
  }
  if (header_.version == Version::kIndexBeside) RETURN_IF_FAILED(OpenIndexFile(mode));
  // Both ends are inclusive: a size of 128 from row 256 gives rows 256 to 383.
  block_ = {first_row, first_column, first_row + header_.size - 1, first_column + header_.size - 1};
  close.Dismiss();
  return S_OK;
}

// Tries the index under its final name, then under its staged one, where an interrupted
// `PublishBundle` leaves it. A writer finishes that rename under its exclusive lock; a reader uses
// the file where it is.
HRESULT TilesTable::OpenIndexFile(File::Mode mode) {
  const FileSystemPath path = IndexPath(bundle_.Path());
  if (SUCCEEDED(OpenPairedIndex(path, mode, header_, index_file_))) return S_OK;
  // Taken now because the second attempt can replace the description of the first failure.
  const std::string reason = GetErrorDescription();
  if (FAILED(OpenPairedIndex(Staged(path), mode, header_, index_file_))) {
    return Fail(E_FAIL, "The bundle '{}' has no usable index. {}", bundle_.Path().Text(), reason);
  }
  return mode == File::Mode::kRead ? S_OK : Staged(path).MoveTo(path, FileSystemPath::IfExists::kReplace);
}

bool TilesTable::IsSound(Slot slot) const { return slot.Offset() >= DataStart(header_) && slot.End() <= file_size_; }

// Loads the slots from the first tile to the last in one read, including those of other columns in
// between. Columns 4 to 6 of two rows in a block 128 wide are positions 4 to 134, so 131 slots.
// The range must not be empty and must lie within the block.
HRESULT TilesTable::ReadSlots(const TileRange& range, SlotRun& run) const {
  run.block = block_;
  run.first = run.PositionOf(range.first_row, range.first_column);
  run.slots.resize(run.PositionOf(range.last_row, range.last_column) - run.first + 1);
  const File& index = index_file_.IsOpen() ? index_file_ : bundle_;
  return index.ReadAt(run.FileOffset(), run.slots.data(), run.slots.size() * sizeof(Slot));
}

// Visits the filled slots of the range row by row, and stops at the first failure of `visit`.
// Positions outside the block are passed over without an error.
template <class Visit>
HRESULT TilesTable::ForEachTile(const TileRange& range, Visit visit) const {
  if (!bundle_.IsOpen()) return Fail(E_UNEXPECTED, "No bundle is open.");
  const TileRange wanted = range.Intersection(block_);
  if (wanted.IsEmpty()) return S_OK;
  SlotRun run;
  RETURN_IF_FAILED(ReadSlots(wanted, run));
  for (int row = wanted.first_row; row <= wanted.last_row; ++row) {
    for (int column = wanted.first_column; column <= wanted.last_column; ++column) {
      if (const Slot slot = run.At(row, column); !slot.IsEmpty()) RETURN_IF_FAILED(visit(row, column, slot));
    }
  }
  return S_OK;
}

HRESULT TilesTable::QueryTile(int row, int column, std::string& bytes) const {
  // Cleared first, because empty bytes at the end are what tells that there is no tile.
  bytes.clear();
  RETURN_IF_FAILED(ForEachTile(TileRange::Single(row, column), [&](int, int, Slot slot) {
    return IsSound(slot) ? ReadRecord(bundle_, slot, bytes) : FailAsDamaged(bundle_);
  }));
  return bytes.empty() ? S_FALSE : S_OK;
}

HRESULT TilesTable::QueryTiles(const TileRange& range, std::vector<Tile>& tiles) const {
  return ForEachTile(range, [&](int row, int column, Slot slot) {
    if (!IsSound(slot)) return FailAsDamaged(bundle_);
    return ReadRecord(bundle_, slot, tiles.emplace_back(Tile{row, column}).bytes);
  });
}

HRESULT TilesTable::ListTiles(const TileRange& range, std::vector<TileEntry>& entries) const {
  return ForEachTile(range, [&](int row, int column, Slot slot) {
    if (!IsSound(slot)) return FailAsDamaged(bundle_);
    entries.push_back({row, column, slot.Size()});
    return S_OK;
  });
}

HRESULT TilesTable::GetValidTileCount(TileTotals& totals) const {
  totals = {};
  return ForEachTile(block_, [&](int, int, Slot slot) {
    // Tiles that share a record are each counted in full: two tiles on one record of 300 bytes add
    // 600.
    if (IsSound(slot)) totals += {1, slot.Size()};
    return S_OK;
  });
}

// Nothing that the index points at is ever overwritten: new bytes go to the end, and the index follows once they are on
// the disk.
HRESULT TilesTable::InsertTiles(std::span<const Tile* const> tiles, TileTotals& change) {
  if (!bundle_.IsOpen()) return Fail(E_UNEXPECTED, "No bundle is open.");
  if (tiles.empty()) return S_OK;
  TileRange bounds;
  SlotRun run;
  std::vector<Slot> stored;
  // These two come before the append, so that a tile that does not belong here leaves the file
  // untouched.
  RETURN_IF_FAILED(FindBounds(tiles, block_, bounds));
  RETURN_IF_FAILED(ReadSlots(bounds, run));
  RETURN_IF_FAILED(AppendRecords(tiles, stored));

  TileTotals net;
  bool displaced = false;
  for (size_t i = 0; i < tiles.size(); ++i) {
    // If a tile occurs twice in one call, the later one displaces the earlier, and the net count
    // still rises by one at most.
    const Slot old = std::exchange(run.At(tiles[i]->row, tiles[i]->column), stored[i]);
    displaced |= !old.IsEmpty();
    // The difference of the two flags is 1 for a new tile, 0 for a replaced one and -1 for a
    // deleted one. Replacing 900 bytes with 700 adds 0 tiles and -200 bytes.
    net += {old.IsEmpty() - stored[i].IsEmpty(), stored[i].Size() - old.Size()};
  }
  File& index = index_file_.IsOpen() ? index_file_ : bundle_;
  RETURN_IF_FAILED(index.WriteAt(run.FileOffset(), BytesOf(run.slots.data(), run.slots.size())));
  // Added only once the index is written, so a failed call leaves the caller's totals alone.
  change += net;

  if (displaced) {
    IgnoreFailure(ReclaimSpace());  // The tiles are stored; the space can wait for the next writer.
    Close();
  }
  return S_OK;
}

// Gives one slot per tile, in the order of `tiles`. Empty bytes yield an empty slot, which is how
// a tile is deleted. On failure the file is cut back to its former size.
HRESULT TilesTable::AppendRecords(std::span<const Tile* const> tiles, std::vector<Slot>& slots) {
  ScopeExit give_back_space([&] {
    const PreservedErrorInfo preserved;
    IgnoreFailure(bundle_.Resize(file_size_));
  });
  RecordWriter writer(bundle_, file_size_);
  std::unordered_map<std::string_view, Slot> shared;
  for (const Tile* tile : tiles) {
    Slot own;
    // The first of several equal small tiles writes the record and fills the shared slot; the
    // others find it filled. The keys are views of the caller's bytes, which must stay unchanged
    // during the call.
    Slot& slot = tile->bytes.size() <= kLargestSharedTile ? shared[tile->bytes] : own;
    if (slot.IsEmpty() && !tile->bytes.empty()) RETURN_IF_FAILED(writer.Append(tile->bytes, slot));
    slots.push_back(slot);
  }
  if (writer.End() > file_size_) RETURN_IF_FAILED(writer.Finish());
  file_size_ = writer.End();
  give_back_space.Dismiss();
  return S_OK;
}

HRESULT TilesTable::ReclaimSpace() {
  SlotRun run;
  RETURN_IF_FAILED(ReadSlots(block_, run));
  // A copy, because `PublishBundle` needs the full list with its empty slots in place.
  std::vector<Slot> records = run.slots;
  std::erase_if(records, [](Slot slot) { return slot.IsEmpty(); });
  if (records.empty()) return DeleteFiles();

  // Shared records must count once, or live space would be overstated.
  std::ranges::sort(records, {}, &Slot::Offset);
  records.erase(std::ranges::unique(records, {}, &Slot::Offset).begin(), records.end());
  int64_t live = 0;
  for (const Slot record : records) live += record.End() - record.Offset();
  const int64_t dead = file_size_ - DataStart(header_) - live;
  // With 600,000 dead and 400,000 live bytes the bundle is rewritten; with the figures swapped it
  // stays. So does one with 10,000 live and 50,000 dead bytes, which is below the tolerated
  // 65,536.
  if (dead < live || dead < kToleratedDeadBytes) return S_OK;
  // `bundle_` is still the old file after this, so the caller has to close the table.
  return PublishBundle(bundle_.Path(), header_, bundle_, std::move(run.slots));
}

HRESULT TilesTable::DeleteFiles() {
  File folder_lock;  // Or the index that goes could be that of a bundle made meanwhile.
  RETURN_IF_FAILED(LockFolder(bundle_.Path().Parent(), folder_lock));
  // The bundle goes first: an index without a bundle is not looked at, but a bundle that lacks its
  // index cannot be opened.
  RETURN_IF_FAILED(bundle_.Path().Delete());
  return IndexPath(bundle_.Path()).Delete();
}

}  // namespace zandrel::CacheUtils
