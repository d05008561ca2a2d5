#include "platform/framework/files/gzip.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel {

HRESULT ReadGzipFile(const FileSystemPath& path, std::string& content) {
  const std::unique_ptr<gzFile_s, decltype(&gzclose)> file(gzopen(path.Native().c_str(), "rbe"), gzclose);
  if (!file) return FailFromErrno("open", path);
  if (gzdirect(file.get())) return Fail(E_FAIL, "'{}' is not a gzip file.", path.Text());

  content.clear();
  std::vector<char> buffer(size_t{1} << 16);
  for (int count; (count = gzread(file.get(), buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;) {
    content.append(buffer.data(), static_cast<size_t>(count));
  }
  int error = Z_OK;
  gzerror(file.get(), &error);
  return error == Z_OK ? S_OK : Fail(E_FAIL, "The gzip file '{}' is damaged or cut off.", path.Text());
}

}  // namespace zandrel
