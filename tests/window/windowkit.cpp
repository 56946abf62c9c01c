// What the window tests and the window benchmark share (windowkit.h).
#include "windowkit.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "testkit.h"

namespace brisval::windowkit {

using namespace std::chrono_literals;
using brisval::testkit::Process;

std::string playScenario(const fs::path& started, const fs::path& joined, int downloadSeconds, int holdSeconds) {
  return "== start\n"
         "args " +
         started.string() +
         "\n"
         "out download\t1/2\t2097152/4194304\t1\t2097152\n"
         "sleep " +
         std::to_string(downloadSeconds) +
         "\n"
         "out resources_downloaded\n"
         "out neoforge_installing\tmissing_version_metadata\n"
         "out neoforge_installed\n"
         "out load_jvm\t21\n"
         "out launching\n"
         "out launched\t4242\n"
         "join\n"
         "args " +
         joined.string() +
         "\n"
         "hold " +
         std::to_string(holdSeconds) +
         "\n"
         "out terminated\t0\n";
}

int exitCode(std::optional<int> status) {
  if (!status) return -1000;  // still running
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -WTERMSIG(*status);
}

std::string helperLine(std::vector<std::string> argv, std::chrono::seconds timeout) {
  Process helper(std::move(argv));
  std::string line = helper.readLine(timeout).value_or("");
  auto status = helper.wait(timeout);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "";
  return line;
}

std::string xwin(std::vector<std::string> args) {
  args.insert(args.begin(), BRISVAL_XWIN);
  return helperLine(std::move(args));
}

int pointer(std::vector<std::string> commands) {
  commands.insert(commands.begin(), BRISVAL_XDOTOOL);
  Process xdotool(std::move(commands));
  return exitCode(xdotool.wait(30s));
}

Picture readPpm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Picture picture;
  std::string magic;
  int maxValue = 0;
  in >> magic >> picture.width >> picture.height >> maxValue;
  in.get();
  picture.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (magic != "P6" || picture.rgb.size() != size_t(picture.width) * picture.height * 3) return {};
  return picture;
}

std::optional<Picture> shotWhen(const std::string& window, const fs::path& ppm,
                                const std::function<bool(const Picture&)>& wanted, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (xwin({"shot", window, ppm.string()}).empty() && fs::exists(ppm)) {
      Picture picture = readPpm(ppm);
      if (picture.width > 0 && wanted(picture)) return picture;
    }
    std::this_thread::sleep_for(250ms);
  }
  return std::nullopt;
}

namespace {

// A pixel of the play button's green (#648154).
bool accentAt(const Picture& picture, int x, int y) {
  size_t at = (size_t(y) * picture.width + x) * 3;
  auto near = [&](size_t i, int want) { return std::abs(static_cast<unsigned char>(picture.rgb[i]) - want) <= 6; };
  return near(at, 100) && near(at + 1, 129) && near(at + 2, 84);
}

// The longest unbroken stretch of the green in row `y`: the enabled button's
// width, or how far the progress bar's figure reaches. The picture beside
// them has a few pixels of that green too, never many in a row.
struct Stretch {
  int start = 0, length = 0;
};

Stretch accentStretch(const Picture& picture, int y) {
  Stretch best, run;
  for (int x = 0; x < picture.width; ++x) {
    if (!accentAt(picture, x, y)) {
      run = {x + 1, 0};
    } else if (++run.length > best.length) {
      best = run;
    }
  }
  return best;
}

}  // namespace

size_t accentPixels(const Picture& picture) {
  size_t count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) count += accentAt(picture, x, y);
  }
  return count;
}

int longestAccentStretch(const Picture& picture) {
  int longest = 0;
  for (int y = 0; y < picture.height; ++y) longest = std::max(longest, accentStretch(picture, y).length);
  return longest;
}

Box playButton(const Picture& picture) {
  Box box{picture.width, picture.height, -1, -1};
  for (int y = 0; y < picture.height; ++y) {
    Stretch stretch = accentStretch(picture, y);
    if (stretch.length < 200) continue;
    box = {std::min(box.left, stretch.start), std::min(box.top, y),
           std::max(box.right, stretch.start + stretch.length - 1), std::max(box.bottom, y)};
  }
  return box;
}

// The progress bar lies under the button, as wide as it: a row there whose
// pixels (rounded ends aside) are all off the page's background #fcfcfa,
// whether it shows a figure or the moving highlight. The status line below
// it is text on the background, so it never fills a row.
bool progressShown(const Picture& picture, const Box& button) {
  auto offBackground = [&](int x, int y) {
    size_t at = (size_t(y) * picture.width + x) * 3;
    const int background[3] = {252, 252, 250};
    for (int c = 0; c < 3; ++c) {
      if (std::abs(static_cast<unsigned char>(picture.rgb[at + c]) - background[c]) > 8) return true;
    }
    return false;
  };
  // The button's own soft lower edge stays out of the search.
  for (int y = button.bottom + 4; y <= std::min(button.bottom + 40, picture.height - 1); ++y) {
    bool filled = true;
    for (int x = button.left + 8; x <= button.right - 8 && filled; ++x) filled = offBackground(x, y);
    if (filled) return true;
  }
  return false;
}

bool buttonEnabled(const Picture& picture) {
  return accentPixels(picture) > 5000;
}

// The footer's server line shows the online dot, in the same green: the
// only place in the bottom rows that has it.
bool serverOnline(const Picture& picture) {
  size_t count = 0;
  for (int y = std::max(0, picture.height - 48); y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) count += accentAt(picture, x, y);
  }
  return count >= 12;
}

}  // namespace brisval::windowkit
