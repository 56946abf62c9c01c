// ZIP archives written in memory through libzip, with fixed entry metadata
// so a build is reproducible.
#include <zip.h>

#include <memory>

#include "core/owned.h"
#include "release.h"

namespace brisval::release {
namespace {

using Source = Owned<zip_source_t, zip_source_free>;
using Zip = Owned<zip_t, zip_discard>;

// 1980-01-01 00:00, the earliest time a ZIP entry can carry.
constexpr zip_uint16_t fixedDosTime = 0;
constexpr zip_uint16_t fixedDosDate = (0 << 9) | (1 << 5) | 1;
// A regular file readable by everyone, as the Unix part of the attributes.
constexpr zip_uint32_t fileAttributes = 0100644u << 16;

Error zipError(std::string_view what, zip_error_t* error) {
  return makeError(std::string(what) + ": " + zip_error_strerror(error));
}

// An empty archive being written into a memory buffer that stays readable
// after the archive is closed.
struct MemoryArchive {
  Source buffer;
  Zip zip;
};

Result<MemoryArchive> createInMemory() {
  zip_error_t error;
  zip_error_init(&error);
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return zipError("zip", &error);
  Zip zip(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!zip) return zipError("zip", &error);
  // The archive now owns one reference; keep ours to read the result.
  zip_source_keep(buffer.get());
  return MemoryArchive{std::move(buffer), std::move(zip)};
}

Result<std::string> readAll(zip_source_t* source) {
  if (zip_source_open(source) != 0) return zipError("zip", zip_source_error(source));
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::string out;
  if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) out.resize(stat.size);
  zip_int64_t n = zip_source_read(source, out.data(), out.size());
  zip_source_close(source);
  if (n < 0 || static_cast<zip_uint64_t>(n) != out.size()) return makeError("zip: could not read the archive back");
  return out;
}

}  // namespace

Result<std::string> writeZip(const std::vector<ZipEntry>& entries) {
  auto archive = createInMemory();
  if (!archive) return archive.error();
  zip_t* zip = archive->zip.get();
  for (const auto& entry : entries) {
    // The entry's bytes stay in `entries` until the archive is closed.
    zip_source_t* data = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    if (!data) return zipError(entry.name, zip_get_error(zip));
    zip_int64_t index = zip_file_add(zip, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return zipError(entry.name, zip_get_error(zip));
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_dostime(zip, i, fixedDosTime, fixedDosDate, 0) != 0 ||
        zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, fileAttributes) != 0) {
      return zipError(entry.name, zip_get_error(zip));
    }
  }
  if (zip_close(zip) != 0) return zipError("zip", zip_get_error(zip));
  static_cast<void>(archive->zip.release());  // closed: nothing left to discard
  return readAll(archive->buffer.get());
}

}  // namespace brisval::release
