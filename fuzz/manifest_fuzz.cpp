// Fuzzes the release manifest as the update server sends it: decoding, the
// validity rules and the cache path they allow. A valid manifest names a
// cache file inside the cache folder whose partial file stays there too,
// and survives its own encoding.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pack/internal.h"
#include "pack/pack.h"

using namespace brisval;
using namespace brisval::pack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto release = decodeRelease(text);
  if (!release || !validRelease(*release)) return 0;

  const fs::path cache = "/data/cache";
  const fs::path file = cache / lastElement(release->File);
  fs::path part = file;
  part += "." + release->SHA256 + ".part";
  for (const fs::path& path : {file, part}) {
    if (path.parent_path() != cache || path.lexically_normal() != path) std::abort();
  }
  if (release->SHA256.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();

  auto again = decodeRelease(encodeRelease(*release));
  if (!again || !validRelease(*again) || again->Version != release->Version || again->File != release->File ||
      again->Size != release->Size || again->SHA256 != release->SHA256 || again->Server != release->Server) {
    std::abort();
  }
  return 0;
}
