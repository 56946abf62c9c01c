// The one judgement of a fetched latest.json: its length, its signature,
// the manifest rules and its place after the releases accepted before, each
// refusal tagged with its kind. The launcher applies it to what it fetched,
// the release tool to the files it checks and signs.
#include "pack/pack.h"

namespace brisval::pack {

Result<Release> acceptRelease(std::string_view manifest, std::string_view signatureFile,
                              std::span<const std::string_view> keys, const KeptRelease& kept) {
  const bool signedOnly = !keys.empty();
  if (signedOnly) {
    // A manifest longer than the launcher reads cannot be checked whole.
    if (manifest.size() > maxManifestBytes) return makeError(std::string(signatureRefused), errorkind::manifestTooLong);
    RETURN_IF_ERROR(verifyManifest(manifest, signatureFile, keys));
  }
  auto release = decodeRelease(manifest.substr(0, maxManifestBytes));
  if (!release) return release.error();
  RETURN_IF_ERROR(validRelease(*release));
  if (!signedOnly) return release;
  if (!validPublished(release->Published)) return makeError(std::string(manifestRefused), errorkind::publishedInvalid);
  if (release->Serial < 0) return makeError(std::string(manifestRefused), errorkind::serialInvalid);
  // The serial orders releases whatever the clocks of the operator and the
  // player say. Times order only the manifests published before serials,
  // all of which are older than any manifest with one.
  const bool older =
      kept.serial > 0 ? release->Serial < kept.serial
                      : release->Serial == 0 && validPublished(kept.published) && release->Published < kept.published;
  if (older) return makeError(std::string(releaseReplayed), errorkind::releaseReplayed);
  return release;
}

}  // namespace brisval::pack
