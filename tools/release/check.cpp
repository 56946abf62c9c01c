// check: a pack judged by the launcher's own functions, with the rule
// behind every refusal spelled out for the operator, and the optional
// download of every mod the way the launcher fetches it.
#include <stdlib.h>
#include <unistd.h>  // mkdtemp on macOS (POSIX puts it in <stdlib.h>)

#include <algorithm>
#include <ostream>
#include <system_error>

#include "build_config.h"
#include "core/datafolder.h"
#include "files/files.h"
#include "http/http.h"
#include "jsonio/jsonio.h"
#include "release.h"
#include "text/text.h"

namespace brisval::release {
namespace {

// checkModFile and safePath only join names onto the game folder; any
// folder does for judging them.
constexpr const char* judgedGameDir = "game";

std::string quote(std::string_view text) {
  return jsonio::quote(text);
}

// The launcher's own text, as a player would see it after "Ошибка: ".
std::string launcherSays(std::string_view text) {
  return "«" + std::string(text) + "»";
}

// The position counts from zero and stays in the text beside the path, so two entries with the
// same path can still be told apart: files[0] "mods/a.jar" and files[3] "mods/a.jar".
std::string fileWhere(size_t i, const pack::PackFile& file) {
  return "files[" + std::to_string(i) + "] " + quote(file.Path);
}

// The separator goes in front of a part once there is text before it: "a" and "b" with "; " give
// "a; b", one part stands alone, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

constexpr std::string_view unsafePathRule =
    "the launcher admits only clean relative paths that stay inside the game folder: no leading \"/\", no "
    "backslash, no empty, \".\" or \"..\" elements";

// The rule behind each refusal of checkModFile.
std::string modFileRule(const Error& error) {
  if (hasKind(error, errorkind::unsafePath)) return std::string(unsafePathRule);
  if (hasKind(error, errorkind::unexpectedModPath)) return "every index file must go under \"mods/\"";
  if (hasKind(error, errorkind::noModSourceOrHash)) {
    return "every index file needs at least one download URL and a \"sha512\" of exactly 128 characters";
  }
  // A refusal of another kind has no rule text here; checkFiles then prints the launcher's message
  // without a colon after it.
  return {};
}

// Why checkCompatible refused the index, part by part.
std::string incompatibility(const pack::PackIndex& index) {
  // The verdict is checkCompatible's; this only collects reasons. Each dependency is compared as
  // exact text, and the reasons add up, so a pack with a wrong version and no files gets both in
  // one finding.
  std::vector<std::string> why;
  using Wanted = std::pair<std::string, std::string_view>;
  for (const auto& [key, wanted] :
       {Wanted{"minecraft", build::minecraftVersion}, Wanted{"neoforge", build::neoforgeVersion}}) {
    auto it = index.Dependencies.find(key);
    if (it == index.Dependencies.end()) {
      why.push_back("no \"" + key + "\" dependency (the launcher needs " + quote(wanted) + ")");
    } else if (it->second != wanted) {
      why.push_back("\"" + key + "\" is " + quote(it->second) + ", the launcher needs " + quote(wanted));
    }
  }
  if (index.Files.empty()) why.emplace_back("the index lists no files");
  return join(why, "; ");
}

// The rules an index file must pass beyond the format: a source the launcher
// will use, and a digest and size it can ever match.
bool checkSourcesAndDigest(const std::string& where, const pack::PackFile& file, Findings& findings) {
  // A failed test clears this flag without returning, so one run shows the operator each problem
  // of the entry.
  bool passed = true;
  auto sources = pack::modSources(file.Downloads);
  // One https source is enough. none_of is also true for an empty list, so an entry whose sources
  // all dropped out fails here too.
  if (std::none_of(sources.begin(), sources.end(), http::isHttpsURL)) {
    findings.error(where, launcherSays("нет доступного источника мода") +
                              ": no download URL begins with https://, and the launcher downloads only over https");
    passed = false;
  }
  // at() throws when the key is missing. checkFiles calls this function only after checkModFile
  // has accepted the entry, and that requires a "sha512"; keep that order.
  const std::string& sha512 = file.Hashes.at("sha512");
  if (!text::isLowerHex(sha512)) {
    findings.error(where, "the \"sha512\" is not lower-case hexadecimal: the index format accepts it, but the "
                          "launcher compares digests as lower-case text, so this mod never matches and every "
                          "download ends in " +
                              launcherSays("контрольная сумма мода не совпала"));
    passed = false;
  }
  // A size equal to the limit passes. Zero or a negative number counts as not given and earns a
  // note, which leaves the entry passed.
  if (file.FileSize > pack::maxModSize) {
    findings.error(where, "\"fileSize\" " + std::to_string(file.FileSize) +
                              " is over the launcher's limit of 128 MiB for one mod, so this mod never matches "
                              "and every download ends in " +
                              launcherSays("контрольная сумма мода не совпала"));
    passed = false;
  } else if (file.FileSize <= 0) {
    findings.note(where, "no \"fileSize\": the launcher compares only the digest");
  }
  return passed;
}

void checkFiles(PackReport& report) {
  for (size_t i = 0; i < report.index.Files.size(); ++i) {
    const auto& file = report.index.Files[i];
    std::string where = fileWhere(i, file);
    auto dest = pack::checkModFile(judgedGameDir, file);
    if (!dest) {
      std::string rule = modFileRule(dest.error());
      report.findings.error(where, launcherSays(dest.error().message) + (rule.empty() ? "" : ": " + rule));
      // modPassed[i] keeps the false that checkPack gave it, so fetchMods will not download this
      // entry.
      continue;
    }
    report.modPassed[i] = checkSourcesAndDigest(where, file, report.findings);
  }
}

// A refused entry is skipped and the rest are still judged; only the limit on all overrides
// together ends the loop. The path is judged first, so an entry with an unsafe one is never
// inflated.
void checkOverrides(pack::PackArchive& archive, PackReport& report) {
  for (const auto& entry : archive.overrides()) {
    std::string where = quote("overrides/" + entry.name);
    if (auto dest = pack::safePath(judgedGameDir, entry.name); !dest) {
      report.findings.error(where, launcherSays(dest.error().message) + ": " + std::string(unsafePathRule));
      continue;
    }
    auto content = pack::overrideContent(archive, entry);
    // The two size limits are tested before the general failure below, which would otherwise catch
    // them and lose their explanations.
    if (!content && hasKind(content.error(), errorkind::overrideTooLarge)) {
      report.findings.error(where, "larger than 20 MiB: the launcher refuses it, and the installation stops there "
                                   "with " +
                                       launcherSays(content.error().message) + " after the mods are downloaded");
      continue;
    }
    if (!content && hasKind(content.error(), errorkind::overridesTooLarge)) {
      report.findings.error("", "the overrides inflate to more than 256 MiB, whatever sizes the archive declares: "
                                "the installation stops there with " +
                                    launcherSays(content.error().message));
      // The remaining entries are not judged, so report.overrides then holds only the count
      // reached so far.
      return;
    }
    if (!content) {
      report.findings.error(where, "the launcher cannot read this entry: " + content.error().message);
      continue;
    }
    if (pack::keptWhenPresent(entry.name)) {
      report.findings.note(where, "written only into a game folder that has none yet; the player's own is kept");
    }
    ++report.overrides;
  }
}

// The installer's fetch as the tool runs it: one attempt per source and no
// pauses, so a failing source is reported at once instead of being retried.
constexpr pack::ModRetry oneAttemptPerSource{1, std::chrono::milliseconds::zero()};

// A private folder for downloads, removed with its contents at the end.
class TempFolder {
 public:
  // mkdtemp replaces the X's inside the string it is given, hence the writable local copy. On
  // failure path_ stays empty, which is how fetchMods learns that there is no folder.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "brisval-release-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

size_t Findings::errors() const {
  return static_cast<size_t>(
      std::count_if(items.begin(), items.end(), [](const Finding& f) { return f.level == Level::error; }));
}

// A finding about the whole pack has an empty `where`, and its line goes straight from the level
// to the text. Names and messages can come from the pack, so each passes through showable before
// it is printed.
void printFindings(std::ostream& out, std::string_view file, const Findings& findings) {
  for (const auto& finding : findings.items) {
    std::string_view level = finding.level == Level::error ? "error" : "note";
    out << text::showable(file) << ": " << level << ": ";
    if (!finding.where.empty()) out << text::showable(finding.where) << ": ";
    out << text::showable(finding.text) << '\n';
  }
}

// The function returns early only when the archive cannot be opened or has no index. An oversized
// or incompatible pack is still examined to the end, so its other findings appear in the same run.
PackReport checkPack(std::string_view bytes) {
  PackReport report;
  // Exactly 20971520 bytes pass; one more is an error.
  if (bytes.size() > static_cast<size_t>(pack::maxPackSize)) {
    report.findings.error("", std::to_string(bytes.size()) +
                                  " bytes: the launcher takes packs of at most 20 MiB (20971520 bytes); its manifest "
                                  "for a larger one is " +
                                  launcherSays(pack::manifestRefused));
  }
  auto archive = pack::PackArchive::open(bytes);
  if (!archive) {
    report.findings.error("", "the launcher cannot read this pack: " + launcherSays(archive.error().message));
    return report;
  }
  report.index = archive->index();
  // modPassed runs parallel to index.Files. It gets its length before the next early return, so
  // the two agree in every report that leaves here.
  report.modPassed.assign(report.index.Files.size(), false);
  if (!archive->hasIndex()) {
    report.findings.error("", launcherSays("несовместимая сборка") + ": the archive has no modrinth.index.json");
    return report;
  }
  if (auto compatible = pack::checkCompatible(report.index); !compatible) {
    report.findings.error("modrinth.index.json",
                          launcherSays(compatible.error().message) + ": " + incompatibility(report.index));
  }
  checkFiles(report);
  checkOverrides(*archive, report);
  return report;
}

// Expects a report from checkPack, whose modPassed picks the mods to fetch, and adds download
// failures to the same findings.
void fetchMods(http::Client& client, PackReport& report, std::ostream& progress) {
  TempFolder temp;
  if (temp.path().empty()) {
    report.findings.error("", "cannot create a temporary folder for the downloads");
    return;
  }
  const auto& index = report.index;
  // Counting only passed entries lets the progress end at its total: with two of five passed it
  // shows [1/2] and [2/2].
  size_t total = static_cast<size_t>(std::count(report.modPassed.begin(), report.modPassed.end(), true));
  size_t done = 0;
  for (size_t i = 0; i < index.Files.size(); ++i) {
    if (!report.modPassed[i]) continue;
    const auto& file = index.Files[i];
    progress << "[" << ++done << "/" << total << "] " << text::showable(file.Path) << std::endl;
    // checkPack judged the path against a placeholder folder; here the same function gives the
    // real destination inside the temporary one.
    auto dest = pack::checkModFile(datafolder::game(temp.path()), file);
    if (!dest) continue;  // refused and reported by checkPack already
    if (auto st = files::makeDirs(dest->parent_path()); !st) {
      report.findings.error(fileWhere(i, file), st.error().message);
      continue;
    }
    // Failures are gathered per mod and become an error only when no source delivers. If the first
    // source fails and the second succeeds, the failure shows in the progress alone.
    std::vector<std::string> failures;
    pack::FetchContext context;
    context.skipped = [&](const std::string& url) {
      progress << "  " << text::showable(url) << ": skipped, the launcher uses only https" << std::endl;
    };
    context.attempted = [&](const std::string& url, const Status& outcome) {
      if (outcome) {
        // With an error_code, file_size reports failure without throwing from inside the callback.
        std::error_code ec;
        progress << "  " << text::showable(url) << ": ok, " << fs::file_size(*dest, ec) << " bytes, SHA-512 matches"
                 << std::endl;
        return;
      }
      progress << "  " << text::showable(url) << ": " << text::showable(outcome.error().message) << std::endl;
      failures.push_back(url + ": " + launcherSays(outcome.error().message));
    };
    bool fetched = pack::fetchMod(client, file, *dest, oneAttemptPerSource, context).ok();
    std::error_code ec;
    // Each mod is deleted before the next is fetched, so the downloads do not pile up on the disk.
    // A failed removal is ignored here, as TempFolder clears the whole folder at the end.
    fs::remove(*dest, ec);
    if (!fetched) report.findings.error(fileWhere(i, file), "no source delivered it: " + join(failures, "; "));
  }
}

}  // namespace brisval::release
