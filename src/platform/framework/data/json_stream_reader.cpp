/*
 * Scans JSON from a buffer that is refilled in chunks, and lets a caller step over what it does
 * not need. `Next` and `Peek` share one scanner, and `Peek` holds back a single token that `Next`
 * hands out later. Finding and skipping are loops over `Next` that count nesting depth.
 * `ReadValue` skips a value in the same way while `capture_` collects its bytes, then gives those
 * to `JsonValue::Parse`. One of the two open methods must come first, and movement is only
 * forward.
 */
#include "platform/framework/data/json_stream_reader.h"

#include <utility>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr size_t kChunk = size_t{1} << 16;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

}  // namespace

void JsonStreamReader::Reset() {
  buffer_.clear();
  position_ = 0;
  offset_ = 0;
  at_end_ = false;
  peeked_ = false;
  text_.clear();
}

HRESULT JsonStreamReader::Open(const FileSystemPath& path) {
  Reset();
  RETURN_IF_FAILED(file_.Open(path, File::Mode::kRead));
  from_file_ = true;
  return S_OK;
}

HRESULT JsonStreamReader::OpenText(std::string text) {
  Reset();
  buffer_ = std::move(text);
  from_file_ = false;
  // The whole text is already in the buffer, so `Fill` must not turn to the file.
  at_end_ = true;
  return S_OK;
}

HRESULT JsonStreamReader::Malformed() const {
  return Fail(E_INVALIDARG, "The JSON document is malformed near byte {}.", offset_ + static_cast<int64_t>(position_));
}

HRESULT JsonStreamReader::Fill() {
  if (at_end_ || !from_file_) {
    at_end_ = true;
    return S_FALSE;
  }
  // Moves the offset by the bytes about to be dropped, so that offset plus position still names
  // the same place in the document: 0 + 65536 becomes 65536 + 0.
  offset_ += static_cast<int64_t>(position_);
  buffer_.erase(0, position_);
  position_ = 0;
  const size_t kept = buffer_.size();
  // Grows by a full chunk so the file can write in place, then shrinks to what arrived.
  buffer_.resize(kept + kChunk);
  size_t count = 0;
  RETURN_IF_FAILED(file_.Read(buffer_.data() + kept, kChunk, count));
  buffer_.resize(kept + count);
  if (count == 0) at_end_ = true;
  return count == 0 ? S_FALSE : S_OK;
}

// Returns S_FALSE at the end and leaves `c` alone. S_FALSE is a success code, so callers compare
// with S_OK.
HRESULT JsonStreamReader::PeekChar(char& c) {
  if (position_ >= buffer_.size()) {
    RETURN_IF_FAILED(Fill());
    if (position_ >= buffer_.size()) return S_FALSE;
  }
  c = buffer_[position_];
  return S_OK;
}

HRESULT JsonStreamReader::GetChar(char& c) {
  const HRESULT hr = PeekChar(c);
  // Callers here are in the middle of a token, so the end of the document is an error.
  if (hr != S_OK) return FAILED(hr) ? hr : Malformed();
  ++position_;
  if (capture_) *capture_ += c;
  return S_OK;
}

// Separators count as blanks: the reader follows the nesting, not the commas.
HRESULT JsonStreamReader::SkipBlanks() {
  char c = 0;
  while (PeekChar(c) == S_OK && (IsBlank(c) || c == ',' || c == ':')) {
    ++position_;
    // Separators are captured too; without its commas and colons the collected text would not
    // parse.
    if (capture_) *capture_ += c;
  }
  return S_OK;
}

HRESULT JsonStreamReader::ReadString(std::string& text) {
  text.clear();
  char c = 0;
  RETURN_IF_FAILED(GetChar(c));  // The opening quote.
  // Keeps the quotes and escapes as they stand, so that `JsonValue::Parse` can do all the decoding
  // below.
  std::string raw = "\"";
  while (true) {
    RETURN_IF_FAILED(GetChar(c));
    raw += c;
    if (c == '\\') {
      // The character after a backslash is taken without a look, so an escaped quote does not end
      // the string.
      RETURN_IF_FAILED(GetChar(c));
      raw += c;
    } else if (c == '"') {
      break;
    }
  }
  JsonValue value;
  if (FAILED(JsonValue::Parse(raw, value)) || !value.IsString()) return Malformed();
  text = value.Text();
  return S_OK;
}

HRESULT JsonStreamReader::ReadLiteral(std::string_view literal) {
  // `Scan` has only peeked at the first letter, so it is read and compared here again.
  for (const char expected : literal) {
    char c = 0;
    RETURN_IF_FAILED(GetChar(c));
    if (c != expected) return Malformed();
  }
  return S_OK;
}

