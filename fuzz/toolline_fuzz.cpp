// Fuzzes the reading of the game tool's output, which the launcher takes
// from a child it does not control: the line scanner over a real descriptor
// and, for every line it gives, the field splitting, the download progress,
// the showable text and the error tail, and the account listing over the
// whole output. The first byte picks the longest line accepted; the rest is
// what the tool wrote. The scanner must give exactly the lines the bytes
// hold, in order, and stop at the first one that is too long.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool/tool.h"

using namespace brisval;
using namespace brisval::tool;

// The launcher's build puts the carried tool here; nothing in this target
// extracts it.
extern "C" const char brisval_game_tool_begin[] = "";
extern "C" const char brisval_game_tool_end[] = "";

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Around the scanner's 4 KiB start and the launcher's own limit.
constexpr size_t lineLimits[] = {1, 2, 64, 4095, 4096, 4097, 10000, maxToolLine};

// The lines scanLines should give for `output`, and whether it should stop
// at a line longer than `maxLine`.
std::pair<std::vector<std::string_view>, ScanEnd> expectedLines(std::string_view output, size_t maxLine) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.size() > maxLine) return {lines, ScanEnd::lineTooLong};
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return {lines, ScanEnd::eof};
}

// A descriptor that reads `bytes` and then the end, as a pipe from a child
// that has exited.
int descriptorOf(std::string_view bytes) {
  int fd = memfd_create("tool-output", MFD_CLOEXEC);
  require(fd >= 0);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    require(n > 0);
    done += static_cast<size_t>(n);
  }
  require(::lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

void checkLine(std::string_view line, ErrorTail& tail) {
  for (char separator : {'\t', '/'}) {
    auto fields = splitFields(line, separator);
    require(fields.size() == static_cast<size_t>(std::count(line.begin(), line.end(), separator)) + 1);
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) joined += separator;
      joined += fields[i];
    }
    require(joined == line);
  }
  auto progress = minecraftDownloadProgress(line);
  require(progress.percent >= 0 && progress.percent <= 100 && !progress.text.empty());
  if (auto shown = showable(line, 250)) require(shown->size() <= 250 && line.starts_with(*shown));
  tail.line(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const size_t maxLine = lineLimits[bytes[0] % std::size(lineLimits)];
  std::string_view output(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  int fd = descriptorOf(output);
  std::vector<std::string> lines;
  ErrorTail tail;
  ScanEnd end = scanLines(fd, maxLine, [&](std::string_view line) {
    checkLine(line, tail);
    lines.emplace_back(line);
  });
  ::close(fd);
  auto [expected, expectedEnd] = expectedLines(output, maxLine);
  require(end == expectedEnd && std::equal(lines.begin(), lines.end(), expected.begin(), expected.end()));

  const Error explained = tail.explain(makeError("exit status 1", errorkind::exit));
  require(explained.message.starts_with("exit status 1") && explained.kind == errorkind::exit);

  for (const auto& name : accountNames(output)) require(validNick(name));
  return 0;
}
