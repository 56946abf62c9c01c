// The one way a download runs: a request, and a sink for its body.
#include <algorithm>

#include "pack/internal.h"

namespace brisval::pack {

// Runs one request and streams its body into the sink. The head callback records the status and
// opens an accepted sink, the piece callback feeds it, and finish runs after the request, only for
// an opened sink.
Transferred transfer(http::Client& client, const http::Request& request, Sink& sink, const Cancelled& cancelled) {
  Transferred result;
  auto head = client.get(
      request,
      [&](const http::ResponseHead& h) {
        result.status = h.status;
        if (!sink.accepts(h)) return false;
        if (auto st = sink.open(); !st) {
          result.sinkError = st.error();
          return false;
        }
        result.opened = true;
        return true;
      },
      [&](std::string_view piece) {
        if (cancelled && cancelled()) {
          result.cancelled = true;
          return false;
        }
        // With 10 bytes of room, a 16-byte piece is cut to 10; a negative room becomes 0, not a
        // huge size_t.
        piece = piece.substr(0, static_cast<size_t>(std::max<std::int64_t>(sink.room(), 0)));
        if (auto st = sink.take(piece); !st) {
          result.sinkError = st.error();
          return false;
        }
        return sink.room() > 0;
      });
  if (result.opened) {
    // An earlier error from take wins over one from finish.
    if (auto st = sink.finish(); !st && !result.sinkError) result.sinkError = st.error();
  }
  if (!head) result.transport = head.error();
  return result;
}

}  // namespace brisval::pack
