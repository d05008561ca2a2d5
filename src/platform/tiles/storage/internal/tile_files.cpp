/*
 * Stores a level as one file per tile inside row folders. In a mixed cache a tile may be a JPEG or
 * a PNG32 file, and the first of these that has bytes is the one that counts. Reads and listings
 * take no lock and so allow for files that come and go, while WriteRow holds the row folder's lock
 * as it measures, writes and cleans up.
 */
#include "platform/tiles/storage/internal/tile_files.h"

#include <algorithm>
#include <charconv>
#include <ranges>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/internal/folder_lock.h"

namespace zandrel {
namespace {

using CacheUtils::GetTileFile;

// Up to this many names are tried one by one; for more, the folder is read.
constexpr int kMostNamesToProbe = 256;

constexpr std::string_view kJpegSignature = "\xFF\xD8";

// The numbers from `first` to `last` that may have an entry such as "R0000001f" or "C0000001f.png" in a folder.
HRESULT FindCandidates(const FileSystemPath& folder, std::string_view pattern, int first, int last,
                       std::vector<int>& numbers) {
  numbers.clear();
  if (last - first < kMostNamesToProbe) {
    // These numbers may have no entry; ListRows and ListRow drop the ones that turn out missing.
    for (int number = first; number <= last; ++number) numbers.push_back(number);
    return S_OK;
  }
  std::vector<FileSystemPath> entries;
  if (const HRESULT hr = folder.List(entries, pattern); hr != E_FILENOTFOUND) RETURN_IF_FAILED(hr);
  for (const FileSystemPath& entry : entries) {
    const std::string name = entry.FileName();
    // -1 stays when no hexadecimal digits follow the letter, and lies below a range that starts at
    // 0. For "C0000001f.png" parsing stops at the dot and gives 31.
    int number = -1;
    std::from_chars(name.data() + 1, name.data() + name.size(), number, 16);
    if (number >= first && number <= last) numbers.push_back(number);
  }
  std::ranges::sort(numbers);
  // A mixed tile that has both files for a moment would otherwise be listed twice.
  numbers.erase(std::ranges::unique(numbers).begin(), numbers.end());
  return S_OK;
}

}  // namespace

TileFiles::TileFiles(const FileSystemPath& level_folder, const std::string& tile_format)
    : folder_(level_folder),
      formats_(StartsWithNoCase(tile_format, "MIXED") ? std::vector<std::string>{"JPEG", "PNG32"}
                                                      : std::vector{tile_format}) {}

FileSystemPath TileFiles::RowFolder(int row) const { return GetTileFile(folder_, formats_[0], row, 0).Parent(); }

// An empty file counts as no tile, so the next format is tried.
int64_t TileFiles::SizeOf(int row, int column) const {
  for (const std::string& format : formats_) {
    if (const int64_t size = GetTileFile(folder_, format, row, column).FileSize(); size > 0) return size;
  }
  return 0;
}

HRESULT TileFiles::Read(int row, int column, std::string& bytes) const {
  // A mixed tile can change its file between two looks, so the first file is tried once more.
  const size_t attempts = formats_.size() == 1 ? 1 : formats_.size() + 1;
  // The order is JPEG, PNG32, JPEG: a tile that turns from PNG32 into JPEG after the first look
  // may have lost its PNG32 file by the second.
  for (size_t i = 0; i < attempts; ++i) {
    const HRESULT hr = GetTileFile(folder_, formats_[i % formats_.size()], row, column).Read(bytes);
    if (hr == E_FILENOTFOUND) continue;
    RETURN_IF_FAILED(hr);
    if (!bytes.empty()) return S_OK;
  }
  bytes.clear();
  return S_FALSE;
}

HRESULT TileFiles::ListRows(const TileRange& range, std::vector<int>& rows) const {
  RETURN_IF_FAILED(FindCandidates(folder_, "R*", range.first_row, range.last_row, rows));
  std::erase_if(rows, [&](int row) { return !RowFolder(row).IsDirectory(); });
  return S_OK;
}

HRESULT TileFiles::ListRow(int row, const TileRange& range, std::vector<TileEntry>& entries) const {
  std::vector<int> columns;
  RETURN_IF_FAILED(FindCandidates(RowFolder(row), "C*", range.first_column, range.last_column, columns));
  for (const int column : columns) {
    if (const int64_t size = SizeOf(row, column); size > 0) entries.push_back({row, column, size});
  }
  return S_OK;
}

HRESULT TileFiles::WriteRow(std::span<const Tile* const> tiles, TileTotals& change) const {
  const FileSystemPath row_folder = RowFolder(tiles.front()->row);
  const bool only_deletes = std::ranges::all_of(tiles, [](const Tile* tile) { return tile->bytes.empty(); });
  // LockFolder would make the missing folder just to delete from it.
  if (only_deletes && !row_folder.Exists()) return S_OK;

  File lock;
  RETURN_IF_FAILED(LockFolder(row_folder, lock));
  for (const Tile* tile : tiles) {
    const int64_t old_size = SizeOf(tile->row, tile->column);
    RETURN_IF_FAILED(Write(*tile));
    // The count changes by 1 for a new tile, 0 for a replacement and -1 for a deletion (0 - 1);
    // deleting a missing tile gives 1 - 1 = 0. Going from 500 to 700 bytes adds 200.
    change += {(old_size == 0) - tile->bytes.empty(), std::ssize(tile->bytes) - old_size};
  }
  if (tiles.back()->bytes.empty()) IgnoreFailure(row_folder.Delete());  // It stays when it holds other tiles.
  return S_OK;
}

HRESULT TileFiles::Write(const Tile& tile) const {
  const std::string* kept = nullptr;
  if (!tile.bytes.empty()) {
    // With a single format, front and back are the same string. The new file is written before the
    // other one goes, so a failed write returns before anything is deleted.
    kept = tile.bytes.starts_with(kJpegSignature) ? &formats_.front() : &formats_.back();
    RETURN_IF_FAILED(GetTileFile(folder_, *kept, tile.row, tile.column).Write(tile.bytes));
  }
  // The file that counts goes last, so that it never uncovers a stale one.
  for (const std::string& format : formats_ | std::views::reverse) {
    if (&format != kept) RETURN_IF_FAILED(GetTileFile(folder_, format, tile.row, tile.column).Delete());
  }
  return S_OK;
}

}  // namespace zandrel
