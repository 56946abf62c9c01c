// What the window tests and the window benchmark share: the helper programs
// that stand in for a window manager, a screen grabber and the player's
// pointer (xwin, xdotool), and what a screenshot of the launcher's window
// shows (its play button, the progress bar, the server's online dot).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisval::windowkit {

namespace fs = std::filesystem;

// The stand-in game tool's start (a scenario for BRISVAL_STANDIN_SCENARIO):
// it leaves the file `started`, shows a download at half way for
// `downloadSeconds`, the installer's and the launch's lines, joins the
// server, leaves the file `joined` and stays there for `holdSeconds`, then
// ends as a game that closed normally.
std::string playScenario(const fs::path& started, const fs::path& joined, int downloadSeconds, int holdSeconds);

// A wait status as an exit code: the code, minus the signal that ended the
// process, or -1000 while it still runs.
int exitCode(std::optional<int> status);

// Runs a helper to its end and gives its first line of output (empty when
// it printed none or failed).
std::string helperLine(std::vector<std::string> argv, std::chrono::seconds timeout = std::chrono::seconds(60));

// xwin ARGS... (tests/window/xwin.cpp): its first line of output.
std::string xwin(std::vector<std::string> args);

// The pointer, moved and clicked as the player would (xdotool's commands);
// xdotool's exit code.
int pointer(std::vector<std::string> commands);

struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};

// A binary PPM file (P6, 8 bits); an empty picture when it is not one.
Picture readPpm(const fs::path& file);

// Takes screenshots of `window` into `ppm` until one shows what `wanted`
// looks for, for at most `limit`.
std::optional<Picture> shotWhen(const std::string& window, const fs::path& ppm,
                                const std::function<bool(const Picture&)>& wanted, std::chrono::seconds limit);

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// Pixels of the play button's green (#648154), which the page shows at full
// strength only on an enabled button (a disabled one is drawn at 48 %
// opacity) and on the progress bar's figure.
size_t accentPixels(const Picture& picture);
// The longest unbroken stretch of that green in any row: the enabled
// button's width, or how far the progress bar's figure reaches.
int longestAccentStretch(const Picture& picture);
// Where the enabled play button is: the rows with a long stretch of its green.
Box playButton(const Picture& picture);
// The progress bar under the button is shown, with a figure or the moving
// highlight.
bool progressShown(const Picture& picture, const Box& button);
// The page has its state document and the button takes a press.
bool buttonEnabled(const Picture& picture);
// The footer's server line shows the online dot.
bool serverOnline(const Picture& picture);

}  // namespace brisval::windowkit
