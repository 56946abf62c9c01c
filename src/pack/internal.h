// Helpers shared by the pack's source files; not part of its interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "jsonio/jsonio.h"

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
