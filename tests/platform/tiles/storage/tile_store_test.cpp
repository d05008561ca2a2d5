/*
 * Tests a tile store on real files in a temporary level folder, with several cases run once each
 * for compact, exploded and compact V2 storage. Tiles go in through Write, and what Read, List and
 * the folder itself show afterwards is compared with what was written. Child processes stand for
 * other programs: they write at the same time, get killed or run out of disk space. The Bundle
 * tests go below the interface and alter bundle and index files by hand.
 */
#include "platform/tiles/storage/tile_store.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "platform/tiles/storage/tiles_table.h"
#include "support/child_process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

FileSystemPath Level() { return TestFolder() / "L00"; }
TileStore StoreOf(StorageFormat format) { return {Level(), {format, 4}, "MIXED"}; }

std::vector<Tile> ReadAll(const TileStore& store) {
  std::vector<Tile> tiles;
  EXPECT_OK(store.Read(TileRange::All(), tiles));
  return tiles;
}

// A row of four tiles, large enough that rewriting it soon makes the bundle worth compacting.
std::vector<Tile> Row(int row, char fill) {
  std::vector<Tile> tiles;
  // The lengths run from 20,000 to 20,003 bytes, so a tile that turned up in the wrong column
  // would not compare equal.
  for (int column = 0; column < 4; ++column) tiles.push_back({row, column, std::string(20'000 + column, fill)});
  return tiles;
}

class AnyStorage : public ::testing::TestWithParam<StorageFormat> {
 protected:
  const TileStore store_ = StoreOf(GetParam());
};
INSTANTIATE_TEST_SUITE_P(TileStore, AnyStorage,
                         ::testing::Values(StorageFormat::kCompact, StorageFormat::kExploded,
                                           StorageFormat::kCompactV2),
                         [](const auto& test) { return StorageFormatToString(test.param); });

TEST_P(AnyStorage, StoresReplacesAndDeletesTiles) {
  std::string bytes;
  EXPECT_EQ(store_.Read(0, 0, bytes), S_FALSE);
  std::vector<Tile> tiles{{0, 0, "same"}, {0, 1, "same"}, {3, 4, "\xFF\xD8jpeg"}, {70'000, 204, "far"}};
  TileTotals change;
  ASSERT_OK(store_.Write(tiles, &change));
  EXPECT_EQ(change, (TileTotals{4, 17}));
  EXPECT_THAT(ReadAll(store_), UnorderedElementsAreArray(tiles));

  change = {};
  // Empty bytes delete a tile. Replacing 6 bytes with 3 gives -3, deleting "same" gives -4 and one
  // tile less, and (9, 9) was never there and counts nothing: -1 tile, -7 bytes.
  ASSERT_OK(store_.Write(std::vector<Tile>{{3, 4, "png"}, {0, 0, ""}, {9, 9, ""}}, &change));
  EXPECT_EQ(change, (TileTotals{-1, -7}));
  ASSERT_EQ(store_.Read(3, 4, bytes), S_OK);
  EXPECT_EQ(bytes, "png");
  std::vector<TileEntry> entries;
  ASSERT_OK(store_.List({0, 0, 3, 3}, entries));
  EXPECT_THAT(entries, ElementsAre(TileEntry{0, 1, 4}));
  std::vector<TileRange> blocks;
  ASSERT_OK(store_.ListBlocks(blocks));
  // Columns 1 and 4 fall into different blocks of 4 by 4 tiles, hence three blocks with the far
  // one; exploded storage reports the two near tiles as one.
  EXPECT_EQ(blocks.size(), GetParam() == StorageFormat::kExploded ? 2 : 3);
  EXPECT_TRUE(blocks.back().Contains(70'000, 204));

  ASSERT_OK(store_.Delete(TileRange::All()));
  std::vector<FileSystemPath> left;
  ASSERT_OK(Level().List(left));
  EXPECT_THAT(left, IsEmpty());
  EXPECT_EQ(store_.Write(std::vector<Tile>{{-1, 0, "x"}}), E_INVALIDARG);
}

TEST_P(AnyStorage, ProcessesAndThreadsShareOneBundle) {
  const auto rewrite_row = [&](int row) {
    for (char fill = 'a'; fill <= 'm'; ++fill) {
      std::vector<Tile> seen;
      if (FAILED(store_.Delete({row, 0, row, 3})) || FAILED(store_.Write(Row(row, fill))) ||
          FAILED(store_.Read({row, 0, row, 3}, seen)) || seen != Row(row, fill)) {
        return false;
      }
    }
    return true;
  };
  // The children start before the thread does, because a fork copies only the calling thread and
  // could leave locks held by another one.
  const pid_t children[] = {InChildProcess([&] { return rewrite_row(0); }),
                            InChildProcess([&] { return rewrite_row(1); })};
  std::thread thread([&] { EXPECT_TRUE(rewrite_row(2)); });
  EXPECT_TRUE(rewrite_row(3));
  thread.join();
  for (const pid_t child : children) EXPECT_EQ(ExitStatusOf(child), 0);
  EXPECT_EQ(ReadAll(store_).size(), 16);
}

TEST_P(AnyStorage, AKilledWriterLosesNothing) {
  ASSERT_OK(store_.Write(Row(0, 'k')));
  ASSERT_OK(store_.Write(Row(1, 'a')));
  for (int round = 0; round < 25; ++round) {
    const pid_t child = InChildProcess([&] {
      for (int i = 0; SUCCEEDED(store_.Write(Row(1, static_cast<char>('a' + i % 26)))); ++i) {
      }
      return false;
    });
    usleep(1000 + 700 * round);
    kill(child, SIGKILL);
    ASSERT_EQ(ExitStatusOf(child), SIGKILL);

    const std::vector<Tile> tiles = ReadAll(store_);
    ASSERT_EQ(tiles.size(), 8);
    // The kill may fall between old and new, so a tile of row 1 may have any letter but must be
    // whole: its first byte tells which row to compare it with.
    for (const Tile& tile : tiles) ASSERT_TRUE(tile == Row(tile.row, tile.row == 0 ? 'k' : tile.bytes[0])[tile.column]);
  }
}

TEST_P(AnyStorage, AFullDiskLosesNothing) {
  const std::vector<Tile> before{{0, 0, "first"}, {0, 1, "second"}};
  ASSERT_OK(store_.Write(before));
  const pid_t child = InChildProcess([&] {
    // With the signal ignored, a write past 10,000 bytes fails with an error instead of ending the
    // process; the first tile alone has 20,000.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10'000, 10'000};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 && store_.Write(Row(0, 'x')) == E_DISKFULL;
  });
  EXPECT_EQ(ExitStatusOf(child), 0);
  EXPECT_EQ(ReadAll(store_), before);
}

TEST(Bundle, DoesNotGrowWithRewritesAndKeepsItsVersion) {
  ASSERT_OK(StoreOf(StorageFormat::kCompactV2).Write(Row(0, 'a')));
  const TileStore store = StoreOf(StorageFormat::kCompact);
  for (char fill = 'b'; fill <= 'k'; ++fill) ASSERT_OK(store.Write(Row(0, fill)));
  EXPECT_TRUE(ReadAll(store) == Row(0, 'k'));
  // Eleven rows of 80,006 bytes were written, about 880,000 in all; the limit leaves room for
  // little more than two of them.
  EXPECT_LT((Level() / "R0000C0000.bundle").FileSize(), 170'000);
  EXPECT_FALSE((Level() / "R0000C0000.bundlx").Exists());
}

TEST(Bundle, FindsTheIndexThatAKilledWriterHadNotRenamed) {
  const TileStore store = StoreOf(StorageFormat::kCompact);
  const FileSystemPath index = Level() / "R0000C0000.bundlx";
  ASSERT_OK(store.Write(Row(0, 'a')));
  const std::string stale = ReadTestFile(index);
  ASSERT_OK(store.Write(Row(0, 'b')));
  ASSERT_OK(index.MoveTo(Level() / "R0000C0000.bundlx.new"));
  // The folder is now as a writer leaves it when killed between writing the new index and renaming
  // it: new data in the bundle, an old index under the proper name.
  ASSERT_OK(index.Write(stale));

  EXPECT_TRUE(ReadAll(store) == Row(0, 'b'));
  ASSERT_OK(store.Write(Row(1, 'c')));
  EXPECT_EQ(ReadAll(store).size(), 8);
  EXPECT_FALSE((Level() / "R0000C0000.bundlx.new").Exists());
}

TEST(Bundle, DamageIsAFailureAndNeverATile) {
  const TileStore store = StoreOf(StorageFormat::kCompactV2);
  const FileSystemPath file = Level() / "R0000C0000.bundle";
  ASSERT_OK(store.Write(std::vector<Tile>{{0, 0, "first"}, {0, 1, "second"}}));
  const std::string sound = ReadTestFile(file);
  const auto with_byte = [&](size_t position, char byte) { return std::string(sound).replace(position, 1, 1, byte); };
  const std::pair<const char*, std::string> cases[] = {
      {"no header", ""},
      {"unknown version", with_byte(8, 9)},
      {"huge size", with_byte(15, 0x7F)},
      {"another block", with_byte(16, 4)},
      {"offset inside the index", with_byte(40, 0)},
      {"offset past the end", with_byte(44, 0x7F)},
      {"changed tile", with_byte(sound.size() - 6, '?')},
      {"cut short", sound.substr(0, sound.size() - 1)},
  };
  std::string bytes;
  for (const auto& [name, content] : cases) {
    ASSERT_OK(file.Write(content));
    EXPECT_EQ(store.Read(0, 1, bytes), E_FAIL) << name;
  }

  // The last case is still on disk, cut short by the final byte of "second", so only "first" with
  // its 5 bytes counts. A case added after it would change this result.
  CacheUtils::TilesTable table;
  TileTotals valid;
  ASSERT_OK(table.Open(Level(), 0, 0));
  ASSERT_OK(table.GetValidTileCount(valid));
  EXPECT_EQ(valid, (TileTotals{1, 5}));
  EXPECT_EQ(TileStore(Level(), {StorageFormat::kCompactV2, 8}, "PNG").Read(0, 0, bytes), E_FAIL);
}

}  // namespace
}  // namespace zandrel
