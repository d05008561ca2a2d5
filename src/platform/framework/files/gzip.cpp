/*
 * Packs and unpacks gzip data with zlib, in files and in memory. A file is read through zlib's own
 * gz calls, while data in memory are inflated in rounds, each of which fills a fixed window whose
 * used part is appended to the result. Writing deflates all of the content in memory and then
 * hands it to the path in one write. A reader that fails midway leaves in `content` what it had
 * unpacked by then, so the result counts only with S_OK.
 */
#include "platform/framework/files/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel {

HRESULT ReadGzipFile(const FileSystemPath& path, std::string& content) {
  const std::unique_ptr<gzFile_s, decltype(&gzclose)> file(gzopen(path.Native().c_str(), "rbe"), gzclose);
  if (!file) return FailFromErrno("open", path);
  // zlib passes a file without a gzip header through as plain bytes and reports no error, so this
  // is asked before the first gzread.
  if (gzdirect(file.get())) return Fail(E_FAIL, "'{}' is not a gzip file.", path.Text());

  content.clear();
  std::vector<char> buffer(size_t{1} << 16);
  for (int count; (count = gzread(file.get(), buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;) {
    content.append(buffer.data(), static_cast<size_t>(count));
  }
  // The loop ends on 0 and on -1 alike, and a file cut off inside its data can end with 0, so only
  // gzerror tells a whole file from a damaged one.
  int error = Z_OK;
  gzerror(file.get(), &error);
  return error == Z_OK ? S_OK : Fail(E_FAIL, "The gzip file '{}' is damaged or cut off.", path.Text());
}

HRESULT GunzipText(std::string_view compressed, std::string& content) {
  z_stream stream{};
  // 16 added to the window bits admits a gzip header only; zlib data fail here, unlike in
  // InflateThroughWindow.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Fail(E_OUTOFMEMORY, "No memory to decompress gzip data.");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  content.clear();
  std::vector<char> buffer(size_t{1} << 16);
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    content.append(buffer.data(), buffer.size() - stream.avail_out);
    // With input left, another round gets a fresh buffer. With none left the data ended too early:
    // the loop stops and the call fails.
    if (status == Z_BUF_ERROR && stream.avail_in > 0) status = Z_OK;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? S_OK : Fail(E_FAIL, "The gzip data are damaged or cut off.");
}

HRESULT InflateThroughWindow(std::string_view compressed, unsigned char* window, size_t window_size,
                             std::string& content) {
  if (window == nullptr || window_size == 0) return E_INVALIDARG;
  z_stream stream{};
  // 15 window bits, and 32 more so that a gzip or a zlib header is recognised.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return Fail(E_FAIL, "No memory to decompress gzip data.");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  content.clear();
  int status = Z_OK;
  for (;;) {
    const uInt input_before = stream.avail_in;
    stream.next_out = window;
    stream.avail_out = static_cast<uInt>(std::min<size_t>(window_size, UINT32_MAX));
    const uInt window_space = stream.avail_out;
    // Z_FINISH asks for all the rest at once and gives Z_BUF_ERROR when the window is too small
    // for it. 100 KiB through a window of 64 KiB take one round that fills it and ends so, then
    // one of 36 KiB that ends with Z_STREAM_END.
    status = inflate(&stream, Z_FINISH);
    const size_t produced = window_space - stream.avail_out;
    content.append(reinterpret_cast<const char*>(window), produced);
    if (status == Z_STREAM_END) break;
    // With a full window there is more to come; a round that neither read nor wrote anything would never end.
    const bool progress = produced > 0 || stream.avail_in != input_before;
    if ((status != Z_OK && status != Z_BUF_ERROR) || !progress || (status == Z_BUF_ERROR && stream.avail_out != 0)) {
      inflateEnd(&stream);
      return Fail(E_FAIL, "The gzip data are damaged or cut off.");
    }
  }
  inflateEnd(&stream);
  return S_OK;
}

HRESULT WriteGzipFile(const FileSystemPath& path, std::string_view content) {
  z_stream stream{};
  // 15 bits of window, and 16 for a gzip header and trailer around the deflated data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(E_OUTOFMEMORY, "Cannot compress '{}'.", path.Text());
  }
  std::string compressed;
  std::vector<char> window(size_t{1} << 16);
  int status = Z_OK;
  for (std::string_view rest = content; status == Z_OK;) {
    if (stream.avail_in == 0) {  // zlib takes at most 4 GB at a time.
      const size_t piece = std::min<size_t>(rest.size(), std::numeric_limits<uInt>::max());
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      stream.avail_in = static_cast<uInt>(piece);
      rest.remove_prefix(piece);
    }
    stream.next_out = reinterpret_cast<Bytef*>(window.data());
    stream.avail_out = static_cast<uInt>(window.size());
    // Z_FINISH starts once the last piece is handed over and is repeated, with an emptied window,
    // until Z_STREAM_END. Empty content starts with it and still makes a valid gzip stream.
    status = deflate(&stream, rest.empty() ? Z_FINISH : Z_NO_FLUSH);
    compressed.append(window.data(), window.size() - stream.avail_out);
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return Fail(E_FAIL, "Cannot compress '{}'.", path.Text());
  // Written beside it and then renamed, so that a file under the name is whole even when this process dies.
  return path.Write(compressed);
}

}  // namespace zandrel
