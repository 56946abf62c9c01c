#include <signal.h>

#include "platform/process.h"

namespace brisval::platform {
namespace {

struct SignalText {
  int sig;
  const char* text;
};

// Linux's texts (glibc's sigdescr_np) for the signals both systems have, so
// that a game's end reads the same on both. Darwin's own do not fit:
// strsignal appends the number ("Terminated: 15"), and its sys_siglist names
// some signals otherwise ("Abort trap", "Suspended"). SIGEMT and SIGINFO,
// which only Darwin has and which hardly ever end a game (SIGINFO is ignored
// by default), are left to the caller's "signal N".
constexpr SignalText texts[] = {
    {SIGHUP, "Hangup"},
    {SIGINT, "Interrupt"},
    {SIGQUIT, "Quit"},
    {SIGILL, "Illegal instruction"},
    {SIGTRAP, "Trace/breakpoint trap"},
    {SIGABRT, "Aborted"},
    {SIGBUS, "Bus error"},
    {SIGFPE, "Floating point exception"},
    {SIGKILL, "Killed"},
    {SIGUSR1, "User defined signal 1"},
    {SIGSEGV, "Segmentation fault"},
    {SIGUSR2, "User defined signal 2"},
    {SIGPIPE, "Broken pipe"},
    {SIGALRM, "Alarm clock"},
    {SIGTERM, "Terminated"},
    {SIGCHLD, "Child exited"},
    {SIGCONT, "Continued"},
    {SIGSTOP, "Stopped (signal)"},
    {SIGTSTP, "Stopped"},
    {SIGTTIN, "Stopped (tty input)"},
    {SIGTTOU, "Stopped (tty output)"},
    {SIGURG, "Urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "File size limit exceeded"},
    {SIGVTALRM, "Virtual timer expired"},
    {SIGPROF, "Profiling timer expired"},
    {SIGWINCH, "Window changed"},
    {SIGIO, "I/O possible"},
    {SIGSYS, "Bad system call"},
};

}  // namespace

std::optional<std::string> signalDescription(int sig) {
  for (const auto& entry : texts) {
    if (entry.sig == sig) return std::string(entry.text);
  }
  return std::nullopt;
}

}  // namespace brisval::platform
