#pragma once

#include <functional>

#include "platform/framework/files/file.h"
#include "platform/framework/files/temp_folder.h"
#include "server/http/request.h"

namespace zandrel::server {

// What the parameters of one request may take in memory, together. Files of a multipart body go to the disk.
inline constexpr size_t kMaxParameterBytes = size_t{32} << 20;

// Refuses, before it is read, a body that would be held in memory whole and is declared longer than the parameters may
// be. A multipart body is judged as it comes, since its files may be of any length.
HRESULT CheckDeclaredLength(bool multipart, std::string_view length);

// Takes a form or multipart body into a request, piece by piece. The files last as long as this object.
class BodyReader {
 public:
  // `admit` is asked once, when the body turns out to be a large one, and sees the parameters that came before.
  BodyReader(FileSystemPath spool, Request& request, std::function<HRESULT()> admit)
      : spool_(std::move(spool)), request_(request), admit_(std::move(admit)) {}

  // A part without a file name is a parameter. Bytes before any part are a form.
  HRESULT BeginPart(const std::string& name, const std::string& file_name);
  HRESULT Append(std::string_view bytes);
  void Finish();

 private:
  HRESULT Count(size_t bytes, bool in_memory);
  void ParseForm();
  HRESULT RefuseToKeepFile(HRESULT hr) const;

  const FileSystemPath spool_;
  Request& request_;
  std::function<HRESULT()> admit_;
  std::string form_;
  std::string* text_ = &form_;
  size_t total_bytes_ = 0;
  size_t bytes_in_memory_ = 0;
  TempFolder folder_;
  File file_;
  int file_count_ = 0;
  std::string file_name_;  // Of the file that is being read, as the sender named it.
};

}  // namespace zandrel::server
