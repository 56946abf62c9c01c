// Release signatures: Ed25519 through OpenSSL's EVP interface, the text
// forms of keys and signature files, and the "published" time they order.
// The launcher only verifies; signing and key generation serve the release
// tool and the tests.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "core/owned.h"
#include "pack/pack.h"
#include "text/text.h"

namespace brisval::pack {
namespace {

// The line break is part of the constant, so matching it checks the whole first line: a header
// ending in "10" does not pass for "1".
constexpr std::string_view signatureHeader = "brisval-release-signature 1\n";
constexpr std::string_view keyLabel = "key ";
constexpr std::string_view signatureLabel = "ed25519 ";
constexpr size_t publicKeyBytes = 32;
constexpr size_t signatureBytes = 64;
constexpr size_t keyIdBytes = 8;

using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using DigestContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Bio = Owned<BIO, BIO_free>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Base64 turns each started group of 3 bytes into 4 characters: 32 bytes give 44. The extra byte
// is for the terminating zero that EVP_EncodeBlock writes, and the resize cuts it off again.
std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(data), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Exactly `size` bytes written in standard base64 with padding. Only the one
// canonical spelling is taken: the text must be what encoding gives back.
Result<std::string> unbase64(std::string_view text, size_t size) {
  const auto refused = makeError("not " + std::to_string(size) + " bytes in base64");
  if (text.size() != 4 * ((size + 2) / 3)) return refused;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(text), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so 44 characters report 33 bytes for a
  // 32-byte key. The count may therefore exceed `size`, and the resize drops the surplus.
  if (n < static_cast<int>(size)) return refused;
  out.resize(size);
  // The decoder tolerates surrounding whitespace and stray bits before the padding. Encoding again
  // and comparing refuses those, as well as a text that really holds 33 bytes where 32 are wanted.
  if (base64(out) != text) return refused;
  return out;
}

// The line after `label` at the start of `text`, and `text` moved past it.
std::optional<std::string_view> takeLine(std::string_view& text, std::string_view label) {
  // On failure `text` is left unmoved. A line without its final line break counts as missing, and
  // the returned view points into the caller's buffer.
  if (!text.starts_with(label)) return std::nullopt;
  auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(label.size(), end - label.size());
  text.remove_prefix(end + 1);
  return value;
}

Error refusal(ErrorKind kind) {
  return makeError(std::string(signatureRefused), kind);
}

Error openSslError(std::string_view what) {
  return makeError(std::string(what) + ": OpenSSL failed");
}

// A PEM private key; an encrypted one is refused instead of asking for a
// passphrase on the terminal.
Result<Key> readPrivateKey(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return openSslError("reading the private key");
  // Returning -1 tells OpenSSL that no passphrase is available, so reading an encrypted key fails
  // at once.
  auto noPassphrase = [](char*, int, int, void*) { return -1; };
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return makeError("not an unencrypted Ed25519 private key in PEM form");
  }
  return key;
}

std::string rawPublicKey(EVP_PKEY* key) {
  std::string raw(publicKeyBytes, '\0');
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1) return {};
  raw.resize(length);
  return raw;
}

// Ed25519 hashes the message itself, so the digest argument must be null and the whole message
// goes in one call. A setup failure gives false, just like a signature that does not match.
bool verifies(std::string_view rawKey, std::string_view message, std::string_view signature) {
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(rawKey), rawKey.size()));
  DigestContext ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

}  // namespace

// The first 8 bytes of the key's SHA-256, written as 16 hex digits. It is computed over the raw 32
// bytes, not over their base64 text.
std::string keyId(std::string_view rawPublicKey) {
  return sha256Hex(rawPublicKey).substr(0, 2 * keyIdBytes);
}

Result<std::string> publicKeyId(std::string_view text) {
  auto raw = decodePublicKey(text);
  if (!raw) return raw.error();
  return keyId(*raw);
}

std::string encodePublicKey(std::string_view raw) {
  return base64(raw);
}

Result<std::string> decodePublicKey(std::string_view text) {
  // One final line break is forgiven, as a key read from a text file often has it; a second one
  // fails the exact length check.
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto raw = unbase64(text, publicKeyBytes);
  if (!raw) return makeError("not an Ed25519 public key (44 characters of base64)");
  return raw;
}

// decodeSignature takes exactly this layout, including the line break at the end, so the two must
// change together.
std::string encodeSignature(const Signature& signature) {
  return std::string(signatureHeader) + std::string(keyLabel) + signature.keyId + "\n" + std::string(signatureLabel) +
         base64(signature.value) + "\n";
}

