// The pack's records and rules that need no network or archive: the
// release manifest, the pack index, safe paths and the install record.
#include <algorithm>

#include "build_config.h"
#include "pack/internal.h"
#include "pack/pack.h"
#include "text/text.h"

namespace brisval::pack {

using jsonio::Json;

// Trailing slashes go first, so "/packs/a.zip/" gives "a.zip" and "///" gives "/". An empty path
// gives ".". validRelease depends on this: for a path of slashes alone the result is "/", which
// ordinaryFileName refuses.
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Error wrongType(std::string_view what) {
  return makeError("JSON: " + std::string(what) + " неверного типа", errorkind::json);
}

// A wrong type only sets `failed` and reading goes on, so a caller reads every field first and
// tests the flag once at the end.
void FieldReader::text(std::string_view key, std::string& out) {
  jsonio::readString(object, key, out, failed);
}

void FieldReader::integer(std::string_view key, std::int64_t& out) {
  jsonio::readInt(object, key, out, failed);
}

// An absent key leaves `out` as it was, while an explicit null empties it. Null items become empty
// strings, so positions are kept. An item of another type is dropped and sets `failed`, and the
// rest are still read.
void FieldReader::textList(std::string_view key, std::vector<std::string>& out) {
  const Json* v = jsonio::findKey(object, key);
  if (v == nullptr) return;
  if (!v->is_null() && !v->is_array()) {
    failed = true;
    return;
  }
  // Cleared only after the type check, so a value that is neither list nor null leaves the old
  // contents in place.
  out.clear();
  if (v->is_null()) return;
  for (const auto& item : *v) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else if (item.is_null()) {
      out.emplace_back();
    } else {
      failed = true;
    }
  }
}

// Unlike textList, an object is merged into `out`: keys already there stay unless the JSON names
// them again. Only an explicit null clears the map.
void FieldReader::textMap(std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = jsonio::findKey(object, key);
  if (v == nullptr) return;
  if (v->is_null()) {
    out.clear();
    return;
  }
  if (!v->is_object()) {
    failed = true;
    return;
  }
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it.value().is_string()) {
      out[it.key()] = it.value().get<std::string>();
    } else if (it.value().is_null()) {
      // Indexing alone creates an empty string for a new key and leaves an existing value
      // untouched.
      out[it.key()];
    } else {
      failed = true;
    }
  }
}

namespace {

// The first JSON value of `text` when it is an object or null (null
// decodes to nothing at all).
Result<Json> decodeObject(std::string_view text, std::string_view what) {
  auto value = jsonio::decodeFirstValue(text);
  if (!value) return value.error();
  if (!value->is_object() && !value->is_null()) return wrongType(what);
  return value;
}

// Lexical clean-up of a relative slash-separated path: repeated slashes
// collapsed, "." elements dropped, "name/.." pairs resolved, no trailing
// slash; "." when nothing is left.
std::string cleanRelative(std::string_view name) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  // `<=` gives the empty element after a final slash its own turn: for "a/" the second pass starts
  // at 2, the size, finds nothing to keep and ends the loop. An empty name also takes one pass and
  // ends as ".".
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view element = name.substr(start, end - start);
    if (element == "..") {
      // ".." cancels only a real name before it. One with nothing to cancel is kept, so an escape
      // stays visible at the front: "a/../../b" becomes "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else {
        kept.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    start = end + 1;
  }
  if (kept.empty()) return ".";
  std::string out;
  for (auto element : kept) {
    if (!out.empty()) out += '/';
    out += element;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

Result<Release> decodeRelease(std::string_view text) {
  auto value = decodeObject(text, "манифест сборки");
  if (!value) return value.error();
  Release release;
  FieldReader read{*value};
  read.text("version", release.Version);
  read.text("file", release.File);
  read.integer("size", release.Size);
  read.text("sha256", release.SHA256);
  read.text("server", release.Server);
  read.text("voice", release.Voice);
  // Tested before the optional fields below, which do their own checking: a wrong type in
  // "published", "serial" or "launcher" does not make the whole manifest fail to decode.
  if (read.failed) return wrongType("поле манифеста сборки");
  // Only signed manifests need it, so elsewhere any value is ignored.
  if (const Json* published = jsonio::findKey(*value, "published"); published && published->is_string()) {
    release.Published = published->get<std::string>();
  }
  // The same for "serial"; a signed manifest's judgement refuses any value
  // but a whole number from 1 up.
  if (const Json* serial = jsonio::findKey(*value, "serial"); serial != nullptr) {
    std::int64_t number = 0;
    bool wrongType = false;
    jsonio::readInt(*value, "serial", number, wrongType);
    // -1 records that a serial was present but unusable, such as 0 or a text, and so differs from
    // an absent one, which leaves the field at its default. encodeRelease writes only positive
    // serials.
    release.Serial = !wrongType && number >= 1 ? number : -1;
  }
  if (const Json* launcher = jsonio::findKey(*value, "launcher"); launcher != nullptr && launcher->is_object()) {
    FieldReader about{*launcher};
    about.text("version", release.LauncherVersion);
    about.text("url", release.LauncherURL);
    // Version and address stand or fall together: if either has the wrong type both are emptied,
    // so no half-read pair is left.
    if (about.failed) {
      release.LauncherVersion.clear();
      release.LauncherURL.clear();
    }
  }
  return release;
}

namespace {

// The digest becomes part of the partial file's name: only its own form.
bool lowerHexDigest(std::string_view digest) {
  // A SHA-256 digest is 32 bytes, hence 64 hex digits. Upper case is refused, so one digest has
  // one spelling.
  return digest.size() == 64 && text::isLowerHex(digest);
}

// A name that stays one file inside the cache folder.
bool ordinaryFileName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), [](char c) {
           // Where plain char is signed, bytes from 0x80 up would be negative and count as below
           // 0x20, which would refuse every non-ASCII UTF-8 name.
           auto byte = static_cast<unsigned char>(c);
           return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
         });
}

}  // namespace

