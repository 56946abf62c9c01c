// The pack archive, read from memory with libzip.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <set>

#include "core/owned.h"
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

Error zipError(zip_error_t* error) {
  return makeError("архив сборки: " + std::string(zip_error_strerror(error)));
}

Error zipError(zip_t* zip) {
  return zipError(zip_get_error(zip));
}

using ZipFile = Owned<zip_file_t, zip_fclose>;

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

// A sane pack holds a few hundred entries; the overrides, at most 20 MiB
// each, together no more than this: by the sizes the archive declares when
// it is opened, and by the bytes they inflate to as they are read.
constexpr zip_int64_t maxEntries = 10000;
constexpr zip_uint64_t maxOverridesTotal = 256ull * 1024 * 1024;

Error overridesTooLarge() {
  return makeError("архив сборки: файлы overrides больше 256 МБ", errorkind::overridesTooLarge);
}

std::uint64_t little(std::string_view bytes, size_t at, size_t width) {
  std::uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The bytes of the archive that each entry's local header and data take,
// [begin, end), from the central directory (in its order). libzip does not
// tell where an entry lies, and entries that share bytes let a small
// archive name endless data.
struct Span {
  std::uint64_t begin, end;
};

Result<std::vector<Span>> entrySpans(std::string_view bytes) {
  const Error broken = makeError("архив сборки: неверная структура");
  if (bytes.size() < 22) return broken;
  size_t eocd = bytes.size() - 22;
  size_t lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
  while (bytes.substr(eocd, 4) != std::string_view("PK\5\6", 4)) {
    if (eocd == lowest) return broken;
    --eocd;
  }
  std::uint64_t count = little(bytes, eocd + 10, 2);
  std::uint64_t cd = little(bytes, eocd + 16, 4);
  if (eocd >= 20 && bytes.substr(eocd - 20, 4) == std::string_view("PK\6\7", 4)) {
    std::uint64_t zip64 = little(bytes, eocd - 20 + 8, 8);
    if (zip64 > bytes.size() - 56 || bytes.substr(zip64, 4) != std::string_view("PK\6\6", 4)) return broken;
    count = little(bytes, zip64 + 32, 8);
    cd = little(bytes, zip64 + 48, 8);
  }
  if (count > static_cast<std::uint64_t>(maxEntries)) return makeError("архив сборки: слишком много файлов");
  std::vector<Span> spans;
  std::uint64_t at = cd;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at > bytes.size() || bytes.size() - at < 46 || bytes.substr(at, 4) != std::string_view("PK\1\2", 4)) {
      return broken;
    }
    std::uint64_t compressed = little(bytes, at + 20, 4), size = little(bytes, at + 24, 4);
    std::uint64_t local = little(bytes, at + 42, 4);
    size_t nameLength = little(bytes, at + 28, 2), extraLength = little(bytes, at + 30, 2);
    size_t commentLength = little(bytes, at + 32, 2);
    std::uint64_t next = at + 46 + nameLength + extraLength + commentLength;
    if (next > bytes.size()) return broken;
    // Values too large for their fields stand in the ZIP64 extra field, in
    // this order.
    std::string_view extra = bytes.substr(at + 46 + nameLength, extraLength);
    while (extra.size() >= 4) {
      size_t length = little(extra, 2, 2);
      if (length > extra.size() - 4) return broken;
      if (little(extra, 0, 2) == 1) {
        size_t field = 4;
        for (std::uint64_t* value : {&size, &compressed, &local}) {
          if (*value != 0xffffffff) continue;
          if (field + 8 > length + 4) return broken;
          *value = little(extra, field, 8);
          field += 8;
        }
      }
      extra.remove_prefix(4 + length);
    }
    if (local > bytes.size() || bytes.size() - local < 30 || bytes.substr(local, 4) != std::string_view("PK\3\4", 4)) {
      return broken;
    }
    std::uint64_t data = local + 30 + little(bytes, local + 26, 2) + little(bytes, local + 28, 2);
    if (compressed > bytes.size() || data > bytes.size() - compressed) return broken;
    spans.push_back({local, data + compressed});
    at = next;
  }
  return spans;
}

bool anyOverlap(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) return true;
  }
  return false;
}

// The archive's shape, checked before any entry is read: a sane number of
// entries, no two sharing bytes, no name twice, and overrides that fit.
Status checkShape(zip_t* zip, std::string_view bytes) {
  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count > maxEntries) return makeError("архив сборки: слишком много файлов");
  auto spans = entrySpans(bytes);
  if (!spans) return spans.error();
  if (spans->size() != static_cast<size_t>(count)) return makeError("архив сборки: неверная структура");
  if (anyOverlap(std::move(*spans))) return makeError("архив сборки: файлы занимают одни и те же байты");
  std::set<std::string_view> names;
  zip_uint64_t overrides = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (!raw) return zipError(zip);
    if (!names.insert(raw).second) return makeError("архив сборки: имя файла повторяется");
    zip_stat_t st;
    if (std::string_view(raw).starts_with("overrides/") && zip_stat_index(zip, index, 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE)) {
      overrides += std::min<zip_uint64_t>(st.size, maxOverridesTotal + 1);
      if (overrides > maxOverridesTotal) return overridesTooLarge();
    }
  }
  return {};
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
  RETURN_IF_ERROR(checkShape(zip, bytes));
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
      RETURN_IF_ERROR(decodePackIndexInto(*text, archive.index_));
      archive.hasIndex_ = true;
    } else if (name.starts_with("overrides/") && !isFolder(zip, index, name)) {
      archive.overrides_.push_back({std::string(name.substr(10)), index});
    }
  }
  return archive;
}

Result<std::string> PackArchive::read(const Override& entry, size_t limit) {
  // libzip inflates an entry to its end whatever size it declares, so the
  // bytes are counted as they come: one past the room left tells that the
  // overrides are too large.
  const std::uint64_t room = maxOverridesTotal - overridesRead_;
  auto content = readEntry(zip_->zip, entry.entry, static_cast<size_t>(std::min<std::uint64_t>(limit, room + 1)));
  if (!content) return content.error();
  if (content->size() > room) return overridesTooLarge();
  overridesRead_ += content->size();
  return content;
}

Result<std::string> PackArchive::readNamed(std::string_view name, size_t limit) const {
  zip_int64_t index = zip_name_locate(zip_->zip, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0 || name.find('\0') != std::string_view::npos) {
    return makeError("архив сборки: нет файла " + std::string(name), errorkind::notFound);
  }
  return readEntry(zip_->zip, static_cast<zip_uint64_t>(index), limit);
}

}  // namespace brisval::pack
