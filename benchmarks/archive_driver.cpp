// Writes or reads a 7z archive as the library does, or zips a folder as an export does, for scripts/bench to time.
//
//   archive-driver write|read|zip ARCHIVE FOLDER
#include <cstdio>

#include "platform/com/error_info.h"
#include "portal/archive/archive_reader.h"
#include "portal/archive/archive_writer.h"

namespace zandrel {
namespace {

// The folder is listed before the archive is created, so a new archive placed inside that same
// folder is not among its own inputs. The format defaults to 7z; the zip command passes its own.
HRESULT Write(const FileSystemPath& archive, const FileSystemPath& folder,
              kelmSevenZip::ArchiveFormat format = kelmSevenZip::ArchiveFormat::k7z) {
  std::vector<FileSystemPath> files;
  kelmSevenZip::C7ZipWriter writer;
  RETURN_IF_FAILED(folder.ListFilesRecursively(files));
  RETURN_IF_FAILED(writer.CreateArchive(archive));
  return writer.CompressFiles(files, folder, format);
}

HRESULT Read(const FileSystemPath& archive, const FileSystemPath& folder) {
  kelmSevenZip::C7ZipReader reader;
  RETURN_IF_FAILED(reader.OpenArchive(archive));
  return reader.ExtractAll(folder);
}

// The arguments come without the program's name. The command word must match exactly, case
// included, and exactly two paths must follow it; anything else gets the usage text as an
// E_INVALIDARG failure.
HRESULT Run(const std::vector<std::string_view>& arguments) {
  if (arguments.size() == 3 && arguments[0] == "write") return Write(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == "read") return Read(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == "zip") {
    return Write(arguments[1], arguments[2], kelmSevenZip::ArchiveFormat::kZipMaximum);
  }
  return Fail(E_INVALIDARG, "Usage: archive-driver write|read|zip ARCHIVE FOLDER");
}

}  // namespace
}  // namespace zandrel

int main(int argc, char** argv) {
  // The two pointers are taken as a range, so each argument after the program's name becomes one
  // view into argv.
  const auto hr = zandrel::Run({argv + 1, argv + argc});
  if (SUCCEEDED(hr)) return 0;
  fmt::print(stderr, "{}\n", zandrel::DescribeFailure(hr));
  return 1;
}
