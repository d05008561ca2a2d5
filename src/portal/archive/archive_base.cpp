/*
 * Finds and loads the codec library for the archive classes. Initialize keeps the loaded codec in
 * `codec_`, so later calls return at once.
 */
#include "portal/archive/archive_base.h"

#include "platform/framework/settings/environment.h"
#include "portal/archive/internal/codec.h"

namespace zandrel::kelmSevenZip {

FileSystemPath LocateArchiveLibrary() {
  if (const std::optional<std::string> setting = GetEnvironmentVariable("ZANDREL_ARCHIVE_CODEC")) return *setting;
  const FileSystemPath folders[] = {ProgramPath().Parent(), "/usr/local/lib/p7zip", "/usr/lib/7zip", "/usr/lib/p7zip"};
  FileSystemPath candidate;
  for (const FileSystemPath& folder : folders) {
    candidate = folder / "7z.so";
    if (candidate.IsFile()) break;
  }
  // When no folder has the file, this is the path in the last folder, and loading it reports the
  // failure.
  return candidate;
}

C7ZipBase::C7ZipBase() = default;

C7ZipBase::~C7ZipBase() = default;

HRESULT C7ZipBase::Initialize() {
  if (codec_) return S_OK;
  auto codec = std::make_unique<Codec>();
  RETURN_IF_FAILED(codec->Load(LocateArchiveLibrary()));
  // Stored after a successful load, so a failed call can be repeated.
  codec_ = std::move(codec);
  return S_OK;
}

}  // namespace zandrel::kelmSevenZip
