// brisval-release keygen, publish --sign, sign and check --root: the key
// files, the signed release read back by the launcher's own fetchRelease
// from real nginx, and for every broken signature the tool's refusal
// quoting the very text the launcher gives.
#include <gtest/gtest.h>

#include "servers.h"
#include "testkit.h"
#include "toolrun.h"

namespace brisval::releasetest {
namespace {

using testkit::readText;
using testkit::writeText;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

class Signing : public ::testing::Test {
 protected:
  Signing() {
    fs::create_directories(root);
    fs::create_directories(dir / "mods");
    writeText(dir / "mods/a.jar", "mod one");
    ToolRun run = runTool({"build", "--mods", (dir / "mods").string(), "--base-url", "https://mc.brisval.test:8443",
                           "--version", "7.1", "-o", pack.string()});
    if (run.status != 0) ADD_FAILURE() << run.err;
  }

  // A new key pair dir/NAME.key and dir/NAME.pub; the public key's line.
  std::string keygen(const std::string& name) {
    ToolRun run = runTool({"keygen", "-o", (dir / (name + ".key")).string()});
    if (run.status != 0) ADD_FAILURE() << run.err;
    return readText(dir / (name + ".pub")).substr(0, 44);
  }

  ToolRun publish(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"publish", pack.string(), "--root", root.string()};
    args.insert(args.end(), more.begin(), more.end());
    return runTool(args);
  }

  ToolRun check(const std::string& publicKey) {
    return runTool({"check", "--root", root.string(), "--public-key", (dir / (publicKey + ".pub")).string()});
  }

  // The manifest as a launcher built with `publicKey` fetches it, keeping
  // what it took in its data folder.
  Result<pack::Release> launcherFetch(const std::string& publicKey) {
    const std::string_view keys[] = {publicKey};
    return pack::fetchRelease(*client, nginx.url(""),
                              pack::ReleaseTrust{keys, dir / "release-published", dir / "release-serial"});
  }