// The first broken rule decides the error kind, while the message is the same for all of them. The
// order of the tests therefore shows in the result when several rules are broken.
Status validRelease(const Release& release) {
  auto broken = [](ErrorKind rule) { return Status(makeError(std::string(manifestRefused), rule)); };
  if (release.Version.empty()) return broken(errorkind::releaseNoVersion);
  if (release.Size < 1 || release.Size > maxPackSize) return broken(errorkind::releaseSize);
  if (!lowerHexDigest(release.SHA256)) return broken(errorkind::releaseDigest);
  if (!release.File.starts_with('/')) return broken(errorkind::releasePath);
  // A plain substring test, stricter than looking for ".." elements: "/a..b.zip" is refused too.
  if (release.File.find("..") != std::string::npos) return broken(errorkind::releasePathDots);
  if (!ordinaryFileName(lastElement(release.File))) return broken(errorkind::releaseFileName);
  return {};
}

// Written by hand so that the order of keys and the spacing are fixed. verifyManifest checks a
// signature over exact bytes, so any change of layout here gives a text that an earlier signature
// no longer fits.
std::string encodeRelease(const Release& release) {
  std::string out = "{\n";
  out += "  \"version\": " + jsonio::quote(release.Version) + ",\n";
  out += "  \"file\": " + jsonio::quote(release.File) + ",\n";
  out += "  \"size\": " + std::to_string(release.Size) + ",\n";
  // No comma here: each optional part below brings its own in front, so any subset of them still
  // makes valid JSON.
  out += "  \"sha256\": " + jsonio::quote(release.SHA256);
  if (!release.Server.empty()) out += ",\n  \"server\": " + jsonio::quote(release.Server);
  if (!release.Published.empty()) out += ",\n  \"published\": " + jsonio::quote(release.Published);
  if (release.Serial > 0) out += ",\n  \"serial\": " + std::to_string(release.Serial);
  if (!release.LauncherVersion.empty() || !release.LauncherURL.empty()) {
    out += ",\n  \"launcher\": {\n    \"version\": " + jsonio::quote(release.LauncherVersion) +
           ",\n    \"url\": " + jsonio::quote(release.LauncherURL) + "\n  }";
  }
  if (!release.Voice.empty()) out += ",\n  \"voice\": " + jsonio::quote(release.Voice);
  out += "\n}\n";
  return out;
}

// ---------------------------------------------------------------------------

