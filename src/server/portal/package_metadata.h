#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"

namespace zandrel::server {

// What an error answer says of the range table of a package that cannot be read by ranges.
inline constexpr std::string_view kCompressedPackageMessage =
    "The package has compressed entries; it can't be read by ranges.";

// Whether the name of an item's data is that of a package that is read by ranges: ".tpk", ".tpkx", ".vtpk", ".slpk".
bool IsRangePackage(std::string_view item_name);

// Writes into `info_folder` the range table "pkgmetadata.txt" of the package `data`, and the info files that a tile
// package brings ("tilingservice.xml" and "iteminfo.xml" from kelminfo/, and servicedescriptions/). Earlier ones are
// removed first. A package with a compressed entry gets no table: S_FALSE. An archive that cannot be read fails.
//
// A ".tpk" line is `Lnn/<bundle>|<first data byte>|<length>`, one for each file below a cache's "_alllayers". Any
// other package has a line `<entry path>|<offset>|<length>` for each file, whose offset is that of its local header
// plus the length of the header's extra field, so that the stored bytes begin 30 bytes and the name's length later.
HRESULT WritePackageMetadata(const FileSystemPath& data, std::string_view item_name, const FileSystemPath& info_folder);

}  // namespace zandrel::server
