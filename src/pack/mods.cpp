// Mod downloads: candidate URLs (direct hosts first), one verified GET into
// a temporary file, and the retries over all https candidates.
#include <cerrno>
#include <future>
#include <memory>
#include <optional>

#include "files/files.h"
#include "http/http.h"
#include "pack/internal.h"
#include "pack/pack.h"

namespace brisval::pack {
namespace {

// The temporary file of one mod download, checked as it is written: at
// most 128 MiB, its size and SHA-512. The body is read one byte past the
// limit, so that a larger file fails the check. Nothing resumes a mod
// download, so the file gets a new random name each time and is removed
// unless it passes and is renamed into place.
class ModSink : public Sink {
 public:
  ModSink(fs::path dest, std::string_view expected, std::int64_t size)
      : dest_(std::move(dest)), check_(Digest::Algorithm::sha512, std::string(expected), size) {}

  bool accepts(const http::ResponseHead& head) override { return head.status == 200; }

  // Created with mode 0666 before the process's file-creation mask: mods
  // are ordinary game files.
  Status open() override {
    auto temp = files::TempFile::create(dest_, 0666);
    if (!temp) return temp.error();
    file_.emplace(std::move(*temp));
    return {};
  }

  std::int64_t room() const override { return maxModSize + 1 - check_.size(); }

  Status take(std::string_view piece) override {
    check_.take(piece);
    return file_->write(piece);
  }

  // Flushed before it is renamed: a power cut must not leave a name whose
  // file has no data.
  Status finish() override { return file_->close(true); }

  bool passed() { return check_.size() <= maxModSize && check_.passed(); }

  // Renames the passed file into place and flushes its folder.
  Status place() {
    RETURN_IF_ERROR(file_->renameTo(dest_));
    return files::syncFolder(dest_.parent_path());
  }

 private:
  fs::path dest_;
  std::optional<files::TempFile> file_;
  DownloadCheck check_;
};

// How one attempt went, from its transfer and its sink: the mod in place,
// or why not.
Status judged(const Transferred& got, ModSink& sink) {
  if (got.cancelled) return makeError("загрузка прервалась", errorkind::cancelled);
  if (!got.opened) {
    if (got.sinkError) return *got.sinkError;
    if (!got.transport && got.status == 0) return got.transport.error();
    return makeError("HTTP " + std::to_string(got.status));
  }
  // A full disk is no fault of the source: said as the system says it.
  if (got.sinkError && hasKind(*got.sinkError, errorkind::diskFull)) return *got.sinkError;
  if (got.cancelled || got.sinkError || !got.transport) {
    return makeError("загрузка прервалась", got.cancelled ? errorkind::cancelled : ErrorKind{});
  }
  if (!sink.passed()) return makeError("контрольная сумма мода не совпала");
  return sink.place();
}

// One index file's fetch, as a chain of transfers handed to the engine: its
// https sources in order, each tried as the retry says, the pause before a
// retry being the next transfer's start time. Each attempt's end, on the
// engine's sink thread, submits the next one or tells the outcome.
class ModFetch : public std::enable_shared_from_this<ModFetch> {
 public:
  ModFetch(http::Client& client, const PackFile& file, fs::path dest, const ModRetry& retry, FetchContext context,
           std::function<bool()> starting, std::function<void(Status)> done)
      : client_(client),
        dest_(std::move(dest)),
        size_(file.FileSize),
        retry_(retry),
        context_(std::move(context)),
        starting_(std::move(starting)),
        done_(std::move(done)) {
    auto sha512 = file.Hashes.find("sha512");
    expected_ = sha512 == file.Hashes.end() ? std::string() : sha512->second;
    for (auto& url : modSources(file.Downloads)) {
      if (http::isHttpsURL(url)) {
        sources_.push_back(std::move(url));
      } else if (context_.skipped) {
        context_.skipped(url);
      }
    }
  }

  void start() { attempt({}); }

 private:
  void attempt(std::chrono::steady_clock::time_point notBefore) {
    if (source_ == sources_.size()) {
      // The pause after the last attempt is kept too, as before every other.
      if (notBefore == std::chrono::steady_clock::time_point{}) return done_(last_);
      client_.after(
          notBefore, context_.cancelled, [self = shared_from_this()](const Result<http::ResponseHead>& paused) {
            self->done_(paused ? Status(self->last_) : makeError("загрузка прервалась", errorkind::cancelled));
          });
      return;
    }
    auto sink = std::make_shared<ModSink>(dest_, expected_, size_);
    auto got = std::make_shared<Transferred>();
    auto t = sinkTransfer(http::Request{sources_[source_], {}, {}}, *sink, *got,
                          [self = shared_from_this(), sink, got] { self->attempted(judged(*got, *sink)); });
    t.cancel = context_.cancelled;
    t.group = context_.group;
    t.notBefore = notBefore;
    t.ahead = notBefore != std::chrono::steady_clock::time_point{};
    t.starting = starting_;
    client_.submit(std::move(t));
  }

  void attempted(const Status& outcome) {
    if (context_.attempted) context_.attempted(sources_[source_], outcome);
    if (outcome) return done_({});
    if (context_.cancelled.cancelled() || hasKind(outcome.error(), errorkind::cancelled)) {
      return done_(makeError("загрузка прервалась", errorkind::cancelled));
    }
    // Another try or source would only fill the same disk.
    if (hasKind(outcome.error(), errorkind::diskFull)) return done_(outcome);
    last_ = outcome.error();
    auto pause = tries_ * retry_.pauseStep;
    if (++tries_ > retry_.attempts) {
      tries_ = 1;
      ++source_;
    }
    attempt(std::chrono::steady_clock::now() + pause);
  }

  http::Client& client_;
  const fs::path dest_;
  std::string expected_;
  const std::int64_t size_;
  const ModRetry retry_;
  const FetchContext context_;
  const std::function<bool()> starting_;
  const std::function<void(Status)> done_;
  std::vector<std::string> sources_;
  size_t source_ = 0;
  int tries_ = 1;  // the attempt on the current source, from 1
  Error last_ = makeError("нет доступного источника мода");
};

}  // namespace

std::vector<std::string> modSources(const std::vector<std::string>& downloads, std::span<const HostAlias> aliases) {
  std::vector<std::string> sources;
  for (const auto& url : downloads) {
    if (auto direct = http::aliasedURL(url, aliases)) sources.push_back(std::move(*direct));
    sources.push_back(url);
  }
  return sources;
}

Status downloadMod(http::Client& client, const std::string& url, const fs::path& dest, std::string_view expected,
                   std::int64_t size, const Cancelled& cancelled) {
  ModSink sink(dest, expected, size);
  auto got = transfer(client, http::Request{url, {}, {}}, sink, cancelled);
  return judged(got, sink);
}

void startFetchMod(http::Client& client, const PackFile& file, const fs::path& dest, const ModRetry& retry,
                   const FetchContext& context, std::function<bool()> starting, std::function<void(Status)> done) {
  std::make_shared<ModFetch>(client, file, dest, retry, context, std::move(starting), std::move(done))->start();
}

Status fetchMod(http::Client& client, const PackFile& file, const fs::path& dest, const ModRetry& retry,
                const FetchContext& context) {
  std::promise<Status> done;
  auto outcome = done.get_future();
  startFetchMod(client, file, dest, retry, context, {}, [&done](Status st) { done.set_value(std::move(st)); });
  return outcome.get();
}

}  // namespace brisval::pack
