#include "featureservices/exporters/output/zip_folder.h"

#include "portal/archive/archive_writer.h"

namespace zandrel {
namespace {

HRESULT CollectFilesForZip(const FileSystemPath& folder, std::vector<FileSystemPath>& files) {
  RETURN_IF_FAILED(folder.ListFilesRecursively(files));
  std::erase_if(files, [](const FileSystemPath& file) {
    return file.Text().ends_with(".lock") || file.Text().ends_with("timestamps");
  });
  return S_OK;
}

}  // namespace

HRESULT ZipFolder(const FileSystemPath& folder, const FileSystemPath& archive, ZipRoot root,
                  ZipCompression compression) {
  kelmSevenZip::C7ZipWriter writer;
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(writer.CreateArchive(archive));
  RETURN_IF_FAILED(CollectFilesForZip(folder, files));
  return writer.CompressFiles(files, root == ZipRoot::kFolder ? folder.Parent() : folder,
                              compression == ZipCompression::kNone ? kelmSevenZip::ArchiveFormat::kZipStored
                                                                   : kelmSevenZip::ArchiveFormat::kZipMaximum);
}

}  // namespace zandrel
