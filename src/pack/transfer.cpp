// The one way a download runs: a request, and a sink for its body.
#include <algorithm>

#include "pack/internal.h"

namespace brisval::pack {
namespace {

// A sink fed by the engine. The answer is judged on the engine's thread;
// opening the sink (a file) waits for the first piece or for the end, both
// off that thread.
struct Feed {
  Sink& sink;
  Transferred& result;
  bool accepted = false;

  bool head(const http::ResponseHead& h) {
    result.status = h.status;
    accepted = sink.accepts(h);
    return accepted;
  }

  bool open() {
    if (auto st = sink.open(); !st) {
      result.sinkError = st.error();
      return false;
    }
    result.opened = true;
    return true;
  }

  bool piece(std::string_view piece) {
    if (!result.opened && !open()) return false;
    piece = piece.substr(0, static_cast<size_t>(std::max<std::int64_t>(sink.room(), 0)));
    if (auto st = sink.take(piece); !st) {
      result.sinkError = st.error();
      return false;
    }
    return sink.room() > 0;
  }

  void end(const Result<http::ResponseHead>& outcome) {
    // An accepted answer whose body never came opens the sink all the same.
    if (accepted && !result.opened && !result.sinkError) open();
    if (result.opened) {
      if (auto st = sink.finish(); !st && !result.sinkError) result.sinkError = st.error();
    }
    if (!outcome) {
      result.cancelled = hasKind(outcome.error(), errorkind::cancelled);
      result.transport = outcome.error();
    }
  }
};

}  // namespace

http::Transfer sinkTransfer(const http::Request& request, Sink& sink, Transferred& result,
                            std::function<void()> ended) {
  auto feed = std::make_shared<Feed>(Feed{sink, result});
  http::Transfer t{request};
  t.onHead = [feed](const http::ResponseHead& h) { return feed->head(h); };
  t.sink = [feed](std::string_view piece) { return feed->piece(piece); };
  t.ended = [feed, ended = std::move(ended)](const Result<http::ResponseHead>& outcome) {
    feed->end(outcome);
    ended();
  };
  return t;
}

Transferred transfer(http::Client& client, const http::Request& request, Sink& sink, const Cancelled& cancelled) {
  Transferred result;
  Feed feed{sink, result};
  auto outcome = client.get(
      request, [&](const http::ResponseHead& h) { return feed.head(h); },
      [&](std::string_view piece) { return feed.piece(piece); }, cancelled);
  feed.end(outcome);
  return result;
}

}  // namespace brisval::pack