Status decodePackIndexInto(std::string_view text, PackIndex& index) {
  // Fills the caller's index in place: dependencies are merged, whereas a "files" list replaces
  // the old one. The index may already be partly changed when an error comes back, so its contents
  // mean nothing after a failure.
  auto value = decodeObject(text, "индекс сборки");
  if (!value) return value.error();
  FieldReader read{*value};
  read.textMap("dependencies", index.Dependencies);
  if (const Json* files = jsonio::findKey(*value, "files")) {
    if (files->is_null()) {
      index.Files.clear();
    } else if (!files->is_array()) {
      read.failed = true;
    } else {
      index.Files.clear();
      for (const auto& item : *files) {
        PackFile file;
        // A null entry is accepted and becomes a PackFile with default fields; another non-object
        // is skipped and fails the decoding at the end.
        if (!item.is_object() && !item.is_null()) {
          read.failed = true;
          continue;
        }
        FieldReader fields{item};
        fields.text("path", file.Path);
        fields.textMap("hashes", file.Hashes);
        fields.textList("downloads", file.Downloads);
        fields.integer("fileSize", file.FileSize);
        // Every entry has a reader of its own, so its failure must be carried to the outer one or
        // the final check would miss it.
        read.failed = read.failed || fields.failed;
        index.Files.push_back(std::move(file));
      }
    }
  }
  if (read.failed) return wrongType("поле индекса сборки");
  return {};
}

Status checkCompatible(const PackIndex& index) {
  // A missing dependency reads as empty text and is compared like any other value. The returned
  // view points into `index`, so nothing is copied.
  auto dependency = [&](const std::string& name) -> std::string_view {
    auto it = index.Dependencies.find(name);
    return it == index.Dependencies.end() ? std::string_view() : std::string_view(it->second);
  };
  bool compatible = dependency("minecraft") == build::minecraftVersion &&
                    dependency("neoforge") == build::neoforgeVersion && !index.Files.empty();
  if (!compatible) return makeError("несовместимая сборка");
  return {};
}

Result<fs::path> safePath(const fs::path& root, std::string_view name) {
  // The empty test comes first because front() needs at least one character. Backslashes are
  // refused outright since cleanRelative splits on "/" only, while Windows also separates folders
  // with them.
  bool safe = !name.empty() && name.find('\\') == std::string_view::npos && name.front() != '/';
  if (safe) {
    std::string clean = cleanRelative(name);
    // The name must already be in its clean form: "mods//a.jar" and "mods/x/../a.jar" are refused,
    // not repaired. "." and "../a" equal their own clean forms, so they need the separate tests.
    safe = clean != "." && clean != ".." && !clean.starts_with("../") && clean == name;
  }
  if (!safe) return makeError("unsafe path", errorkind::unsafePath);
  return root / fs::path(name);
}

// safePath runs first, which is what makes the simple prefix test enough: "mods/../a.jar" begins
// with "mods/" but has already been refused.
Result<fs::path> checkModFile(const fs::path& gameDir, const PackFile& file) {
  auto dest = safePath(gameDir, file.Path);
  if (!dest) return dest.error();
  if (!file.Path.starts_with("mods/")) return makeError("неожиданный путь мода", errorkind::unexpectedModPath);
  auto sha512 = file.Hashes.find("sha512");
  // A SHA-512 digest is 64 bytes, so 128 hex digits; only presence and length are tested here. The
  // end() comparison must stay ahead of the read through the iterator.
  if (file.Downloads.empty() || sha512 == file.Hashes.end() || sha512->second.size() != 128) {
    return makeError("нет адреса или хеша мода", errorkind::noModSourceOrHash);
  }
  return dest;
}

// ---------------------------------------------------------------------------

std::string encodeInstallRecord(const InstallRecord& record) {
  std::string out = "{\n  \"version\": " + jsonio::quote(record.Version) + ",\n  \"managed\": ";
  if (record.Managed.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < record.Managed.size(); ++i) {
      out += "    " + jsonio::quote(record.Managed[i]);
      // JSON allows no comma after the last item, so the last one gets only a line break.
      out += i + 1 < record.Managed.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

Result<InstallRecord> decodeInstallRecord(std::string_view text) {
  auto value = decodeObject(text, "installed.json");
  if (!value) return value.error();
  InstallRecord record;
  FieldReader read{*value};
  read.text("version", record.Version);
  read.textList("managed", record.Managed);
  if (read.failed) return wrongType("поле installed.json");
  return record;
}

}  // namespace brisval::pack