  testkit::TempDir dir;
  const fs::path root = dir / "www";
  const fs::path pack = dir / "brisval-7.1.mrpack";
  testservers::NginxServer nginx{root};
  std::unique_ptr<http::Client> client = launcherClient();
};

TEST_F(Signing, KeygenWritesThePairOnceAndNeverPrintsThePrivateKey) {
  const fs::path key = dir / "release.key";
  ToolRun run = runTool({"keygen", "-o", key.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testkit::fileMode(key) & 0777, 0600u);
  EXPECT_EQ(testkit::fileMode(dir / "release.pub") & 0777, 0644u);

  const std::string privatePem = readText(key);
  const std::string publicLine = readText(dir / "release.pub");
  ASSERT_TRUE(privatePem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << privatePem;
  ASSERT_EQ(publicLine.size(), 45u);
  EXPECT_TRUE(contains(run.out, publicLine.substr(0, 44)));
  EXPECT_TRUE(contains(run.out, "-DBRISVAL_RELEASE_KEYS=" + publicLine.substr(0, 44)));
  std::string body = privatePem.substr(28, privatePem.find("\n-----END") - 28);
  for (const auto& said : {run.out, run.err}) {
    EXPECT_FALSE(contains(said, "PRIVATE")) << said;
    EXPECT_FALSE(contains(said, body.substr(0, 24))) << said;
  }

  // The same files as the openssl command makes for development builds: it
  // reads the key and finds the same public key.
  ToolRun openssl = runProgram(
      {"/bin/sh", "-c", "openssl pkey -in '" + key.string() + "' -pubout -outform DER | tail -c 32 | base64"});
  ASSERT_EQ(openssl.status, 0) << openssl.err;
  EXPECT_EQ(openssl.out, publicLine);

  // Existing key files are never overwritten: neither the pair again nor a
  // new private key beside a public one.
  fs::remove(dir / "other.key");
  writeText(dir / "other.pub", "kept\n");
  for (const auto& target : {key, dir / "other.key"}) {
    SCOPED_TRACE(target.string());
    run = runTool({"keygen", "-o", target.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "already exists")) << run.err;
  }
  EXPECT_EQ(readText(key), privatePem);
  EXPECT_EQ(readText(dir / "release.pub"), publicLine);
  EXPECT_EQ(readText(dir / "other.pub"), "kept\n");
  EXPECT_FALSE(fs::exists(dir / "other.key"));
}

TEST_F(Signing, PublishSignsAndTheLauncherAccepts) {
  const std::string ours = keygen("ours");
  ToolRun run = publish({"--sign", (dir / "ours.key").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "signed with key ")) << run.out;
  EXPECT_EQ(testkit::fileMode(root / "latest.json.sig") & 0444, 0444u);

  auto release = launcherFetch(ours);
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_EQ(release->Version, "7.1");
  EXPECT_TRUE(pack::validPublished(release->Published)) << release->Published;
  run = check("ours");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "the launcher would install this pack")) << run.out;

  // The same release again: the next serial, which the launcher that took
  // the first one takes too.
  ASSERT_EQ(publish({"--sign", (dir / "ours.key").string()}).status, 0);
  EXPECT_EQ(launcherFetch(ours)->Serial, 2);
  const std::string manifest = readText(root / "latest.json");
  const std::string signature = readText(root / "latest.json.sig");

  // Published unsigned, the old signature goes: signed launchers say the
  // release is not signed rather than tampered with. Signing the manifest
  // as it stands (as on another machine) makes it whole again.
  ASSERT_EQ(publish().status, 0);
  EXPECT_FALSE(fs::exists(root / "latest.json.sig"));
  EXPECT_EQ(launcherFetch(ours).error().message, pack::signatureMissing);
  const std::string unsignedManifest = readText(root / "latest.json");
  run = runTool({"sign", (root / "latest.json").string(), "--key", (dir / "ours.key").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readText(root / "latest.json"), unsignedManifest);
  EXPECT_TRUE(launcherFetch(ours).ok());

  // Signing is deterministic (Ed25519): the same manifest, the same
  // signature.
  writeText(root / "latest.json", manifest);
  ASSERT_EQ(runTool({"sign", (root / "latest.json").string(), "--key", (dir / "ours.key").string()}).status, 0);
  EXPECT_EQ(readText(root / "latest.json.sig"), signature);
}

TEST_F(Signing, CheckRefusesWhatTheLauncherRefuses) {
  const std::string ours = keygen("ours");
  keygen("stranger");
  ASSERT_EQ(publish({"--sign", (dir / "ours.key").string()}).status, 0);
  const std::string manifest = readText(root / "latest.json");
  const std::string signature = readText(root / "latest.json.sig");
  ASSERT_EQ(runTool({"sign", (root / "latest.json").string(), "--key", (dir / "stranger.key").string()}).status, 0);
  const std::string strangers = readText(root / "latest.json.sig");
  std::string other = manifest;
  other.replace(other.find("\"7.1\""), 5, "\"7.2\"");
  writeText(dir / "other.json", other);
  ASSERT_EQ(runTool({"sign", (dir / "other.json").string(), "--key", (dir / "ours.key").string()}).status, 0);
  const std::string otherSignature = readText(dir / "other.json.sig");

  struct Case {
    std::string what;
    std::string manifest;
    std::optional<std::string> signature;  // none: no file
    std::string expect;                    // the tool's reason
    std::string launcherSays = std::string(pack::signatureRefused);
  };
  std::string changed = manifest;
  changed[changed.find("7.1")] = '8';
  const std::vector<Case> cases = {
      {"signed by another key", manifest, strangers, "not with the key given"},
      {"one changed byte", changed, signature, "does not match latest.json"},
      {"a signature over another manifest", manifest, otherSignature, "does not match latest.json"},
      {"no signature", manifest, std::nullopt, "missing or empty", std::string(pack::signatureMissing)},
      {"an empty signature", manifest, "", "missing or empty", std::string(pack::signatureMissing)},
      {"a malformed signature", manifest, "brisval-release-signature 1\nkey 12\n", "the second line is not"},
      {"an oversized signature", manifest, signature + std::string(pack::maxSignatureBytes, ' '),
       "the launcher reads at most 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(root / "latest.json", c.manifest);
    fs::remove(root / "latest.json.sig");
    if (c.signature) writeText(root / "latest.json.sig", *c.signature);

    auto release = launcherFetch(ours);
    ASSERT_FALSE(release.ok());
    EXPECT_EQ(release.error().message, c.launcherSays);
    ToolRun run = check("ours");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "«" + c.launcherSays + "»: ")) << run.err;
    EXPECT_TRUE(contains(run.err, c.expect)) << run.err;
    EXPECT_TRUE(contains(run.err, "refused: the launcher would not install this release")) << run.err;
  }

  // Intact again, the release passes; the pack it names must be there.
  writeText(root / "latest.json", manifest);
  writeText(root / "latest.json.sig", signature);
  EXPECT_EQ(check("ours").status, 0);
  writeText(root / "packs/brisval-7.1.mrpack", "not the pack");
  ToolRun run = check("ours");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "«контрольная сумма сборки не совпала»")) << run.err;
}

