// keygen, sign and the signature half of check: key files on the operator's
// machine, latest.json.sig beside latest.json, and the launcher's own
// verification with the rule behind every refusal spelled out.
#include <openssl/crypto.h>

#include <system_error>

#include "files/files.h"
#include "release.h"

namespace brisval::release {
namespace {

// The public key and the signature are published; the private key is not.
constexpr mode_t publicFile = 0644;

// The marks set the launcher's own wording apart from the explanation added around it.
std::string launcherSays(std::string_view text) {
  return "«" + std::string(text) + "»";
}

}  // namespace

// Only the last extension is replaced: "a.b.key" gives "a.b.pub", and a name without an extension,
// such as "release", gains one.
fs::path publicKeyPath(const fs::path& privateKey) {
  fs::path out = privateKey;
  out.replace_extension(".pub");
  return out;
}

// Appends to the file name itself, with no path separator and without dropping the extension, so
// "latest.json" becomes "latest.json.sig".
fs::path signaturePath(const fs::path& manifest) {
  fs::path out = manifest;
  out += pack::signatureSuffix;
  return out;
}

Result<std::string> writeKeyPair(const fs::path& privateKey) {
  const fs::path publicKey = publicKeyPath(privateKey);
  // Both names are checked before a key is made, so a leftover public key also stops the run. An
  // error while looking counts as not existing here and is left for the file creation below to
  // meet.
  for (const auto& path : {privateKey, publicKey}) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
      return makeError(path.string() + " already exists; a key file is never overwritten (a lost private key "
                                       "cannot be made again)");
    }
  }
  auto pair = pack::generateKeyPair();
  if (!pair) return pair.error();
  auto created = files::createExclusive(privateKey, pair->privatePem);
  // Wiped before the result is looked at, so the failure returns below do not leave this copy of
  // the private key in memory.
  OPENSSL_cleanse(pair->privatePem.data(), pair->privatePem.size());
  if (!created) return created.error();
  // The creation succeeded as a call but found a file: one that appeared after the check above. It
  // is kept, and the new pair is dropped.
  if (!*created) return makeError(privateKey.string() + " already exists");
  // The line feed is only in the file; the returned key has none, and readPublicKey takes it off
  // again.
  RETURN_IF_ERROR(files::replaceFile(publicKey, pair->publicKey + "\n", publicFile));
  return pair->publicKey;
}

Result<PrivateKey> readPrivateKey(const fs::path& path) {
  auto pem = files::readFile(path, files::Links::follow);
  if (!pem) return pem.error();
  // The bytes move into a PrivateKey at once, so its destructor wipes them on the error returns
  // below as well. The id starts empty and is filled in once the public key has been derived.
  PrivateKey key(std::move(*pem), {});
  auto publicKey = pack::publicKeyOf(key.pem);
  if (!publicKey) return makeError(path.string() + ": " + publicKey.error().message);
  auto id = pack::publicKeyId(*publicKey);
  if (!id) return makeError(path.string() + ": " + id.error().message);
  key.id = std::move(*id);
  key.publicKey = std::move(*publicKey);
  return key;
}

// Only the PEM text is secret; the id and the public key need no wiping. This also runs for an
// object that was moved from, where it clears whatever the move left behind.
PrivateKey::~PrivateKey() {
  OPENSSL_cleanse(pem.data(), pem.size());
}

Result<std::string> readPublicKey(const fs::path& path) {
  auto text = files::readFile(path, files::Links::follow);
  if (!text) return text.error();
  if (auto raw = pack::decodePublicKey(*text); !raw) return makeError(path.string() + ": " + raw.error().message);
  // Takes off one line feed at most, so the result compares equal to the key that writeKeyPair
  // returned.
  return text->ends_with('\n') ? text->substr(0, text->size() - 1) : *text;
}

// The signature covers the manifest byte for byte, so the text passed here must be exactly what is
// served; even a change of spacing breaks it.
Result<std::string> signatureFile(std::string_view manifest, const PrivateKey& key) {
  auto signature = pack::sign(key.pem, manifest);
  if (!signature) return signature.error();
  return pack::encodeSignature(*signature);
}

Status writeSignatureFile(const fs::path& manifest, std::string_view text) {
  return files::replaceFile(signaturePath(manifest), text, publicFile);
}

namespace {

// The rule behind a refusal of pack::acceptRelease, for the operator.
std::string refusalRule(const Error& error, std::string_view manifest, std::string_view signatureFile,
                        std::string_view publicKey) {
  // The tests below go by the kind of the error, not its text, so the launcher's wording can
  // change without breaking them.
  const std::string says = launcherSays(error.message);
  if (hasKind(error, errorkind::manifestTooLong)) {
    return std::to_string(manifest.size()) + " bytes: the launcher reads at most " +
           std::to_string(pack::maxManifestBytes) + " bytes of latest.json, so it cannot check a signature over more";
  }
  if (hasKind(error, errorkind::json)) return "the launcher cannot read it: " + says;
  if (hasKind(error, errorkind::publishedInvalid)) {
    return says + ": a signed manifest needs \"published\", the UTC time in the form 2026-03-01T18:30:00Z (publish "
                  "writes it)";
  }
  if (hasKind(error, errorkind::serialInvalid)) {
    return says + ": \"serial\" must be a whole number from 1 up (publish writes it)";
  }
  if (hasKind(error, errorkind::signatureMissing)) return says + ": latest.json.sig is missing or empty";
  if (hasKind(error, errorkind::signatureTooLong)) {
    return says + ": latest.json.sig has " + std::to_string(signatureFile.size()) +
           " bytes; the launcher reads at most " + std::to_string(pack::maxSignatureBytes);
  }
  // Decoded a second time because the error does not carry what the operator needs: the reason a
  // malformed file was rejected, or the id of the key that signed. The two branches below also ask
  // whether this decoding worked, so they use its error or its value only when there is one.
  auto signature = pack::decodeSignature(signatureFile);
  if (hasKind(error, errorkind::signatureMalformed) && !signature) {
    return says + ": latest.json.sig is not a signature file: " + signature.error().message;
  }
  if (hasKind(error, errorkind::signatureUnknownKey) && signature) {
    // The given key may itself be unreadable, in which case no id can be compared and that is
    // reported instead.
    auto given = pack::publicKeyId(publicKey);
    if (!given) return says + ": the key given is no public key: " + given.error().message;
    return says + ": signed with the key " + signature->keyId + ", not with the key given (" + *given + ")";
  }
  if (hasKind(error, errorkind::signatureMismatch)) {
    return says +
           ": the signature does not match latest.json: the manifest changed after it was signed, or the signature "
           "belongs to another manifest";
  }
  // The rules of validRelease, which publish explains one by one.
  return says + ": it breaks a manifest rule";
}

}  // namespace

Result<pack::Release> judgeManifest(std::string_view manifest, std::string_view signatureFile,
                                    std::string_view publicKey) {
  const std::string_view keys[] = {publicKey};
  // An empty key must become an empty list, not a list holding one empty key: the span then has
  // length 0 and stands for a launcher built without keys.
  auto release = pack::acceptRelease(manifest, signatureFile, std::span(keys).first(publicKey.empty() ? 0 : 1));
  if (release) return release;
  // Without a key only the launcher's text is quoted, since the explanations in refusalRule speak
  // of a signed manifest and a given key.
  if (publicKey.empty()) return makeError("the launcher refuses it: " + launcherSays(release.error().message));
  return makeError(refusalRule(release.error(), manifest, signatureFile, publicKey));
}

}  // namespace brisval::release