HRESULT JsonStreamReader::Scan(Token& token) {
  text_.clear();
  RETURN_IF_FAILED(SkipBlanks());
  char c = 0;
  if (PeekChar(c) != S_OK) {
    token = Token::kEnd;
    return S_OK;
  }
  switch (c) {
    case '{':
    case '}':
    case '[':
    case ']':
      RETURN_IF_FAILED(GetChar(c));
      token = c == '{'   ? Token::kStartObject
              : c == '}' ? Token::kEndObject
              : c == '[' ? Token::kStartArray
                         : Token::kEndArray;
      return S_OK;
    case '"': {
      RETURN_IF_FAILED(ReadString(text_));
      char next = 0;
      // A name and a string look alike until the colon. The blanks before it are consumed, but the
      // colon stays for the next `SkipBlanks`: `"id" : 3` gives a name, then a number.
      while (PeekChar(next) == S_OK && IsBlank(next)) {
        ++position_;
        if (capture_) *capture_ += next;
      }
      token = PeekChar(next) == S_OK && next == ':' ? Token::kName : Token::kString;
      return S_OK;
    }
    case 't':
      token = Token::kTrue;
      return ReadLiteral("true");
    case 'f':
      token = Token::kFalse;
      return ReadLiteral("false");
    case 'n':
      token = Token::kNull;
      return ReadLiteral("null");
    default:
      if (!IsNumberChar(c)) return Malformed();
      // Gathers the run without checking its form; that is left to the parse in `ReadValue`.
      while (PeekChar(c) == S_OK && IsNumberChar(c)) {
        RETURN_IF_FAILED(GetChar(c));
        text_ += c;
      }
      token = Token::kNumber;
      return S_OK;
  }
}

HRESULT JsonStreamReader::Next(Token& token) {
  if (peeked_) {
    peeked_ = false;
    token = peeked_token_;
    text_ = std::move(peeked_text_);
    return S_OK;
  }
  return Scan(token);
}

HRESULT JsonStreamReader::Peek(Token& token) {
  if (!peeked_) {
    RETURN_IF_FAILED(Scan(peeked_token_));
    // `Scan` writes to `text_`, so `Text()` already shows the peeked token after a `Peek`. The
    // copy lets `Next` and `ReadValue` take it later.
    peeked_text_ = text_;
    peeked_ = true;
  }
  token = peeked_token_;
  return S_OK;
}

// In {"a":1,"b":2}, a search for b skips 1 and stops before 2. Members passed on the way are gone
// for later searches.
HRESULT JsonStreamReader::FindMember(std::string_view name) {
  while (true) {
    Token token = Token::kEnd;
    RETURN_IF_FAILED(Next(token));
    if (token == Token::kEndObject) return S_FALSE;
    if (token != Token::kName) return Malformed();
    if (text_ == name) return S_OK;
    RETURN_IF_FAILED(SkipValue());
  }
}

HRESULT JsonStreamReader::SkipValue() {
  Token token = Token::kEnd;
  RETURN_IF_FAILED(Next(token));
  // None of these can begin a value.
  if (token == Token::kEnd || token == Token::kEndObject || token == Token::kEndArray || token == Token::kName) {
    return Malformed();
  }
  // A scalar is complete with its one token. For [1,[2]] the depth goes 1, 2, 1, 0.
  int depth = token == Token::kStartObject || token == Token::kStartArray ? 1 : 0;
  while (depth > 0) {
    RETURN_IF_FAILED(Next(token));
    if (token == Token::kStartObject || token == Token::kStartArray) ++depth;
    if (token == Token::kEndObject || token == Token::kEndArray) --depth;
    if (token == Token::kEnd) return Malformed();
  }
  return S_OK;
}

HRESULT JsonStreamReader::SkipToEndOfObject() {
  // Starts at 1 because the opening bracket is already consumed. Both kinds of bracket count, so
  // `ReadValue` can use this for arrays too.
  int depth = 1;
  while (depth > 0) {
    Token token = Token::kEnd;
    RETURN_IF_FAILED(Next(token));
    if (token == Token::kStartObject || token == Token::kStartArray) ++depth;
    if (token == Token::kEndObject || token == Token::kEndArray) --depth;
    if (token == Token::kEnd) return Malformed();
  }
  return S_OK;
}

HRESULT JsonStreamReader::ReadValue(JsonValue& value) {
  std::string raw;
  // The bytes of a peeked token were consumed before capturing began, so its text is put back from
  // the token.
  if (peeked_) {
    switch (peeked_token_) {
      case Token::kStartObject:
        raw = "{";
        break;
      case Token::kStartArray:
        raw = "[";
        break;
      case Token::kString:
        peeked_ = false;
        // Peeked text is already decoded, so it becomes the value without another parse.
        value = JsonValue(std::move(peeked_text_));
        return S_OK;
      case Token::kNumber:
      case Token::kTrue:
      case Token::kFalse:
      case Token::kNull:
        peeked_ = false;
        raw = peeked_token_ == Token::kNumber  ? peeked_text_
              : peeked_token_ == Token::kTrue  ? "true"
              : peeked_token_ == Token::kFalse ? "false"
                                               : "null";
        return SUCCEEDED(JsonValue::Parse(raw, value)) ? S_OK : Malformed();
      default:
        return Malformed();
    }
    // The rest of the object or array.
    peeked_ = false;
    capture_ = &raw;
    const HRESULT hr = SkipToEndOfObject();
    // Cleared before the error check, since `capture_` points to a local and must not outlast this
    // call.
    capture_ = nullptr;
    RETURN_IF_FAILED(hr);
    return SUCCEEDED(JsonValue::Parse(raw, value)) ? S_OK : Malformed();
  }
  // Must come before capturing: after a name the colon is still unread, and text beginning with it
  // would not parse.
  RETURN_IF_FAILED(SkipBlanks());
  capture_ = &raw;
  const HRESULT hr = SkipValue();
  capture_ = nullptr;
  RETURN_IF_FAILED(hr);
  // Skipping follows only the nesting, so this parse is what refuses a value such as [1 2].
  return SUCCEEDED(JsonValue::Parse(raw, value)) ? S_OK : Malformed();
}

}  // namespace zandrel
