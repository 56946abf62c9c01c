// Fuzzes the pack index ("modrinth.index.json") and the install record:
// decoding, the per-file checks and the paths they allow. Every file the
// checks pass lies in the game folder's mods folder; every install record
// survives its own encoding.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pack/pack.h"

using namespace brisval;
using namespace brisval::pack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const fs::path game = "/data/game";

  PackIndex index;
  if (decodePackIndexInto(text, index)) {
    (void)checkCompatible(index);
    for (const auto& file : index.Files) {
      auto dest = checkModFile(game, file);
      if (!dest) continue;
      auto inside = dest->lexically_relative(game / "mods");
      if (dest->lexically_normal() != *dest || inside.empty() || *inside.begin() == "..") std::abort();
    }
  }

  auto record = decodeInstallRecord(text);
  if (record) {
    auto again = decodeInstallRecord(encodeInstallRecord(*record));
    if (!again || again->Version != record->Version || again->Managed != record->Managed) std::abort();
  }
  return 0;
}