TEST_F(Signing, CheckWarnsOfATimeAheadAndAMissingSerial) {
  keygen("ours");
  ASSERT_EQ(publish().status, 0);
  pack::Release release = *pack::decodeRelease(readText(root / "latest.json"));

  // As a tool from before serials wrote it, on a machine whose clock ran
  // ahead: still taken, with both said.
  release.Serial = 0;
  release.Published = "2099-06-01T00:00:00Z";
  writeText(root / "latest.json", pack::encodeRelease(release));
  ASSERT_EQ(runTool({"sign", (root / "latest.json").string(), "--key", (dir / "ours.key").string()}).status, 0);
  ToolRun run = check("ours");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string said = run.out + run.err;
  EXPECT_TRUE(contains(said, "\"published\" \"2099-06-01T00:00:00Z\": later than this computer's clock")) << said;
  EXPECT_TRUE(contains(said, "no \"serial\"")) << said;

  // Published again: a serial and the right time, nothing to say.
  ASSERT_EQ(publish({"--sign", (dir / "ours.key").string()}).status, 0);
  run = check("ours");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(contains(run.out + run.err, "later than this computer's clock")) << run.out << run.err;
  EXPECT_FALSE(contains(run.out + run.err, "no \"serial\"")) << run.out << run.err;
}

TEST_F(Signing, RefusesToSignWhatTheLauncherWouldNotTake) {
  keygen("ours");
  ASSERT_EQ(publish().status, 0);
  const std::string manifest = readText(root / "latest.json");
  writeText(dir / "not-a-key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  std::string noTime = manifest.substr(0, manifest.find(",\n  \"published\"")) + "\n}\n";
  std::string broken = manifest;
  broken.replace(broken.find("\"/packs/"), 8, "\"packs/");

  struct Case {
    std::string what;
    std::string manifest;
    fs::path key;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"no published time", noTime, dir / "ours.key", "needs \"published\""},
      {"a broken manifest rule", broken, dir / "ours.key", "«неверный манифест сборки»"},
      {"not JSON", "<html>", dir / "ours.key", "cannot read it"},
      {"longer than the launcher reads", manifest + std::string(pack::maxManifestBytes, ' '), dir / "ours.key",
       "reads at most 16384 bytes"},
      {"a public key given", manifest, dir / "ours.pub", "not an unencrypted Ed25519 private key"},
      {"a key file that is no key", manifest, dir / "not-a-key", "not an unencrypted Ed25519 private key"},
      {"no key file", manifest, dir / "none.key", "none.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(dir / "latest.json", c.manifest);
    ToolRun run = runTool({"sign", (dir / "latest.json").string(), "--key", c.key.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, c.expect)) << run.err;
    EXPECT_FALSE(fs::exists(dir / "latest.json.sig"));
  }

  // publish --sign with a bad key writes nothing at all.
  fs::remove_all(root);
  fs::create_directories(root);
  ToolRun run = publish({"--sign", (dir / "not-a-key").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace brisval::releasetest
