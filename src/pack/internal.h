// Helpers shared by the pack's source files; not part of its interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/http.h"
#include "jsonio/jsonio.h"
#include "pack/pack.h"

namespace brisval::pack {

// Reads of files being hashed: large enough to keep the digest busy.
inline constexpr size_t readChunk = 1 << 20;

class Digest {
 public:
  enum class Algorithm { sha256, sha512 };
  explicit Digest(Algorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::string_view data);
  // The digest of everything added since the start or the last hex() or
  // reset(), as lower-case hexadecimal; starts over afterwards.
  std::string hex();
  void reset();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// The size-and-digest check of a download (the pack's, a mod's), fed each
// piece as it arrives, so that a finished download needs no second pass
// over its bytes.
class DownloadCheck {
 public:
  // An expected size <= 0 is not compared.
  DownloadCheck(Digest::Algorithm algorithm, std::string expectedHex, std::int64_t expectedSize)
      : digest_(algorithm), expectedHex_(std::move(expectedHex)), expectedSize_(expectedSize) {}

  void take(std::string_view piece) {
    digest_.update(piece);
    size_ += static_cast<std::int64_t>(piece.size());
  }
  std::int64_t size() const { return size_; }
  // True when the bytes taken have the expected size and digest; starts
  // over either way.
  bool passed() {
    bool sized = expectedSize_ <= 0 || size_ == expectedSize_;
    bool digested = digest_.hex() == expectedHex_;
    size_ = 0;
    return sized && digested;
  }
  void reset() {
    digest_.reset();
    size_ = 0;
  }

 private:
  Digest digest_;
  std::string expectedHex_;
  std::int64_t expectedSize_;
  std::int64_t size_ = 0;
};

// Where a download's body goes: the pack's partial file and the bytes held,
// a mod's temporary file, a small file in memory. The sink judges the
// server's answer, is opened for an accepted one, takes the body piece by
// piece up to the room it has, and is finished once the transfer ends. A
// sink that checks what it takes holds a DownloadCheck.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether this answer's body is wanted (the right status, the right range).
  virtual bool accepts(const http::ResponseHead& head) = 0;
  // Prepares for the body of an accepted answer, as by opening its file.
  virtual Status open() = 0;
  // Body bytes it still takes: pieces are cut to it, and the transfer stops
  // once it is 0. A sink sized one byte past what it expects sees that the
  // server sends too much.
  virtual std::int64_t room() const = 0;
  virtual Status take(std::string_view piece) = 0;
  // Called once after an opened sink's last piece, however the transfer
  // ended (as by closing its file).
  virtual Status finish() = 0;
};

// How one transfer ended. `transport` is the client's own failure: the
// connection, a time limit, a body cut short, the cancel token (then
// `cancelled` too). A sink's failure to open, take or finish is
// `sinkError`, the first one only.
struct Transferred {
  long status = 0;      // the final answer's status; 0 when none arrived
  bool opened = false;  // the sink accepted the answer and opened
  bool cancelled = false;
  std::optional<Error> sinkError = {};
  Status transport = {};
};

// One GET whose body goes to `sink`, handed to the client's engine: the
// engine's thread only judges the head (Sink::accepts); the sink is opened,
// fed and finished on the engine's sink thread, where `ended` is then
// called. `sink` and `result` must live until then.
http::Transfer sinkTransfer(const http::Request& request, Sink& sink, Transferred& result, std::function<void()> ended);

// The same, waited for.
Transferred transfer(http::Client& client, const http::Request& request, Sink& sink, const Cancelled& cancelled = {});

// The last element of a slash-separated path ("a/b/c.jar" -> "c.jar"),
// trailing slashes ignored; "/" for a path of slashes only, "." for "".
std::string lastElement(std::string_view path);

// Typed reads of the JSON records the pack code decodes. Keys are matched
// without regard to letter case; null or a missing key leaves the field as
// it was; any other value of the wrong type marks the reader failed.
struct FieldReader {
  const jsonio::Json& object;
  bool failed = false;

  void text(std::string_view key, std::string& out);
  void integer(std::string_view key, std::int64_t& out);
  void textList(std::string_view key, std::vector<std::string>& out);
  void textMap(std::string_view key, std::map<std::string, std::string>& out);
};

// The decoding error of a value of the wrong type.
Error wrongType(std::string_view what);

}  // namespace brisval::pack
