// Signed releases as the launcher fetches them from a real HTTPS server:
// latest.json checked byte for byte against latest.json.sig with the keys
// built in, the newest "published" time kept, and nothing changed for a
// launcher without keys.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "fixture.h"
#include "servers.h"
#include "testkit.h"

namespace brisval::pack {
namespace {

using testservers::Answer;
using testservers::FaultServer;

KeyPair newKeys() {
  auto pair = generateKeyPair();
  if (!pair) throw std::runtime_error(pair.error().message);
  return *pair;
}

std::string manifestAt(const std::string& published, const std::string& version = "7.1", std::int64_t serial = 0) {
  Release release{version, "/packs/p.zip", 1234, std::string(64, 'a'), "", published};
  release.Serial = serial;
  return encodeRelease(release);
}

std::string signatureOf(const KeyPair& keys, std::string_view bytes) {
  auto signature = sign(keys.privatePem, bytes);
  if (!signature) throw std::runtime_error(signature.error().message);
  return encodeSignature(*signature);
}

class Signed : public ::testing::Test {
 protected:
  // Serves the manifest, and the signature unless it is null.
  void serve(const std::string& manifest, const std::optional<std::string>& signature,
             std::vector<Answer> signatureScript = {}) {
    server.serve("/latest.json", manifest);
    server.serve("/latest.json.sig", signature.value_or(""),
                 signature ? std::move(signatureScript) : std::vector<Answer>{Answer::status(404)});
  }
  Result<Release> fetch(std::span<const std::string_view> keys) {
    return fetchRelease(*client, server.url(""), ReleaseTrust{keys, kept, keptSerialFile, clock});
  }
  std::string keptTime() { return fs::exists(kept) ? testkit::readText(kept) : std::string("none"); }
  std::string keptSerial() {
    return fs::exists(keptSerialFile) ? testkit::readText(keptSerialFile) : std::string("none");
  }
  // Serves a release signed at `published`: accepted or refused as a
  // replay, and the time kept after it.
  void expectFetch(const std::string& published, bool accepted, const std::string& keptAfter) {
    std::string manifest = manifestAt(published);
    serve(manifest, signatureOf(ours, manifest));
    auto release = fetch(builtIn);
    if (accepted) {
      EXPECT_TRUE(release.ok()) << release.error().message;
    } else {
      ASSERT_FALSE(release.ok());
      EXPECT_EQ(release.error().message, releaseReplayed);
    }
    EXPECT_EQ(keptTime(), keptAfter);
  }

