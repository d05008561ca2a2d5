/*
 * Protects secrets with libsodium: encryption for those that must be read back, a slow hash for
 * passwords, and a fast hash and random text for tokens. Encrypted text is the base64 form of a
 * nonce followed by the sealed secret. Its key is read from the user's state folder on each call,
 * so text encrypted earlier is lost if that file is. Each public function starts the library
 * before using it, directly or by loading the key.
 */
#include "platform/framework/settings/secrets.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/settings/environment.h"

namespace zandrel {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kTextForm = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
// What a box holds besides the secret, the nonce and the authentication tag: 24 + 16 = 40 bytes,
// which is also the size of an encrypted empty secret.
constexpr size_t kOverhead = kNonceSize + crypto_secretbox_MACBYTES;

// Argon2id with two passes over 19 MiB, the usual advice for a sign-in that a person waits for.
constexpr unsigned kHashPasses = 2;
constexpr size_t kHashMemory = size_t{19} << 20;

// The static runs sodium_init once, even when several threads arrive together. A failure is
// remembered and throws again on each later call.
void StartSodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) throw std::runtime_error("The cryptography library cannot be started.");
}

const unsigned char* AsBytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string ToText(const Bytes& bytes) {
  // The length counts the null that sodium writes at the end, which `pop_back` then removes.
  std::string text(sodium_base64_encoded_len(bytes.size(), kTextForm), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kTextForm);
  text.pop_back();
  return text;
}

std::optional<Bytes> FromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Decoded bytes are fewer than the characters they come from, so this is room enough. A
  // character outside the alphabet makes the whole text fail, as no characters are ignored.
  Bytes bytes(text.size());
  size_t size = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr, kTextForm)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Holds the user's key and wipes it when it goes. It cannot be copied, so no second copy escapes
// the wipe.
class UserKey {
 public:
  UserKey() = default;
  UserKey(const UserKey&) = delete;
  UserKey& operator=(const UserKey&) = delete;
  ~UserKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

  // Makes the key on first use. The lock lets only one of several processes do so.
  HRESULT Load() {
    StartSodium();
    File file;
    RETURN_IF_FAILED(file.Open(UserStateFolder() / "secret.key", File::Mode::kOpenOrCreate, 0600));
    RETURN_IF_FAILED(file.Lock(File::LockKind::kExclusive));
    int64_t size = 0;
    RETURN_IF_FAILED(file.Size(size));
    // An empty file, new or left by an attempt that wrote nothing, has no key yet.
    if (size > 0) return file.ReadAt(0, bytes_.data(), bytes_.size());
    crypto_secretbox_keygen(bytes_.data());
    RETURN_IF_FAILED(file.Write({reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}));
    // Comes before the key is used, so that no secret is encrypted under a key that has not
    // reached the disk.
    return file.Sync();
  }

  const unsigned char* Data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes_{};
};

}  // namespace

HRESULT Encrypt::FromString(std::string_view secret, std::string& encrypted) {
  UserKey key;
  RETURN_IF_FAILED(key.Load());
  Bytes box(kOverhead + secret.size());
  // A new random nonce for each call, so the same secret gives a different text each time. It need
  // not be secret and is stored in front of the box for decryption.
  randombytes_buf(box.data(), kNonceSize);
  crypto_secretbox_easy(box.data() + kNonceSize, AsBytes(secret), secret.size(), box.data(), key.Data());
  encrypted = ToText(box);
  return S_OK;
}

HRESULT Encrypt::DecryptString(std::string_view encrypted, std::string& secret) {
  UserKey key;
  RETURN_IF_FAILED(key.Load());
  const std::optional<Bytes> box = FromText(encrypted);
  // A shorter box must be turned away here, because the subtraction below would wrap around.
  if (!box || box->size() < kOverhead) return Fail(E_INVALIDARG, "The text is not an encrypted secret.");
  std::string plain(box->size() - kOverhead, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box->data() + kNonceSize,
                                 box->size() - kNonceSize, box->data(), key.Data()) != 0) {
    return Fail(E_INVALIDARG, "The secret cannot be decrypted: it is damaged, or was encrypted for another user.");
  }
  // Set only once the tag has been verified, so a failure leaves the caller's text unchanged.
  secret = std::move(plain);
  return S_OK;
}

// The result carries its own salt and cost settings, so existing hashes can still be verified
// after the constants above change.
HRESULT HashPassword(std::string_view password, std::string& hash) {
  StartSodium();
  std::array<char, crypto_pwhash_STRBYTES> text{};
  if (crypto_pwhash_str(text.data(), std::string(password).c_str(), password.size(), kHashPasses, kHashMemory) != 0) {
    return Fail(E_OUTOFMEMORY, "There is not enough memory to hash the password.");
  }
  hash = text.data();
  return S_OK;
}

bool VerifyPassword(std::string_view password, std::string_view hash) {
  StartSodium();
  std::array<char, crypto_pwhash_STRBYTES> text{};
  // Verification reads a null-terminated string. A hash that leaves no room for the null in the
  // zeroed array cannot be one of ours.
  if (hash.size() >= text.size()) return false;
  hash.copy(text.data(), hash.size());
  return crypto_pwhash_str_verify(text.data(), std::string(password).c_str(), password.size()) == 0;
}

// Without a key or salt the same token gives the same 64 digits each time, so a stored hash can be
// compared directly.
std::string HashToken(std::string_view token) {
  StartSodium();
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), AsBytes(token), token.size(), nullptr, 0);
  std::array<char, 2 * crypto_generichash_BYTES + 1> text{};
  return sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
}

// The text is longer than the count of bytes: 32 bytes give 43 characters.
std::string RandomToken(size_t bytes) {
  StartSodium();
  Bytes random(bytes);
  randombytes_buf(random.data(), random.size());
  return ToText(random);
}

}  // namespace zandrel
