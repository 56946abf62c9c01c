// SHA-256 for the pack, SHA-512 for the mods, both through OpenSSL's EVP
// interface and compared as lower-case hexadecimal text.
#include <openssl/evp.h>

#include <memory>
#include <span>

#include "core/owned.h"
#include "files/files.h"
#include "pack/internal.h"
#include "pack/pack.h"
#include "platform/memory.h"
#include "text/text.h"

namespace brisval::pack {

struct Digest::Context {
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx;
  const EVP_MD* md = nullptr;
};

Digest::Digest(Algorithm algorithm) : ctx_(std::make_unique<Context>()) {
  // Set before reset(), which hands it to OpenSSL.
  ctx_->md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha512();
  ctx_->ctx.reset(EVP_MD_CTX_new());
  reset();
}

Digest::~Digest() = default;

void Digest::reset() {
  EVP_DigestInit_ex(ctx_->ctx.get(), ctx_->md, nullptr);
}

void Digest::update(std::string_view data) {
  EVP_DigestUpdate(ctx_->ctx.get(), data.data(), data.size());
}

std::string Digest::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length becomes 32 for SHA-256 or 64 for SHA-512, so the text has 64 or 128 characters.
  EVP_DigestFinal_ex(ctx_->ctx.get(), digest, &length);
  std::string out = text::lowerHex(std::span(digest, length));
  // A finalised context takes no more data until it is initialised again.
  reset();
  return out;
}

std::string sha256Hex(std::string_view data) {
  Digest digest(Digest::Algorithm::sha256);
  digest.update(data);
  return digest.hex();
}

std::string sha512Hex(std::string_view data) {
  Digest digest(Digest::Algorithm::sha512);
  digest.update(data);
  return digest.hex();
}

Result<std::string> fileSha512Hex(const fs::path& path) {
  auto opened = files::openRegular(path);
  if (!opened) return opened.error();
  files::Fd fd = std::move(*opened);
  // Mods are read once from start to end on every game start: tell the
  // kernel so it reads ahead generously.
  platform::adviseSequentialRead(fd.get());
  Digest digest(Digest::Algorithm::sha512);
  std::unique_ptr<char[]> buffer(new char[readChunk]);
  auto read = files::readAll(
      fd.get(), std::span<char>(buffer.get(), readChunk), [&](std::string_view piece) { digest.update(piece); }, path);
  if (!read) return read.error();
  return digest.hex();
}

// A file that cannot be read gives false, just like a mismatch; `expected` must be lower-case, as
// the comparison is exact.
bool verifyFile(const fs::path& path, std::string_view expected) {
  auto actual = fileSha512Hex(path);
  return actual.ok() && *actual == expected;
}

}  // namespace brisval::pack
