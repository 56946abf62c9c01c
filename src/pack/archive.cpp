// The pack archive, read from memory with libzip.
#include <sys/stat.h>
#include <zip.h>

#include "pack/internal.h"
#include "pack/pack.h"

namespace brisval::pack {

struct PackArchive::Handle {
  zip_t* zip = nullptr;
  ~Handle() {
    if (zip) zip_discard(zip);
  }
};

namespace {

Error zipError(zip_error_t* error) { return makeError("архив сборки: " + std::string(zip_error_strerror(error))); }

Error zipError(zip_t* zip) { return zipError(zip_get_error(zip)); }

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// A folder entry: a name ending in "/", or the folder flag of the system
// that made the archive.
bool isFolder(zip_t* zip, zip_uint64_t index, std::string_view name) {
  if (name.ends_with('/')) return true;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
  if (system == ZIP_OPSYS_UNIX) return S_ISDIR(attributes >> 16);
  if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT) {
    return (attributes & 0x10) != 0;
  }
  return false;
}

// Up to `limit` bytes of an entry, from its start.
Result<std::string> readEntry(zip_t* zip, zip_uint64_t index, size_t limit) {
  ZipFile file(zip_fopen_index(zip, index, 0));
  if (!file) return zipError(zip);
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    zip_int64_t n = zip_fread(file.get(), buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0) return zipError(zip_file_get_error(file.get()));
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

PackArchive::PackArchive() : zip_(std::make_unique<Handle>()) {}
PackArchive::PackArchive(PackArchive&&) noexcept = default;
PackArchive& PackArchive::operator=(PackArchive&&) noexcept = default;
PackArchive::~PackArchive() = default;

Result<PackArchive> PackArchive::open(std::string_view bytes) {
  // libzip takes no bytes at all for an empty archive; a pack is never empty.
  if (bytes.empty()) return makeError("архив сборки: пустой файл");
  PackArchive archive;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    Error e = zipError(&error);
    zip_error_fini(&error);
    return e;
  }
  archive.zip_->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive.zip_->zip) {
    zip_source_free(source);
    Error e = zipError(&error);
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);

  zip_t* zip = archive.zip_->zip;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // Raw names: the bytes the archive holds, as every path check expects.
    const char* raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (!raw) return zipError(zip);
    std::string_view name(raw);
    if (name == "modrinth.index.json") {
      auto text = readEntry(zip, index, maxIndexBytes);
      if (!text) return text.error();
      if (auto st = decodePackIndexInto(*text, archive.index_); !st) return st.error();
      archive.hasIndex_ = true;
    } else if (name.starts_with("overrides/") && !isFolder(zip, index, name)) {
      archive.overrides_.push_back({std::string(name.substr(10)), index});
    }
  }
  return archive;
}

Result<std::string> PackArchive::read(const Override& entry, size_t limit) const {
  return readEntry(zip_->zip, entry.entry, limit);
}

}  // namespace brisval::pack
