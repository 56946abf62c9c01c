// Fuzzes the pack archive reader with its limits: any bytes open or fail
// without a crash, and an archive that opens has distinct entry names and
// overrides that read within their limit.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "pack/pack.h"

using namespace brisval;
using namespace brisval::pack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  auto archive = PackArchive::open(std::string_view(reinterpret_cast<const char*>(bytes), size));
  if (!archive) return 0;
  std::set<std::string> names;
  for (const auto& entry : archive->overrides()) {
    if (!names.insert(entry.name).second) std::abort();
    auto content = archive->read(entry, 1 << 16);
    if (content && content->size() > (1 << 16)) std::abort();
  }
  return 0;
}
