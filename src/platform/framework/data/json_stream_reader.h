#pragma once

#include <string>
#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file.h"

namespace zandrel {

// Reads a JSON document from a file token by token, so that a large one is never held whole: a caller walks to the
// parts it wants and reads only those as values. Members of an object may come in any order.
class JsonStreamReader {
 public:
  enum class Token {
    kStartObject,
    kEndObject,
    kStartArray,
    kEndArray,
    kName,
    kString,
    kNumber,
    kTrue,
    kFalse,
    kNull,
    kEnd
  };

  HRESULT Open(const FileSystemPath& path);
  // For tests and small texts.
  HRESULT OpenText(std::string text);

  // The next token, which is then consumed. A name's or a text's value is `Text()`, and so is a number's.
  HRESULT Next(Token& token);
  // The next token, which is left for the next `Next`.
  HRESULT Peek(Token& token);
  const std::string& Text() const { return text_; }

  // Inside an object, just after its "{" or a member's value: walks to the member of that name, skipping the others,
  // and stops before its value. S_FALSE when the object ends first; the reader then stands after its "}".
  HRESULT FindMember(std::string_view name);
  // The next value, whole.
  HRESULT ReadValue(JsonValue& value);
  HRESULT SkipValue();
  // Skips what is left of the object that the reader is in, through its "}".
  HRESULT SkipToEndOfObject();

 private:
  void Reset();
  HRESULT Fill();
  HRESULT GetChar(char& c);
  HRESULT PeekChar(char& c);
  HRESULT SkipBlanks();
  HRESULT ReadString(std::string& text);
  HRESULT ReadLiteral(std::string_view literal);
  HRESULT Scan(Token& token);
  HRESULT Malformed() const;

  File file_;
  bool from_file_ = false;
  std::string buffer_;
  size_t position_ = 0;
  bool at_end_ = false;
  int64_t offset_ = 0;  // Of the buffer's first byte in the document.
  std::string text_;
  bool peeked_ = false;
  Token peeked_token_ = Token::kEnd;
  std::string peeked_text_;
  // While a value is read whole, the bytes of its tokens are kept here.
  std::string* capture_ = nullptr;
};

}  // namespace zandrel
