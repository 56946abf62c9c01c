// brisval-release keygen and sign: the release signing key pair, and a
// manifest signed with it.
#include <iostream>

#include "command_line.h"
#include "files/files.h"

namespace brisval::release {

// Release signing is handled by two commands: one creates a key pair and shows its public half,
// the other uses the private half to put a separate signature file beside an existing manifest.
// Each body takes parsed arguments, stops at the first step that fails with a printed error, and
// returns the exit status. They share no state in memory; the private key file written by the
// first is what the second reads through --key.
std::string keygenHelp() {
  return "Usage: brisval-release keygen -o FILE.key\n"
         "\n"
         "Makes an Ed25519 key pair for signing releases: the private key in FILE.key\n"
         "(PKCS#8 PEM, mode 0600, never printed) and the public key in FILE.pub (one line\n"
         "of base64, mode 0644). Prints the public key and its key id. Existing files are\n"
         "never overwritten. Keep the private key off the update server; build the\n"
         "launcher with -DBRISVAL_RELEASE_KEYS=<the line of FILE.pub>.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE    where to write the private key\n";
}

// A stray positional argument is a usage error (2), while a failing key step gives 1. The command
// table requires --output, so a run without it ends during parsing.
int runKeygen(const Args& args) {
  if (!args.positional.empty()) {
    printError("keygen", "give the private key file with -o");
    return exitUsage;
  }
  fs::path privateKey = args.value("--output");
  auto publicKey = writeKeyPair(privateKey);
  if (!publicKey) {
    printError("keygen", publicKey.error().message);
    return exitRefused;
  }
  // The id is worked out from the key just returned, before anything goes to standard output, so a
  // failure here prints no partial summary.
  auto id = pack::publicKeyId(*publicKey);
  if (!id) {
    printError("keygen", id.error().message);
    return exitRefused;
  }
  // The private key appears only as a path; the public key is printed whole because the launcher
  // build needs its text.
  std::cout << "private key: " << privateKey.string() << " (keep it off the update server)\n"
            << "public key:  " << publicKeyPath(privateKey).string() << "\n"
            << "key id:      " << *id << "\n"
            << "build the launcher with -DBRISVAL_RELEASE_KEYS=" << *publicKey << "\n";
  return 0;
}

std::string signHelp() {
  return "Usage: brisval-release sign LATEST.json --key KEY\n"
         "\n"
         "Signs the exact bytes of a manifest written by \"publish\" and writes the\n"
         "signature beside it (LATEST.json.sig, mode 0644). The manifest must pass the\n"
         "launcher's rules and carry its \"published\" time; it is not changed. For\n"
         "signing on a machine other than the update server: copy latest.json there,\n"
         "sign, and put latest.json.sig back beside it.\n"
         "\n"
         "Options:\n"
         "  --key KEY    the private key file (from keygen)\n";
}

// The signature is made in memory, judged together with the manifest and written last, so a
// refusal before the write leaves an earlier signature file as it was.
int runSign(const Args& args) {
  if (args.positional.size() != 1) {
    printError("sign", "give exactly one manifest (latest.json)");
    return exitUsage;
  }
  const fs::path manifestPath = args.positional[0];
  auto key = readPrivateKey(args.value("--key"));
  if (!key) {
    printError("sign", key.error().message);
    return exitRefused;
  }
  auto manifest = files::readFile(manifestPath, files::Links::follow);
  if (!manifest) {
    printError("sign", manifest.error().message);
    return exitRefused;
  }
  // The bytes are signed as read, without parsing or re-encoding, because even one changed space
  // would make the signature fail.
  auto signature = signatureFile(*manifest, *key);
  if (!signature) {
    printError("sign", signature.error().message);
    return exitRefused;
  }
  // Signed only what a launcher trusting this key would take with it.
  if (auto judged = judgeManifest(*manifest, *signature, key->publicKey); !judged) {
    printError("sign", manifestPath.string() + ": " + judged.error().message + "; not signed");
    return exitRefused;
  }
  if (auto st = writeSignatureFile(manifestPath, *signature); !st) {
    printError("sign", st.error().message);
    return exitRefused;
  }
  std::cout << "signed with key " << key->id << ": " << signaturePath(manifestPath).string() << "\n";
  return 0;
}

}  // namespace brisval::release
