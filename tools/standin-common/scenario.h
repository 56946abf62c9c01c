// The scenario files of the two stand-ins, the stand-in game tool and the
// stand-in Java: the file an environment variable names, read into lines of
// a word and the rest, the values those lines carry, and the files a
// scenario asks a stand-in to write. Each stand-in gives the words their
// meaning and says a mistake its own way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brisval::standin {

// One line of a scenario: its first word and what follows the first space
// (empty when there is no space). Every byte stays as written.
struct Line {
  std::string text;
  std::string word;
  std::string rest;
};

// The lines of the scenario file that the environment variable `variable`
// names, in order; none when the variable is unset or empty. The error
// reads "cannot read FILE".
Result<std::vector<Line>> readScenario(const char* variable);

// The lines of every section "== NAME" (blanks and a carriage return after
// the name do not count), in order; nothing when there is no such section.
std::optional<std::vector<Line>> section(const std::vector<Line>& lines, std::string_view name);

// A number of seconds, fractions allowed, not negative.
std::optional<double> seconds(std::string_view text);
// An exit status, 0 to 255.
std::optional<int> exitStatus(std::string_view text);
// The signal of a name with or without "SIG" ("TERM", "SIGKILL"); 0 for none.
int signalNamed(std::string_view name);
// The name of a signal without "SIG" ("TERM"); "?" for one it does not know.
std::string_view signalName(int sig);

// Appends each of `lines` and a line feed to `file`. The error reads
// "cannot write FILE".
Status appendLines(const std::string& file, const std::vector<std::string>& lines);

}  // namespace brisval::standin