Result<Signature> decodeSignature(std::string_view text) {
  if (!text.starts_with(signatureHeader)) {
    return makeError("the first line is not \"" + std::string(signatureHeader.substr(0, signatureHeader.size() - 1)) +
                     "\"");
  }
  text.remove_prefix(signatureHeader.size());
  auto id = takeLine(text, keyLabel);
  if (!id || id->size() != 2 * keyIdBytes || !text::isLowerHex(*id)) {
    return makeError("the second line is not \"key\" and a key id of 16 lower-case hex digits");
  }
  auto value = takeLine(text, signatureLabel);
  // A missing third line becomes an error with an empty message, so both it and bad base64 end in
  // the one message below.
  auto raw = value ? unbase64(*value, signatureBytes) : Result<std::string>(makeError(""));
  if (!raw) return makeError("the third line is not \"ed25519\" and a signature of 64 bytes in base64");
  // takeLine has already consumed the last line break, so a well-formed file leaves nothing; even
  // one extra blank line is refused.
  if (!text.empty()) return makeError("there is more after the signature line");
  return Signature{std::string(*id), std::move(*raw)};
}

Status verifyManifest(std::string_view manifest, std::string_view signatureFile,
                      std::span<const std::string_view> publicKeys) {
  if (signatureFile.empty()) return makeError(std::string(signatureMissing), errorkind::signatureMissing);
  // The length is tested before any parsing, so an oversized file costs no decoding.
  if (signatureFile.size() > maxSignatureBytes) return refusal(errorkind::signatureTooLong);
  auto signature = decodeSignature(signatureFile);
  if (!signature) return refusal(errorkind::signatureMalformed);
  for (auto text : publicKeys) {
    auto raw = decodePublicKey(text);
    // The id only selects which of the caller's keys to try. A listed key that does not decode is
    // skipped and does not stop the search.
    if (!raw || keyId(*raw) != signature->keyId) continue;
    if (verifies(*raw, manifest, signature->value)) return {};
    // The first key with the right id decides: after a mismatch no further key is tried. The
    // unknown-key refusal is thus kept for an id that no listed key has.
    return refusal(errorkind::signatureMismatch);
  }
  return refusal(errorkind::signatureUnknownKey);
}

// Fixed width, leading zeros and UTC throughout mean that comparing two valid texts as strings
// also orders them by time.
bool validPublished(std::string_view text) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  // Relies on the loop above having proved both characters to be digits: for
  // "2030-07-15T08:30:00Z", number(5) reads "07" and gives 7.
  auto number = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  int month = number(5), day = number(8), hour = number(11), minute = number(14), second = number(17);
  // Second 60 is allowed for leap seconds.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

std::string publishedNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The result has 20 characters and a terminating zero, which fits the buffer, and it follows the
  // shape validPublished demands.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Result<KeyPair> generateKeyPair() {
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
    return openSslError("making a key pair");
  }
  // Ownership is taken as soon as the key exists, so each later return frees it.
  Key key(made);
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher given the PEM is written unencrypted, the only form readPrivateKey accepts.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return openSslError("writing the private key");
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  KeyPair pair{std::string(data, static_cast<size_t>(length)), encodePublicKey(rawPublicKey(key.get()))};
  // `data` points into the BIO's own memory, not a copy. The wipe must come after the key text is
  // copied into the pair and before the BIO is freed on return.
  OPENSSL_cleanse(data, static_cast<size_t>(length));
  return pair;
}

Result<std::string> publicKeyOf(std::string_view privatePem) {
  auto key = readPrivateKey(privatePem);
  if (!key) return key.error();
  return encodePublicKey(rawPublicKey(key->get()));
}

Result<Signature> sign(std::string_view privatePem, std::string_view message) {
  auto key = readPrivateKey(privatePem);
  if (!key) return key.error();
  DigestContext ctx(EVP_MD_CTX_new());
  std::string value(signatureBytes, '\0');
  // Goes in as the room available and comes back as the length written; an Ed25519 signature takes
  // all 64 bytes.
  size_t length = value.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(value.data()), &length, bytes(message),
                     message.size()) != 1) {
    return openSslError("signing");
  }
  // The id comes from the public half of the signing key, so verifyManifest can find the matching
  // key in its list.
  return Signature{keyId(rawPublicKey(key->get())), std::move(value)};
}

}  // namespace brisval::pack
