// Fuzzes the release signature file as the update server sends it, through
// the whole check the launcher runs on it: decoding, the key id, the base64
// and the Ed25519 verification of a fixed manifest with a fixed key. A
// decoded file is the one canonical spelling of its signature, and only the
// real signature (fuzz/corpus/signature/good) lets the manifest pass.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pack/pack.h"

using namespace brisval;
using namespace brisval::pack;

namespace {

// latest.json as signed for the seed, and the public key that signed it.
constexpr std::string_view manifest =
    "{\"version\":\"7.1\",\"file\":\"/packs/p.zip\",\"size\":1234,\"sha256\":"
    "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"published\":\"2026-03-01T18:30:00Z\"}\n";
constexpr std::string_view publicKey = "u5JDTKtqy2Jki0EgAnp7S1YO7b8A5jFxZTG+awZMGgk=";
constexpr std::string_view goodFile =
    "brisval-release-signature 1\n"
    "key 2f66b9db1048a679\n"
    "ed25519 PVPmYUEIZsdiii6Eu71zUgvVx5riz/HVgJVpNO3wcGEjZm0K7ZDQLCOPvHxwUP9+KHnd8UqcC5IwkBNWBJt6Bg==\n";

// The build's keys: ours, and beside it a key that is not one.
const std::string_view keys[] = {"not a key", publicKey};

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// The real signature must pass, or the fuzzing never reaches the end of the
// check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  require(verifyManifest(manifest, goodFile, keys).ok());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);

  auto signature = decodeSignature(text);
  if (signature) {
    require(signature->keyId.size() == 16 && signature->value.size() == 64);
    require(encodeSignature(*signature) == text);
  }

  auto verified = verifyManifest(manifest, text, keys);
  if (verified) {
    require(text == goodFile);
    return 0;
  }
  const Error& error = verified.error();
  if (text.empty()) {
    require(error.message == signatureMissing && error.kind == errorkind::signatureMissing);
  } else {
    require(error.message == signatureRefused);
    if (text.size() <= maxSignatureBytes) require(!signature == (error.kind == errorkind::signatureMalformed));
  }
  return 0;
}
