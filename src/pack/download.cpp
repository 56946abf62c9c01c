// The release manifest and the resumable pack download into the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

#include "files/files.h"
#include "http/http.h"
#include "pack/internal.h"
#include "pack/pack.h"
#include "platform/memory.h"

namespace brisval::pack {
namespace {

std::string format(const char* pattern, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

// The partial file during one accepted response. It is kept equal to the
// bytes held, piece by piece, so that even a launcher killed in the middle
// of a transfer leaves what it received for the next run to resume from.
class PartFile {
 public:
  // Opens (or creates, mode 0600) the partial file holding `held`. A file
  // of that length already holds those bytes: they were read from it or
  // written to it by an earlier attempt. Any other file is rewritten. The
  // name is fixed, for the next run to resume from: a link found there
  // goes, and the file is created anew.
  static Result<PartFile> open(const fs::path& path, std::string_view held) {
    auto fd = files::openKept(path, 0600);
    if (!fd) return fd.error();
    PartFile part(path, std::move(*fd));
    struct stat st {};
    if (::fstat(part.fd_.get(), &st) != 0) return systemError("stat " + path.string(), errno);
    if (static_cast<std::uint64_t>(st.st_size) != held.size()) {
      if (auto st2 = part.truncate(); !st2) return st2.error();
      if (auto st2 = part.append(held); !st2) return st2.error();
    }
    part.size_ = static_cast<off_t>(held.size());
    return part;
  }

  Status append(std::string_view data) {
    if (auto st = files::writeAllAt(fd_.get(), data, size_, path_); !st) return st;
    size_ += static_cast<off_t>(data.size());
    return {};
  }

  Status truncate() {
    if (::ftruncate(fd_.get(), 0) != 0) return systemError("truncate " + path_.string(), errno);
    size_ = 0;
    return {};
  }

  Status close() {
    if (int error = fd_.close(); error != 0) return systemError("close " + path_.string(), error);
    return {};
  }

 private:
  PartFile(fs::path path, files::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  files::Fd fd_;
  off_t size_ = 0;
};

// The pack bytes held so far, from offset 0, with their size and SHA-256
// checked piece by piece: a complete download needs no second pass over
// 20 MiB.
class HeldBytes {
 public:
  HeldBytes(std::string initial, std::int64_t size, const std::string& digest)
      : bytes_(std::move(initial)), check_(Digest::Algorithm::sha256, digest, size) {
    bytes_.reserve(static_cast<size_t>(size) + 1);
    // Up to 20 MiB are filled in one go: huge pages save thousands of page
    // faults, which cost more than the copying itself.
    platform::adviseHugePages(bytes_.data(), bytes_.capacity());
    check_.take(bytes_);
  }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }
  void append(std::string_view piece) {
    bytes_.append(piece);
    check_.take(piece);
  }
  void clear() {
    bytes_.clear();
    check_.reset();
  }
  // Whether the bytes held are the pack; the check starts over, so the
  // bytes are either taken or cleared afterwards.
  bool passed() { return check_.passed(); }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  DownloadCheck check_;
};

// The pack's body: the bytes held and the partial file, kept equal piece
// by piece. A whole answer (200) starts over; a rest (206) must carry
// exactly the range asked for. The body is read one byte past the pack's
// size: enough to tell that the server sends too much, and then nothing of
// it is kept.
class PackSink : public Sink {
 public:
  PackSink(HeldBytes& data, fs::path part, std::int64_t size, const PackProgress& progress)
      : data_(data), part_(std::move(part)), size_(size), heldAtStart_(data.size()), progress_(progress) {}

  bool accepts(const http::ResponseHead& head) override {
    whole_ = head.status == 200;
    const bool rest =
        head.status == 206 && heldAtStart_ > 0 &&
        head.header("Content-Range") == format("bytes %zu-%lld/%lld", heldAtStart_, static_cast<long long>(size_ - 1),
                                               static_cast<long long>(size_));
    return whole_ || rest;
  }

  Status open() override {
    if (whole_) data_.clear();
    auto opened = PartFile::open(part_, data_.bytes());
    if (!opened) return opened.error();
    file_.emplace(std::move(*opened));
    return {};
  }

  std::int64_t room() const override { return oversize_ ? 0 : size_ + 1 - static_cast<std::int64_t>(data_.size()); }

  Status take(std::string_view piece) override {
    if (piece.empty()) return {};
    data_.append(piece);
    if (auto st = file_->append(piece); !st) return st;
    if (progress_) progress_(static_cast<std::int64_t>(data_.size()), size_);
    if (data_.size() > static_cast<size_t>(size_)) {
      oversize_ = true;
      data_.clear();
    }
    return {};
  }

  Status finish() override {
    if (oversize_) {
      if (auto st = file_->truncate(); !st) return st;
    }
    return file_->close();
  }

  bool oversize() const { return oversize_; }

 private:
  HeldBytes& data_;
  const fs::path part_;
  const std::int64_t size_;
  const size_t heldAtStart_;
  const PackProgress& progress_;
  bool whole_ = false;
  bool oversize_ = false;
  std::optional<PartFile> file_;
};

// The request could not even be built: the URL does not parse.
Status checkURL(const std::string& url) {
  if (!http::parseUrl(url)) return makeError("неверный адрес \"" + url + "\"");
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// A small file of the update server: its status and at most `limit` bytes
// of its body.
struct SmallFile {
  long status = 0;
  std::string body;
};

// The body of a small file, kept in memory up to its limit.
class TextSink : public Sink {
 public:
  explicit TextSink(size_t limit) : limit_(limit) {}
  bool accepts(const http::ResponseHead& head) override { return head.status == 200; }
  Status open() override { return {}; }
  std::int64_t room() const override { return static_cast<std::int64_t>(limit_ - body_.size()); }
  Status take(std::string_view piece) override {
    body_.append(piece);
    return {};
  }
  Status finish() override { return {}; }
  std::string takeBody() { return std::move(body_); }

 private:
  size_t limit_;
  std::string body_;
};

// With `revalidate`, caches on the way are asked to check with the server
// instead of answering from what they hold.
Result<SmallFile> fetchSmallFile(http::Client& client, const std::string& url, size_t limit, bool revalidate,
                                 const Cancelled& cancelled) {
  http::Request request{url, {{"Accept-Encoding", "identity"}}, {}};
  if (revalidate) request.headers.push_back({"Cache-Control", "no-cache"});
  TextSink sink(limit);
  auto got = transfer(client, request, sink, cancelled);
  if (!got.transport) {
    // A failure while the body streams is the reader's own error.
    if (got.opened) return got.transport.error();
    return wrapError("не удалось проверить обновления", got.transport.error());
  }
  return SmallFile{got.status, sink.takeBody()};
}

Error httpStatusError(long status) {
  return makeError(format("проверка обновлений: HTTP %ld", status));
}

// latest.json as the server sends it and, with keys, its signature file,
// judged by acceptRelease.
Result<Release> fetchAndAccept(http::Client& client, std::string_view baseURL, const ReleaseTrust& trust,
                               const KeptRelease& kept, bool revalidate, const Cancelled& cancelled) {
  const bool signedOnly = !trust.keys.empty();
  // One byte more than is read shows a signed manifest that is too long.
  auto manifest = fetchSmallFile(client, std::string(baseURL) + "/latest.json",
                                 signedOnly ? maxManifestBytes + 1 : maxManifestBytes, revalidate, cancelled);
  if (!manifest) return manifest.error();
  if (manifest->status != 200) return httpStatusError(manifest->status);
  std::string signature;
  if (signedOnly) {
    auto fetched = fetchSmallFile(client, std::string(baseURL) + "/latest.json" + std::string(signatureSuffix),
                                  maxSignatureBytes + 1, revalidate, cancelled);
    if (!fetched) return fetched.error();
    if (fetched->status == 404) return makeError(std::string(signatureMissing), errorkind::signatureMissing);
    if (fetched->status != 200) return httpStatusError(fetched->status);
    signature = std::move(fetched->body);
  }
  return acceptRelease(manifest->body, signature, trust.keys, kept);
}

// What this launcher accepted before, as kept in the data folder. A file
// that is missing or damaged keeps nothing.
KeptRelease readKept(const ReleaseTrust& trust) {
  KeptRelease kept;
  if (!trust.publishedFile.empty()) {
    if (auto text = files::readFile(trust.publishedFile)) kept.published = std::move(*text);
  }
  if (!trust.serialFile.empty()) {
    if (auto text = files::readFile(trust.serialFile)) {
      std::int64_t serial = 0;
      auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), serial);
      if (error == std::errc() && end == text->data() + text->size() && serial > 0) kept.serial = serial;
    }
  }
  return kept;
}

// Keeps the serial and the time of an accepted signed release when they are
// newer than the ones kept. The time kept is never later than this
// computer's clock: one release signed on a machine whose clock ran ahead
// (say in 2099) would otherwise outdate every correct release without a
// serial after it. Keeping is best effort: a data folder that cannot be
// written must not stop the game.
void keepAccepted(const Release& release, const ReleaseTrust& trust, const KeptRelease& kept) {
  if (!trust.serialFile.empty() && release.Serial > kept.serial) {
    (void)files::replaceFile(trust.serialFile, std::to_string(release.Serial));
  }
  if (trust.publishedFile.empty()) return;
  const std::string now = trust.now.empty() ? publishedNow() : trust.now;
  const std::string keep = std::min(release.Published, now);
  if (!validPublished(kept.published) || keep > kept.published) (void)files::replaceFile(trust.publishedFile, keep);
}

}  // namespace

// Publishing replaces the two files one after the other, and a cache on the
// way may keep one longer than the other, so a pair that does not match is
// fetched once more, past the caches, before it counts as tampered with.
Result<Release> fetchRelease(http::Client& client, std::string_view baseURL, const ReleaseTrust& trust,
                             const Cancelled& cancelled) {
  const KeptRelease kept = trust.keys.empty() ? KeptRelease{} : readKept(trust);
  auto release = fetchAndAccept(client, baseURL, trust, kept, false, cancelled);
  if (!release && hasKind(release.error(), errorkind::signatureMismatch)) {
    release = fetchAndAccept(client, baseURL, trust, kept, true, cancelled);
  }
  if (release && !trust.keys.empty()) keepAccepted(*release, trust, kept);
  return release;
}

// ---------------------------------------------------------------------------

Result<std::string> fetchPackStream(http::Client& client, const std::string& url, const fs::path& path,
                                    std::int64_t size, const std::string& digest, const PackProgress& progress,
                                    const Timing& timing, const Cancelled& cancelled) {
  // A pack is at most 20 MiB and is held whole in memory.
  if (size < 0 || size > maxPackSize) return makeError("неверный размер сборки");
  fs::path part = path;
  part += "." + digest + ".part";
  const auto expected = static_cast<size_t>(size);

  auto fromPart = files::readFile(part);
  HeldBytes data(fromPart && fromPart->size() <= expected ? std::move(*fromPart) : std::string(), size, digest);
  Error last = makeError("загрузка сборки не начата");

  // A complete download: the cache file when the digest matches, otherwise
  // a fresh start (the partial file goes).
  auto finishComplete = [&]() -> std::optional<Result<std::string>> {
    if (data.passed()) {
      if (auto st = files::moveSynced(part, path); !st) return Result<std::string>(st.error());
      return Result<std::string>(data.take());
    }
    ::unlink(part.c_str());
    last = makeError("контрольная сумма сборки не совпала");
    data.clear();
    return std::nullopt;
  };

  for (int attempt = 1; attempt <= packAttempts; ++attempt) {
    // The partial file already holds `data` here (read from it, or written
    // piece by piece), so a complete one only needs its rename.
    if (data.size() == expected) {
      if (auto done = finishComplete()) return std::move(*done);
    }

    if (auto st = checkURL(url); !st) return st.error();
    http::Request request{url, {{"Accept-Encoding", "identity"}}, timing.packAttempt};
    if (data.size() > 0) request.headers.push_back({"Range", format("bytes=%zu-", data.size())});
    PackSink sink(data, part, size, progress);
    auto got = transfer(client, request, sink, cancelled);
    if (got.sinkError) return *got.sinkError;
    // A launcher that is closing tries no more.
    if (got.cancelled) return got.transport.error();
    if (!got.opened) {
      // Not sent, or refused before the body: what is held stays as it was.
      last = got.transport ? makeError(format("загрузка сборки: HTTP %ld или неверный диапазон", got.status))
                           : got.transport.error();
      continue;
    }
    if (sink.oversize()) {
      last = makeError("неверный размер сборки");
    } else if (!got.transport) {
      last = got.transport.error();
    } else if (data.size() < expected) {
      last = makeError("GET \"" + url + "\": unexpected EOF", errorkind::eof);
    }

    if (data.size() == expected) {
      if (auto done = finishComplete()) return std::move(*done);
    }
  }
  return wrapError("не удалось скачать сборку (повторный запуск продолжит загрузку)", last);
}

std::string packProgressLine(std::int64_t done, std::int64_t total, double elapsedSeconds) {
  constexpr double mib = 1048576.0;
  double elapsed = std::max(elapsedSeconds, 0.1);
  long long percent = total > 0 ? static_cast<long long>(done * 100 / total) : 0;
  return format("Скачиваю сборку: %lld%% · %.1f / %.1f МБ · %.1f МБ/с", percent, done / mib, total / mib,
                (done / mib) / elapsed);
}

Result<std::string> downloadPack(http::Client& client, std::string_view baseURL, const fs::path& cacheDir,
                                 const Release& release, const std::function<void(std::string)>& status,
                                 const Timing& timing, const Cancelled& cancelled) {
  fs::path path = cacheDir / lastElement(release.File);  // the cache file name
  if (auto cached = files::readFile(path);
      cached && cached->size() == static_cast<size_t>(release.Size) && sha256Hex(*cached) == release.SHA256) {
    return cached;
  }
  if (auto st = files::makeDirs(path.parent_path()); !st) return st.error();
  auto started = std::chrono::steady_clock::now();
  auto progress = [&](std::int64_t done, std::int64_t total) {
    if (!status) return;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    status(packProgressLine(done, total, elapsed.count()));
  };
  return fetchPackStream(client, std::string(baseURL) + release.File, path, release.Size, release.SHA256, progress,
                         timing, cancelled);
}

}  // namespace brisval::pack
