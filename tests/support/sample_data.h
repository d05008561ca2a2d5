#pragma once

#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/envelope.h"
#include "platform/stocktools/raster/raster_parts.h"
#include "platform/tiles/scheme/cache_info.h"

// Small made-up data. Each call writes into `folder`, which it makes, and returns the path; a failure fails the test.
namespace zandrel {

// All of it lies in Web Mercator, from (0, 0) to (kSampleSide, kSampleSide).
inline constexpr double kSampleSide = 40000;
Envelope SampleExtent();

// A cache of PNG32 tiles of 100 pixels over the extent, whose three levels, of scales 1:1,000,000, 1:500,000 and
// 1:250,000, have 2 x 2, 4 x 4 and 7 x 7 tiles. A bundle is `packet_size` tiles wide.
CacheInfo SampleCache(int packet_size);

// "sample.gpkg". Each table has the text field "name".
//   parcels  16 adjoining squares that cover the extent; "zone" is "park" in the western half and "town" in the eastern
//   roads    2 lines through the centre, one from west to east and one from south to north
//   wells    3 points: (5000, 5000), (15000, 35000) and (35000, 25000)
//   owners   2 rows without shapes
FileSystemPath WriteSampleData(const FileSystemPath& folder);

// "sample.msd", with the data above beside it. Its map "Layers" has the layers Wells (0: red dots), Roads (1: black
// lines) and Parcels (2: parks 0x00C800 and towns 0xF0DCB4, outlined in grey), and the table Owners (3).
FileSystemPath WriteSampleMap(const FileSystemPath& folder);

// "sample.tif": `side` by `side` RGB cells over the extent. Its quarters are red (north-west), green (north-east), blue
// (south-west) and yellow.
FileSystemPath WriteSampleRaster(const FileSystemPath& folder, int side = 256);

// The order of part `part` of `parts` of band 2 of that raster: `row_count` rows from `first_row`, into `target`.
RasterPartOrder SampleBandPart(const FileSystemPath& raster, int part, int parts, const FileSystemPath& target,
                               int first_row, int row_count);

}  // namespace zandrel
