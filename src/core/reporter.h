// Where a task's stages report to: the status line, the progress figure and
// the line of a download in progress. A stage takes a Reporter and knows
// nothing of the launcher's state; the task that runs the stages binds it
// (the play and sign-in tasks to App, the release tool to its terminal).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace brisval {

// What a status line is. A stage of the road always joins the log; a
// progress line replaces the log's last line when that one is a progress
// line of the same kind, so a long download leaves one line in the log
// instead of pushing every stage out of it. The status line itself always
// shows the newest text.
enum class StatusKind { stage, packDownload, gameDownload, modDownload };

// The status line (a stage), the progress figure (0..100) and the status
// line of a download in progress (a progress line of the kind its binder
// chose; `status` when empty). Any may be empty.
struct Reporter {
  std::function<void(std::string)> status;
  std::function<void(std::int64_t)> progress;
  std::function<void(std::string)> downloadStatus;
};

// The calls the stages make, each doing nothing where the binder left the
// function empty.
inline void reportStatus(const Reporter& report, std::string text) {
  if (report.status) report.status(std::move(text));
}
inline void reportProgress(const Reporter& report, std::int64_t value) {
  if (report.progress) report.progress(value);
}
inline void reportDownload(const Reporter& report, std::string text) {
  if (report.downloadStatus) {
    report.downloadStatus(std::move(text));
  } else {
    reportStatus(report, std::move(text));
  }
}

}  // namespace brisval
