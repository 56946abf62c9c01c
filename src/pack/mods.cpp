// Mod downloads: candidate URLs (direct hosts first), one verified GET into
// a temporary file, and the retries over all https candidates.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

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

  Status finish() override { return file_->close(false); }

  bool passed() { return check_.size() <= maxModSize && check_.passed(); }

  // Renames the passed file into place.
  Status place() { return file_->renameTo(dest_); }

 private:
  fs::path dest_;
  std::optional<files::TempFile> file_;
  DownloadCheck check_;
};

// How often a pause asks whether the work was cancelled: the question is a
// function that cannot signal, and the launcher's closing should not wait
// out a pause of seconds.
constexpr std::chrono::milliseconds pauseSlice{50};

// Waits `pause`, or less when the work is cancelled first; false then.
bool pauseUnlessCancelled(std::chrono::milliseconds pause, const Cancelled& cancelled) {
  const auto end = std::chrono::steady_clock::now() + pause;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    if (cancelled && cancelled()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pauseSlice, end - now));
  }
  return !(cancelled && cancelled());
}

}  // namespace

HostSlots::Slot HostSlots::acquire(std::string host) {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return active_[host] < (multiplexed_.contains(host) ? perMultiplexedHost_ : perHost_); });
  ++active_[host];
  return Slot(this, std::move(host));
}

void HostSlots::multiplexes(const std::string& host) {
  {
    std::lock_guard lock(mu_);
    if (!multiplexed_.insert(host).second) return;
  }
  freed_.notify_all();
}

bool HostSlots::anyMultiplexed() {
  std::lock_guard lock(mu_);
  return !multiplexed_.empty();
}

HostSlots::Slot::~Slot() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->mu_);
    --owner_->active_[host_];
  }
  owner_->freed_.notify_all();
}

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
  if (!got.opened) {
    if (got.sinkError) return *got.sinkError;
    if (!got.transport && got.status == 0) return got.transport.error();
    return makeError("HTTP " + std::to_string(got.status));
  }
  if (got.cancelled || got.sinkError || !got.transport) {
    return makeError("загрузка прервалась", got.cancelled ? errorkind::cancelled : ErrorKind{});
  }
  if (!sink.passed()) return makeError("контрольная сумма мода не совпала");
  return sink.place();
}

Status fetchMod(http::Client& client, const PackFile& file, const fs::path& dest, const ModRetry& retry,
                const FetchContext& context) {
  auto sha512 = file.Hashes.find("sha512");
  std::string expected = sha512 == file.Hashes.end() ? std::string() : sha512->second;
  auto cancelled = [&] { return context.cancelled && context.cancelled(); };
  Error last = makeError("нет доступного источника мода");
  for (const auto& url : modSources(file.Downloads)) {
    if (!http::isHttpsURL(url)) {
      if (context.skipped) context.skipped(url);
      continue;
    }
    auto parsed = http::parseUrl(url);
    std::string host = parsed ? http::hostKey(*parsed) : std::string();
    for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
      if (cancelled()) return makeError("загрузка прервалась", errorkind::cancelled);
      Status st;
      {
        std::optional<HostSlots::Slot> slot;
        if (context.hosts != nullptr) slot.emplace(context.hosts->acquire(host));
        st = downloadMod(client, url, dest, expected, file.FileSize, context.cancelled);
      }
      if (context.hosts != nullptr && client.multiplexes(url)) context.hosts->multiplexes(host);
      if (context.attempted) context.attempted(url, st);
      if (st) return {};
      last = st.error();
      if (!pauseUnlessCancelled(attempt * retry.pauseStep, context.cancelled)) {
        return makeError("загрузка прервалась", errorkind::cancelled);
      }
    }
  }
  return last;
}

}  // namespace brisval::pack
