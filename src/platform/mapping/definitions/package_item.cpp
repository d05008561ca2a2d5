#include "platform/mapping/definitions/package_item.h"

#include "platform/com/error_info.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/drawing/thumbnail.h"
#include "platform/tiles/packages/item_info_file.h"

namespace zandrel {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

}  // namespace

HRESULT WritePackageThumbnail(const FileSystemPath& staging_folder, const FileSystemPath& picture) {
  std::string bytes;
  RETURN_IF_FAILED(picture.Read(bytes));
  if (!bytes.starts_with(kPngSignature)) {
    std::string png;
    if (FAILED(PictureAsPng(bytes, png))) {
      return Fail(E_INVALIDARG, "The thumbnail '{}' is neither a PNG nor a JPEG picture.", picture.Text());
    }
    bytes = std::move(png);
  }
  const FileSystemPath target = staging_folder / kThumbnailFile;
  RETURN_IF_FAILED(target.Parent().CreateDirectories());
  RETURN_IF_FAILED(target.Write(bytes));
  ItemInfo item;
  RETURN_IF_FAILED(ReadItemInfoFile(staging_folder / kItemInfoFile, item));
  item.thumbnail = "thumbnail/thumbnail.png";
  return WriteItemInfoFile(staging_folder / kItemInfoFile, item);
}

}  // namespace zandrel
