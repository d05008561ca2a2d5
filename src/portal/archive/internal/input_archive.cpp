/*
 * Opens an archive through the codec and copies the description of its items into a list, so that
 * later steps need not ask the codec for them. Opening goes through a file stream and a callback
 * that share one FirstFailure, and an archive that is cut short is refused even if the codec
 * accepts it. Item names are then brought to forward slashes and, for Zip, to proper UTF-8.
 * PathBelow finds the relative path of a file below a folder, or nothing if it lies elsewhere.
 */
#include "portal/archive/internal/input_archive.h"

#include <sys/stat.h>

#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "portal/archive/internal/streams.h"
#include "portal/wide_text.h"

namespace zandrel::kelmSevenZip {
namespace {

using Type = PROPVARIANT::Type;

// Bytes after the end do not make the archive incomplete, so this flag alone is tolerated: 0x40
// passes, 0x41 does not.
constexpr uint32_t kDataAfterEndFlag = 1 << 6;

class CArchiveOpenCallback final : public ComObject<IArchiveOpenCallback, ICryptoGetTextPassword> {
 public:
  explicit CArchiveOpenCallback(std::shared_ptr<FirstFailure> failure) : failure_(std::move(failure)) {}

  HRESULT CryptoGetTextPassword(wchar_t** /*password*/) override {
    return failure_->Guard([] { return Fail(E_ABORT, "It is protected by a password."); });
  }

 private:
  std::shared_ptr<FirstFailure> failure_;
};

// The codec opens a Zip archive whose end is missing with the items that it can still find, and only raises a flag.
bool IsWhole(IInArchive& handler) {
  PROPVARIANT flags;
  // A handler that cannot answer counts as an archive that is not whole, while an answer without a
  // number means that no flag is raised.
  if (handler.GetArchiveProperty(PropertyId::kErrorFlags, &flags) != S_OK) return false;
  return flags.type != Type::kUInt32 || (flags.uint32 & ~kDataAfterEndFlag) == 0;
}

// Many programs write Zip names in UTF-8 without saying so, and the codec then takes each byte for a character.
std::string RereadAsUtf8(const std::string& name) {
  std::string bytes;
  for (const wchar_t character : ToWide(name)) {
    // A character above 0xFF cannot stand for a single byte, so the name was decoded properly and
    // is kept.
    if (character > 0xFF) return name;
    bytes += static_cast<char>(character);
  }
  // The bytes are taken only if they survive the way to wide text and back. The two characters
  // U+00C3 U+00BC become the bytes C3 BC, which are the one letter U+00FC.
  return FromWide(ToWide(bytes)) == bytes ? bytes : name;
}

HRESULT ReadEntry(const Codec& codec, IInArchive& handler, uint32_t index, ArchiveEntry& entry) {
  PROPVARIANT path, is_directory, attributes, modified, size;
  // Runs on each way out, including the early failure, and gives text back to the codec's
  // allocator. Values that were never filled are still empty.
  const ScopeExit clear([&] {
    for (PROPVARIANT* value : {&path, &is_directory, &attributes, &modified, &size}) codec.Clear(*value);
  });
  const auto read = [&](PropertyId id, Type type, PROPVARIANT& value) {
    // A missing property is acceptable, but one of an unexpected type is not, since the wrong
    // field of the union would be read.
    return handler.GetProperty(index, id, &value) == S_OK && (value.type == type || value.type == Type::kEmpty);
  };
  if (!read(PropertyId::kPath, Type::kText, path) || !read(PropertyId::kIsDirectory, Type::kBoolean, is_directory) ||
      !read(PropertyId::kAttributes, Type::kUInt32, attributes) ||
      !read(PropertyId::kModificationTime, Type::kFileTime, modified)) {
    return Fail(E_FAIL, "The description of item {} of the archive cannot be read.", index);
  }
  if (const std::optional<std::string> text = AsText(path)) entry.path = ReplaceAll(*text, "\\", "/");
  // Some items are marked as folders by their name alone: 'a\b\' has become 'a/b/' by now and
  // counts as one.
  entry.is_directory =
      (is_directory.type == Type::kBoolean && is_directory.boolean != 0) || (entry.path && entry.path->ends_with('/'));
  entry.attributes = attributes.type == Type::kUInt32 ? attributes.uint32 : 0;
  // The upper half is a file mode only if the flag says so: 0xA1FF8000 holds the mode 0xA1FF,
  // octal 120777, which is a link.
  entry.is_link = (entry.attributes & kUnixModeAttribute && S_ISLNK(entry.attributes >> 16)) ||
                  (entry.attributes & kReparsePointAttribute);
  entry.modified = AsTime(modified);
  // The size is optional: if the codec does not give it, the item is still accepted.
  if (handler.GetProperty(index, PropertyId::kSize, &size) == S_OK) {
    entry.size = size.type == Type::kUInt64 ? size.uint64 : size.type == Type::kUInt32 ? size.uint32 : 0;
  }
  return S_OK;
}

}  // namespace

HRESULT OpenInputArchive(const Codec& codec, const GUID& format, const FileSystemPath& path, InputArchive& archive) {
  RETURN_IF_FAILED(codec.CreateHandler(format, archive.handler));
  const auto failure = std::make_shared<FirstFailure>();
  const auto stream = MakeComObject<CInFileStream>(failure);
  const auto callback = MakeComObject<CArchiveOpenCallback>(failure);
  HRESULT hr = failure->Guard([&] { return stream->Open(path); });
  if (hr == S_OK) hr = archive.handler->Open(stream.Get(), nullptr, callback.Get());
  uint32_t count = 0;
  // The order matters: the handler is questioned only after it has opened the archive.
  if (hr != S_OK || !IsWhole(*archive.handler) || archive.handler->GetNumberOfItems(&count) != S_OK) {
    // Keep does not overwrite, so a file that could not be opened or a password stays the reported
    // reason. For an archive that opened but is not whole, this text is what makes Outcome fail.
    failure->Keep("It is damaged, cut off, or of another format.");
  }
  RETURN_IF_FAILED(failure->Outcome(hr, "open the archive", path));

  archive.entries.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    ArchiveEntry& entry = archive.entries[i];
    RETURN_IF_FAILED(ReadEntry(codec, *archive.handler, i, entry));
    if (format == kZipHandler && entry.path) entry.path = RereadAsUtf8(*entry.path);
  }
  return S_OK;
}

std::wstring ComparableName(std::string_view name) { return ToUpperWide(ToWide(ReplaceAll(name, "\\", "/"))); }

std::optional<std::string> PathBelow(const FileSystemPath& path, const FileSystemPath& folder) {
  // Resolving both paths costs as much as writing a small item, and plain names need none of it.
  if (const std::string prefix = folder.Text() + '/'; !folder.IsEmpty() && path.Text().starts_with(prefix)) {
    std::string relative = path.Text().substr(prefix.size());
    // A part that starts with a dot might be '..', so such names, even harmless ones like
    // '.config', take the slower way below. For the folder '/out', the path '/out/a/b.txt' gives
    // 'a/b.txt' right here.
    if (!relative.starts_with('.') && !Contains(relative, "/.") && !Contains(relative, "\\")) return relative;
  }
  if (!path.IsWithin(folder)) return std::nullopt;
  // Both paths are absolute here, so cutting off the folder's length leaves the rest with its
  // leading slash, which is trimmed.
  return Trim(path.Absolute().Text().substr(folder.Absolute().Text().size()), "/");
}

}  // namespace zandrel::kelmSevenZip