  FaultServer server;
  std::unique_ptr<http::Client> client = packtest::launcherClient();
  testkit::TempDir dir;
  const fs::path kept = dir / "release-published";
  const fs::path keptSerialFile = dir / "release-serial";
  const KeyPair ours = newKeys();
  const KeyPair stranger = newKeys();
  const std::vector<std::string_view> builtIn{ours.publicKey};
  std::string clock = "2026-12-01T00:00:00Z";  // this computer's time as the launcher reads it
};

TEST_F(Signed, RefusesEverythingButTheExactSignedBytes) {
  const std::string manifest = manifestAt("2026-03-01T18:30:00Z");
  const std::string good = signatureOf(ours, manifest);
  std::string changed = manifest;
  changed[changed.find("7.1")] = '8';
  std::string badBase64 = good;
  badBase64[badBase64.rfind('=') - 10] = '*';
  const std::string longManifest = manifest + std::string(maxManifestBytes, ' ');

  struct Case {
    std::string what;
    std::string manifest;
    std::optional<std::string> signature;  // none: 404
    std::string error;                     // empty: accepted
    std::vector<Answer> signatureScript = {};
  };
  const std::vector<Case> cases = {
      {"a good signature", manifest, good, ""},
      {"the signature of another key", manifest, signatureOf(stranger, manifest), std::string(signatureRefused)},
      {"one changed byte in the manifest", changed, good, std::string(signatureRefused)},
      {"a signature over another manifest", manifest, signatureOf(ours, manifestAt("2026-03-01T18:30:01Z")),
       std::string(signatureRefused)},
      {"no signature file", manifest, std::nullopt, std::string(signatureMissing)},
      {"an empty signature file", manifest, "", std::string(signatureMissing)},
      {"a text that is no signature", manifest, "signed, honestly\n", std::string(signatureRefused)},
      {"a signature line that is not base64", manifest, badBase64, std::string(signatureRefused)},
      {"no final line feed", manifest, good.substr(0, good.size() - 1), std::string(signatureRefused)},
      {"a line more", manifest, good + "note\n", std::string(signatureRefused)},
      {"carriage returns", manifest,
       [&] {
         std::string crlf;
         for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       std::string(signatureRefused)},
      {"an oversized signature file", manifest, good + std::string(maxSignatureBytes, '\n'),
       std::string(signatureRefused)},
      {"a signed manifest longer than the launcher reads", longManifest, signatureOf(ours, longManifest),
       std::string(signatureRefused)},
      {"a signed manifest without a time", manifestAt(""), signatureOf(ours, manifestAt("")),
       "неверный манифест сборки"},
      {"a signed manifest with a time that is no time", manifestAt("2026-13-01T18:30:00Z"),
       signatureOf(ours, manifestAt("2026-13-01T18:30:00Z")), "неверный манифест сборки"},
      {"the signature server failing", manifest, good, "проверка обновлений: HTTP 500", {Answer::status(500)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(kept);
    serve(c.manifest, c.signature, c.signatureScript);
    auto release = fetch(builtIn);
    if (c.error.empty()) {
      ASSERT_TRUE(release.ok()) << release.error().message;
      EXPECT_EQ(release->Version, "7.1");
      EXPECT_EQ(release->Published, "2026-03-01T18:30:00Z");
      EXPECT_EQ(keptTime(), "2026-03-01T18:30:00Z");
    } else {
      ASSERT_FALSE(release.ok());
      EXPECT_EQ(release.error().message, c.error);
      EXPECT_EQ(keptTime(), "none");
    }
  }
}

// The judgement the launcher and the release tool share, without a server:
// each refusal carries the kind the tool explains it by.
TEST(AcceptRelease, TagsEachRefusalWithItsKind) {
  const KeyPair ours = newKeys(), stranger = newKeys();
  const std::vector<std::string_view> keys{ours.publicKey};
  const std::string manifest = manifestAt("2026-03-01T18:30:00Z");
  const std::string good = signatureOf(ours, manifest);
  const std::string longManifest = manifest + std::string(maxManifestBytes, ' ');
  const std::string noTime = manifestAt("");
  const std::string noVersion =
      encodeRelease({"", "/packs/p.zip", 1234, std::string(64, 'a'), "", "2026-03-01T18:30:00Z"});
  struct Case {
    std::string what;
    std::string manifest;
    std::string signature;
    KeptRelease kept;
    ErrorKind kind;  // none: accepted
  };
  // "serial" as an operator might have written it by hand.
  auto withSerial = [&](std::string_view serial) {
    std::string text = manifest;
    text.insert(text.rfind('}'), std::string(",\"serial\": ") + std::string(serial));
    return text;
  };
  const std::string serial7 = manifestAt("2026-03-01T18:30:00Z", "7.1", 7);
  const std::string future7 = manifestAt("2099-01-01T00:00:00Z", "7.1", 7);
  const std::vector<Case> cases = {
      {"a good signature", manifest, good, {}, {}},
      {"a good signature, the same time kept", manifest, good, {0, "2026-03-01T18:30:00Z"}, {}},
      {"a kept time that is no time", manifest, good, {0, "garbage"}, {}},
      {"a newer time kept", manifest, good, {0, "2026-03-01T18:30:01Z"}, errorkind::releaseReplayed},
      // The serial orders; the times no longer matter.
      {"the first serial after a newer time", serial7, signatureOf(ours, serial7), {0, "2099-01-01T00:00:00Z"}, {}},
      {"the same serial kept", serial7, signatureOf(ours, serial7), {7, "2099-01-01T00:00:00Z"}, {}},
      {"a lower serial kept", future7, signatureOf(ours, future7), {6, "2099-01-02T00:00:00Z"}, {}},
      {"a higher serial kept", future7, signatureOf(ours, future7), {8, ""}, errorkind::releaseReplayed},
      {"no serial once one was kept", manifest, good, {1, ""}, errorkind::releaseReplayed},
      {"serial 0", withSerial("0"), signatureOf(ours, withSerial("0")), {}, errorkind::serialInvalid},
      {"a negative serial", withSerial("-3"), signatureOf(ours, withSerial("-3")), {}, errorkind::serialInvalid},
      {"a serial in quotes", withSerial("\"5\""), signatureOf(ours, withSerial("\"5\"")), {}, errorkind::serialInvalid},
      {"a fractional serial", withSerial("1.5"), signatureOf(ours, withSerial("1.5")), {}, errorkind::serialInvalid},
      {"a serial past 64 bits",
       withSerial("18446744073709551615"),
       signatureOf(ours, withSerial("18446744073709551615")),
       {},
       errorkind::serialInvalid},
      {"too long", longManifest, signatureOf(ours, longManifest), {}, errorkind::manifestTooLong},
      {"no signature", manifest, "", {}, errorkind::signatureMissing},
      {"an oversized signature",
       manifest,
       good + std::string(maxSignatureBytes, '\n'),
       {},
       errorkind::signatureTooLong},
      {"a text that is no signature", manifest, "signed, honestly\n", {}, errorkind::signatureMalformed},
      {"another key", manifest, signatureOf(stranger, manifest), {}, errorkind::signatureUnknownKey},
      {"another manifest", manifest, signatureOf(ours, noTime), {}, errorkind::signatureMismatch},
      {"not JSON", "<html>", signatureOf(ours, "<html>"), {}, errorkind::json},
      {"a broken rule", noVersion, signatureOf(ours, noVersion), {}, errorkind::releaseNoVersion},
      {"no time", noTime, signatureOf(ours, noTime), {}, errorkind::publishedInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto release = acceptRelease(c.manifest, c.signature, keys, c.kept);
    if (c.kind == ErrorKind{}) {
      EXPECT_TRUE(release.ok()) << release.error().message;
    } else {
      ASSERT_FALSE(release.ok());
      EXPECT_TRUE(hasKind(release.error(), c.kind)) << release.error().kind.name << ": " << release.error().message;
    }
  }

  // Without keys the first 16 KiB are read as they are: no signature, no
  // time, no serial, no length refused.
  EXPECT_TRUE(acceptRelease(longManifest, "", {}).ok());
  EXPECT_TRUE(acceptRelease(noTime, "", {}, {9, "2099-01-01T00:00:00Z"}).ok());
  EXPECT_TRUE(acceptRelease(withSerial("\"5\""), "", {}).ok());
  EXPECT_TRUE(hasKind(acceptRelease(noVersion, "", {}).error(), errorkind::releaseNoVersion));
}

TEST_F(Signed, RefusesAReleaseOlderThanTheNewestAccepted) {
  struct Step {
    std::string published;
    bool accepted;
    std::string keptAfter;
  };
  const std::vector<Step> steps = {
      {"2026-03-01T18:30:00Z", true, "2026-03-01T18:30:00Z"},  {"2026-03-08T09:00:00Z", true, "2026-03-08T09:00:00Z"},
      {"2026-03-08T09:00:00Z", true, "2026-03-08T09:00:00Z"},   // the same release, fetched again
      {"2026-03-01T18:30:00Z", false, "2026-03-08T09:00:00Z"},  // the old one replayed
      {"2026-03-08T08:59:59Z", false, "2026-03-08T09:00:00Z"}, {"2026-11-30T23:59:59Z", true, "2026-11-30T23:59:59Z"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.published);
    expectFetch(step.published, step.accepted, step.keptAfter);
  }

  // A kept time that is no time (a damaged file) is replaced.
  testkit::writeText(kept, "garbage");
  std::string manifest = manifestAt("2026-01-01T00:00:00Z");
  serve(manifest, signatureOf(ours, manifest));
  EXPECT_TRUE(fetch(builtIn).ok());
  EXPECT_EQ(keptTime(), "2026-01-01T00:00:00Z");
}

TEST_F(Signed, APairCaughtHalfPublishedIsFetchedOnceMore) {
  // Publishing replaces latest.json and then its signature (or a cache
  // holds one of them longer): the launcher may see the new manifest with
  // the old signature, or the other way round.
  const std::string before = manifestAt("2026-03-01T18:30:00Z", "7.0");
  const std::string after = manifestAt("2026-03-08T09:00:00Z", "7.1");
  const std::string signedBefore = signatureOf(ours, before), signedAfter = signatureOf(ours, after);
  struct Case {
    std::string what;
    std::vector<Answer> manifestScript, signatureScript;
    std::string error;  // empty: 7.1 accepted
    size_t requestsEach;
  };
  const std::vector<Case> cases = {
      {"the new manifest with the old signature", {}, {Answer::stale(signedBefore)}, "", 2},
      {"the old manifest with the new signature", {Answer::stale(before)}, {}, "", 2},
      {"a mismatch that stays", {Answer::stale(before), Answer::stale(before)}, {}, std::string(signatureRefused), 2},
      {"a matching pair at once", {}, {}, "", 1},
      {"a signature by a key not built in",
       {},
       {Answer::stale(signatureOf(stranger, after))},
       std::string(signatureRefused),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(kept);
    FaultServer fresh;
    fresh.serve("/latest.json", after, c.manifestScript);
    fresh.serve("/latest.json.sig", signedAfter, c.signatureScript);
    auto release = fetchRelease(*client, fresh.url(""), ReleaseTrust{builtIn, kept, keptSerialFile, clock});
    if (c.error.empty()) {
      ASSERT_TRUE(release.ok()) << release.error().message;
      EXPECT_EQ(release->Version, "7.1");
    } else {
      ASSERT_FALSE(release.ok());
      EXPECT_EQ(release.error().message, c.error);
    }
    for (const std::string path : {"/latest.json", "/latest.json.sig"}) {
      auto seen = fresh.requests(path);
      ASSERT_EQ(seen.size(), c.requestsEach) << path;
      // The second pair is asked past the caches on the way.
      EXPECT_EQ(seen.front().cacheControl, "") << path;
      if (seen.size() == 2) {
        EXPECT_EQ(seen.back().cacheControl, "no-cache") << path;
      }
    }
  }
}

TEST_F(Signed, AClockThatIsWrongNeverLocksThePlayerOut) {
  struct Step {
    std::string what;
    std::string clock;  // the player's computer
    std::string published;
    bool accepted;
    std::string keptAfter;
  };
  const std::vector<Step> steps = {
      // The operator's clock ran ahead: the time kept stops at the player's
      // clock, so the release signed once the clock is right still passes,
      // and the replayed older one still does not.
      {"the operator's clock ahead", "2026-12-01T10:00:00Z", "2099-01-01T00:00:00Z", true, "2026-12-01T10:00:00Z"},
      {"the same release a day later", "2026-12-02T10:00:00Z", "2099-01-01T00:00:00Z", true, "2026-12-02T10:00:00Z"},
      {"the release signed again with the right time", "2026-12-02T11:00:00Z", "2026-12-02T10:30:00Z", true,
       "2026-12-02T10:30:00Z"},
      {"an older release replayed", "2026-12-02T12:00:00Z", "2026-11-20T09:00:00Z", false, "2026-12-02T10:30:00Z"},
      // The player's clock is behind: releases after it still pass, and
      // once the clock is right the order holds again.
      {"the player's clock behind", "2020-01-01T00:00:00Z", "2026-12-03T09:00:00Z", true, "2026-12-02T10:30:00Z"},
      {"a newer release, the clock still behind", "2020-01-01T00:00:00Z", "2026-12-04T09:00:00Z", true,
       "2026-12-02T10:30:00Z"},
      {"the same release, the clock set right", "2026-12-05T00:00:00Z", "2026-12-04T09:00:00Z", true,
       "2026-12-04T09:00:00Z"},
      {"the older one replayed after that", "2026-12-05T00:00:00Z", "2026-12-03T09:00:00Z", false,
       "2026-12-04T09:00:00Z"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    clock = step.clock;
    expectFetch(step.published, step.accepted, step.keptAfter);
  }

  // Read from this computer's clock when none is given.
  fs::remove(kept);
  clock.clear();
  std::string manifest = manifestAt("2099-01-01T00:00:00Z");
  serve(manifest, signatureOf(ours, manifest));
  const std::string before = publishedNow();
  ASSERT_TRUE(fetch(builtIn).ok());
  EXPECT_GE(keptTime(), before);
  EXPECT_LE(keptTime(), publishedNow());
}

TEST_F(Signed, ASerialOrdersReleasesWhateverTheClocksSay) {
  struct Step {
    std::string what;
    std::string clock;  // the player's computer
    std::string published;
    std::int64_t serial;  // 0: none
    bool accepted;
    std::string serialAfter;
  };
  const std::vector<Step> steps = {
      // A player whose clock runs three hours fast takes a release signed by
      // an operator's clock in 2099 and keeps the player's own time. The
      // operator's release with the right time and no serial is older than
      // that time; the same release with a serial passes at once.
      {"a release from a clock in 2099", "2026-12-01T13:00:00Z", "2099-06-01T00:00:00Z", 0, true, "none"},
      {"the corrected release without a serial", "2026-12-01T13:01:00Z", "2026-12-01T10:01:00Z", 0, false, "none"},
      {"the corrected release with a serial", "2026-12-01T13:01:00Z", "2026-12-01T10:01:00Z", 1, true, "1"},
      // From then on only the serial counts: no manifest without one, no
      // lower one, whatever its time; any time with a higher one.
      {"the 2099 release replayed", "2026-12-01T13:02:00Z", "2099-06-01T00:00:00Z", 0, false, "1"},
      {"the next release from a clock behind", "2026-12-01T13:03:00Z", "2020-01-01T00:00:00Z", 2, true, "2"},
      {"the same release fetched again", "2026-12-01T13:04:00Z", "2020-01-01T00:00:00Z", 2, true, "2"},
      {"the release before replayed", "2026-12-01T13:05:00Z", "2026-12-01T10:01:00Z", 1, false, "2"},
      {"a release from a clock ahead", "2026-12-01T13:06:00Z", "2099-06-01T00:00:00Z", 3, true, "3"},
      {"the next one from a clock set right", "2026-12-01T13:07:00Z", "2026-12-01T10:07:00Z", 4, true, "4"},
      {"a player whose clock is years behind", "2001-01-01T00:00:00Z", "2026-12-01T10:08:00Z", 5, true, "5"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    clock = step.clock;
    std::string manifest = manifestAt(step.published, "7.1", step.serial);
    serve(manifest, signatureOf(ours, manifest));
    auto release = fetch(builtIn);
    if (step.accepted) {
      ASSERT_TRUE(release.ok()) << release.error().message;
      EXPECT_EQ(release->Serial, step.serial);
    } else {
      ASSERT_FALSE(release.ok());
      EXPECT_EQ(release.error().message, releaseReplayed);
    }
    EXPECT_EQ(keptSerial(), step.serialAfter);
  }

  // A kept serial that is no number (a damaged file) keeps nothing: the
  // next release with a serial is taken and kept.
  for (const std::string damaged : {"garbage", "-4", "5x", ""}) {
    SCOPED_TRACE(damaged);
    testkit::writeText(keptSerialFile, damaged);
    std::string manifest = manifestAt("2026-12-01T10:09:00Z", "7.1", 2);
    serve(manifest, signatureOf(ours, manifest));
    EXPECT_TRUE(fetch(builtIn).ok());
    EXPECT_EQ(keptSerial(), "2");
  }
}

TEST_F(Signed, EitherBuiltInKeySigns) {
  // Rotation: a launcher release carries the old and the new key, so the
  // manifest may be signed by either while players update.
  const KeyPair next = newKeys();
  const std::string manifest = manifestAt("2026-03-01T18:30:00Z");
  for (const auto& keys : {std::vector<std::string_view>{ours.publicKey, next.publicKey},
                           std::vector<std::string_view>{next.publicKey, ours.publicKey}}) {
    for (const KeyPair* signer : {&ours, &next}) {
      serve(manifest, signatureOf(*signer, manifest));
      auto release = fetch(keys);
      EXPECT_TRUE(release.ok()) << release.error().message;
    }
    serve(manifest, signatureOf(stranger, manifest));
    auto release = fetch(keys);
    ASSERT_FALSE(release.ok());
    EXPECT_EQ(release.error().message, signatureRefused);
  }
  // After the rotation only the new key is built in: the old one's
  // signature is refused.
  const std::vector<std::string_view> onlyNext{next.publicKey};
  serve(manifest, signatureOf(ours, manifest));
  EXPECT_FALSE(fetch(onlyNext).ok());
}

TEST_F(Signed, WithoutKeysNothingChanges) {
  // Neither the signature file nor the time is looked at; "published" of any
  // type is ignored like any other key.
  const std::string manifest =
      R"({"version":"7.1","file":"/packs/p.zip","size":1234,"sha256":")" + std::string(64, 'a') + R"(","published":5})";
  serve(manifest, "garbage");
  testkit::writeText(kept, "2099-01-01T00:00:00Z");
  auto release = fetch({});
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_EQ(release->Published, "");
  EXPECT_TRUE(server.requests("/latest.json.sig").empty());
  EXPECT_EQ(keptTime(), "2099-01-01T00:00:00Z");
}

TEST(SignatureText, RoundTripsAndNamesTheKey) {
  const KeyPair keys = newKeys();
  auto raw = decodePublicKey(keys.publicKey + "\n");
  ASSERT_TRUE(raw.ok()) << raw.error().message;
  EXPECT_EQ(raw->size(), 32u);
  EXPECT_EQ(encodePublicKey(*raw), keys.publicKey);
  EXPECT_EQ(publicKeyOf(keys.privatePem).value(), keys.publicKey);

  auto signature = sign(keys.privatePem, "bytes");
  ASSERT_TRUE(signature.ok());
  EXPECT_EQ(signature->keyId, keyId(*raw));
  std::string text = encodeSignature(*signature);
  EXPECT_TRUE(text.starts_with("brisval-release-signature 1\nkey " + keyId(*raw) + "\ned25519 ")) << text;
  EXPECT_EQ(text.size(), 28u + 21 + 97);
  auto back = decodeSignature(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->value, signature->value);

  for (const char* bad :
       {"", "AAAA", "not base64 at all, not base64 at all, not 44", "=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_FALSE(decodePublicKey(bad).ok()) << bad;
  }
  // Only the one spelling of a key: a last character of "B" would carry a
  // bit past the 32 bytes.
  std::string offCanonical = keys.publicKey;
  offCanonical[42] = 'B';
  EXPECT_FALSE(decodePublicKey(offCanonical).ok()) << offCanonical;
  EXPECT_FALSE(sign("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "x").ok());
}

TEST(PublishedTime, OnlyTheOneForm) {
  for (const char* good : {"2026-03-01T18:30:00Z", "1999-12-31T23:59:60Z", "2026-02-31T00:00:00Z"}) {
    EXPECT_TRUE(validPublished(good)) << good;
  }
  for (const char* bad : {"", "2026-03-01", "2026-03-01T18:30:00", "2026-03-01T18:30:00+00:00", "2026-03-01t18:30:00z",
                          "2026-03-01T18:30:00.5Z", "2026-00-01T18:30:00Z", "2026-03-00T18:30:00Z",
                          "2026-03-01T24:00:00Z", "2026-03-01T18:60:00Z", "２026-03-01T18:30:00Z"}) {
    EXPECT_FALSE(validPublished(bad)) << bad;
  }
}

}  // namespace
}  // namespace brisval::pack
