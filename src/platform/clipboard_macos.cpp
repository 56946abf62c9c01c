// The clipboard through the system's pbcopy, which any thread may run.
#include <string>

#include "files/files.h"
#include "platform/clipboard.h"
#include "platform/process.h"

namespace brisval::platform {
Status copyToClipboard(std::string_view text) {
  // pbcopy puts its whole standard input on the clipboard as it is: the
  // text, without a line break. Its messages go where the launcher's go.
  auto input = openPipe();
  if (!input) return input.error();
  const ChildStream launcherStream{ChildStream::To::launcher};
  auto pid = spawnProcess("pbcopy", {}, std::nullopt, launcherStream, launcherStream,
                          {ChildStream::To::descriptor, input->read.get()});
  if (!pid) return pid.error();
  // Only pbcopy reads now. Should it end early, the write fails with EPIPE
  // (the launcher ignores SIGPIPE) instead of waiting for a reader.
  (void)input->read.close();
  Status written = files::writeAll(input->write.get(), text, "pbcopy");
  (void)input->write.close();  // the end of the text
  // A pbcopy that failed explains a failed write as well.
  auto status = reapChild(*pid);
  if (!status) return wrapError("pbcopy", status.error());
  if (Status ended = describeEnd(*status); !ended) return wrapError("pbcopy", ended.error());
  if (!written) return wrapError("не удалось передать текст pbcopy", written.error());
  return {};
}

}  // namespace brisval::platform
