// build: a pack archive from a folder of mods and an overrides tree. File
// lists are sorted and the archive carries fixed times, so the same inputs
// always give the same bytes, whenever and wherever the build runs.
#include <openssl/evp.h>

#include <algorithm>
#include <span>
#include <system_error>

#include "build_config.h"
#include "files/files.h"
#include "http/http.h"
#include "jsonio/jsonio.h"
#include "release.h"
#include "text/text.h"

namespace brisval::release {
namespace {

using jsonio::Json;

std::string sha1Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  return text::lowerHex(std::span(digest, length));
}

// JSON carries only valid UTF-8; anything else would reach the index
// altered and no longer name the file it stands for.
bool validUTF8(std::string_view text) {
  auto back = jsonio::decodeFirstValue(jsonio::quote(text));
  return back && back->is_string() && back->get<std::string>() == text;
}

Error folderError(std::string_view what, const fs::path& dir, const std::error_code& ec) {
  return makeError(std::string(what) + " " + dir.string() + ": " + ec.message());
}

// The *.jar files directly inside `dir`, sorted by the bytes of their names.
Result<std::vector<std::string>> jarNames(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name.ends_with(".jar") && it->is_regular_file(typeError)) names.push_back(std::move(name));
  }
  if (ec) return folderError("mods folder", dir, ec);
  std::sort(names.begin(), names.end());
  return names;
}

// Every regular file below `dir`, as slash-separated paths relative to it,
// sorted by bytes. Empty folders have no entry: the launcher ignores them.
Result<std::vector<std::string>> treeFiles(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().lexically_relative(dir).generic_string());
  }
  if (ec) return folderError("overrides folder", dir, ec);
  std::sort(names.begin(), names.end());
  return names;
}

Result<Json> modEntry(const BuildInput& input, const std::string& name) {
  if (!validUTF8(name)) return makeError("mods folder: the file name " + jsonio::quote(name) + " is not valid UTF-8");
  auto data = files::readFile(input.modsDir / name, files::Links::follow);
  if (!data) return data.error();
  Json file = Json::object();
  file["path"] = "mods/" + name;
  file["hashes"] = Json{{"sha1", sha1Hex(*data)}, {"sha512", pack::sha512Hex(*data)}};
  file["downloads"] = Json::array({input.baseURL + "/mods/" + percentEncode(name)});
  file["fileSize"] = static_cast<std::int64_t>(data->size());
  return file;
}

}  // namespace

std::string percentEncode(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::string> buildPack(const BuildInput& input) {
  if (!http::isHttpsURL(input.baseURL) || input.baseURL.size() <= 8) {
    return makeError("--base-url " + jsonio::quote(input.baseURL) +
                     ": the launcher downloads mods only over https, so the base URL must begin with https://");
  }
  if (!validUTF8(input.version) || !validUTF8(input.name)) return makeError("--version and --name must be valid UTF-8");

  auto jars = jarNames(input.modsDir);
  if (!jars) return jars.error();
  if (jars->empty()) {
    return makeError("mods folder " + input.modsDir.string() +
                     ": no .jar files; the launcher refuses a pack that lists no mods");
  }
  Json modFiles = Json::array();
  for (const auto& name : *jars) {
    auto entry = modEntry(input, name);
    if (!entry) return entry.error();
    modFiles.push_back(std::move(*entry));
  }

  Json index = Json::object();
  index["formatVersion"] = 1;
  index["game"] = "minecraft";
  index["versionId"] = input.version;
  index["name"] = input.name;
  index["files"] = std::move(modFiles);
  index["dependencies"] =
      Json{{"minecraft", std::string(build::minecraftVersion)}, {"neoforge", std::string(build::neoforgeVersion)}};

  std::vector<ZipEntry> entries{{"modrinth.index.json", index.dump(2) + "\n"}};
  if (!input.overridesDir.empty()) {
    auto names = treeFiles(input.overridesDir);
    if (!names) return names.error();
    for (const auto& name : *names) {
      if (!validUTF8(name)) {
        return makeError("overrides folder: the file name " + jsonio::quote(name) + " is not valid UTF-8");
      }
      auto data = files::readFile(input.overridesDir / name, files::Links::follow);
      if (!data) return data.error();
      entries.push_back({"overrides/" + name, std::move(*data)});
    }
  }
  return writeZip(entries);
}

}  // namespace brisval::release
