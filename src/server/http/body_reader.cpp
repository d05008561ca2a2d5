/*
 * Sorts the bytes of a body into memory or onto the disk as they arrive. `BeginPart` sets the
 * target, an open file or the text behind `text_`, and `Append` fills whichever is current. Both
 * count before they store, so a piece that breaks the memory limit is not kept. `Finish` must
 * follow the last piece, since it decodes the form as a whole.
 */
#include "server/http/body_reader.h"

#include <algorithm>
#include <charconv>

#include "platform/com/error_info.h"
#include "platform/framework/text/url.h"

namespace zandrel::server {
namespace {

constexpr size_t kLargeBodyBytes = 1 << 20;

// Pluses go first: "a%2Bb+c" becomes "a+b c", while the other order would turn the encoded plus
// into a space too.
std::string DecodeFormText(std::string_view text) { return PercentDecode(ReplaceAll(text, "+", " ")); }

HRESULT RefuseAsTooLong() {
  return Fail(kTooLarge, "The parameters of the request are longer than {} MiB.", kMaxParameterBytes >> 20);
}

}  // namespace

HRESULT CheckDeclaredLength(bool multipart, std::string_view length) {
  size_t bytes = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
  // More than `size_t` can hold is still a length, and one that only a multipart body may have.
  if (error == std::errc::result_out_of_range) return multipart ? S_OK : RefuseAsTooLong();
  if (error != std::errc() || end != length.data() + length.size()) {
    return Fail(E_INVALIDARG, "The length of the body is not a number.");
  }
  return !multipart && bytes > kMaxParameterBytes ? RefuseAsTooLong() : S_OK;
}

HRESULT BodyReader::BeginPart(const std::string& name, const std::string& file_name) {
  file_.Close();
  RETURN_IF_FAILED(Count(name.size() + file_name.size(), /*in_memory=*/true));
  if (file_name.empty()) {
    text_ = &(request_.parameters[name] = "");
    return S_OK;
  }
  if (!FileSystemPath::IsPlainName(file_name)) return Fail(E_INVALIDARG, "A file's name must not be a path.");
  file_name_ = file_name;
  if (folder_.Path().IsEmpty()) RETURN_IF_FAILED(RefuseToKeepFile(folder_.Create(spool_)));
  // Numbered on the disk, so two files of the same name do not collide.
  const FileSystemPath path = folder_.Path() / std::to_string(++file_count_);
  request_.files[name] = {file_name, path};
  return RefuseToKeepFile(file_.Open(path, File::Mode::kCreateNew));
}

HRESULT BodyReader::Append(std::string_view bytes) {
  RETURN_IF_FAILED(Count(bytes.size(), /*in_memory=*/!file_.IsOpen()));
  if (file_.IsOpen()) return RefuseToKeepFile(file_.Write(bytes));
  text_->append(bytes);
  return S_OK;
}

// The cause names where the server keeps the files of requests, which is no business of the sender's.
HRESULT BodyReader::RefuseToKeepFile(HRESULT hr) const {
  if (SUCCEEDED(hr)) return hr;
  ClearErrorInfo();
  if (hr == E_DISKFULL) return Fail(hr, "The server has no room for the file '{}': its disk is full.", file_name_);
  return Fail(hr, "The server cannot keep the file '{}' that the request sends.", file_name_);
}

HRESULT BodyReader::Count(size_t bytes, bool in_memory) {
  if (in_memory) bytes_in_memory_ += bytes;
  if (bytes_in_memory_ > kMaxParameterBytes) return RefuseAsTooLong();
  total_bytes_ += bytes;
  if (total_bytes_ <= kLargeBodyBytes || !admit_) return S_OK;
  // The piece being counted is not in the form yet, and the last field may be cut short: `Finish`
  // decodes the form again from its start and overwrites it. `admit_` is emptied as it is called,
  // so later pieces do not ask again.
  ParseForm();
  return std::exchange(admit_, nullptr)();
}

void BodyReader::Finish() {
  ParseForm();
  form_ = {};  // Its parameters are decoded now, so it would only double what the request holds.
}

void BodyReader::ParseForm() {
  for (std::string_view rest = form_; !rest.empty();) {
    const std::string_view field = rest.substr(0, rest.find('&'));
    // The last field has no '&' after it, so the step is capped at what is left.
    rest.remove_prefix(std::min(field.size() + 1, rest.size()));
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    request_.parameters[DecodeFormText(field.substr(0, equals))] = DecodeFormText(field.substr(equals + 1));
  }
}

}  // namespace zandrel::server
