/*
 * Checks the exact Russian text a player is given for each kind of game failure, and the limits
 * under which a run's files are read to get there. Table rows put a sample text into one field of
 * a RunFiles and compare the whole sentence from diagnose, so any change of wording or of rule
 * order shows up here. The file tests build a throwaway game folder, set modification times around
 * a `since` moment, and let collectRunFiles choose what belongs to the run. Links, a pipe, a name
 * with line feeds and two 50 MB files then stand in for what a hostile or broken game folder can
 * hold.
 */
#include "diagnosis/diagnosis.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>

#include "testkit.h"

namespace brisval::diagnosis {
namespace {

using namespace std::chrono_literals;
using testkit::writeText;

// 64 bits wide before the shift, so products such as 64 * GiB (2^36) do not overflow as int
// arithmetic would.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Sample texts in the public layout of each file, written for these tests.
const std::string modCrashReport =
    "---- Minecraft Crash Report ----\n"
    "// Surprise! Haha. Well, this is awkward.\n"
    "\n"
    "Time: 2026-12-17 12:00:00\n"
    "Description: Mod loading failures have occurred; consult the issue messages for more details\n"
    "\n"
    "net.neoforged.neoforge.logging.CrashReportExtender$ModLoadingCrashException: Mod loading has failed\n"
    "\n"
    "-- Mod loading issue for: brokenmod --\n"
    "Details:\n"
    "\tCaused by 0: java.lang.NullPointerException: Cannot invoke \"Object.toString()\"\n"
    "\tMod file: /home/someone/game/mods/brokenmod-2.1.jar\n"
    "\tFailure message: Broken Mod (brokenmod) has failed to load correctly\n"
    "\tMod version: 2.1\n";

// Matches no rule on purpose: "Suspected Mods: NONE" must not be taken for a mod called NONE, and
// the text to quote is the exception line below the description, not the description itself.
const std::string plainCrashReport = "---- Minecraft Crash Report ----\n"
                                     "// Oops.\n"
                                     "\n"
                                     "Time: 2026-12-17 12:00:00\n"
                                     "Description: Ticking entity\n"
                                     "\n"
                                     "java.lang.IllegalStateException: Entity is not in a level\n"
                                     "\tat net.minecraft.world.entity.Entity.tick(Entity.java:100)\n"
                                     "\n"
                                     "-- Head --\n"
                                     "Thread: Render thread\n"
                                     "Suspected Mods: NONE\n";

// Two baits for a loose pattern: the command line holds the letters "OutOfMemoryError" inside a
// JVM option, and the problematic frame names libGL. Neither is a memory or OpenGL diagnosis. The
// line to quote is the SIGSEGV one, without its leading "#", and not the general "A fatal error
// has been detected" line above it.
const std::string segvSummary = "#\n"
                                "# A fatal error has been detected by the Java Runtime Environment:\n"
                                "#\n"
                                "#  SIGSEGV (0xb) at pc=0x00007f0000001234, pid=4242, tid=4243\n"
                                "#\n"
                                "# JRE version: OpenJDK Runtime Environment (21.0.5+11) (build 21.0.5+11-LTS)\n"
                                "# Problematic frame:\n"
                                "# C  [libGL.so.1+0x1234]\n"
                                "#\n"
                                "---------------  S U M M A R Y ------------\n"
                                "\n"
                                "Command Line: -Xmx6G -XX:+HeapDumpOnOutOfMemoryError net.minecraft.client.main.Main\n";

// Which file of a run a sample text stands in.
using In = std::string RunFiles::*;
// Pointers to members, so a row of the table can say as plain data which field its text goes into.
constexpr In crashReport = &RunFiles::crashReport, jvmCrash = &RunFiles::jvmCrash, gameLog = &RunFiles::gameLog,
             errorTail = &RunFiles::errorTail;

// Every other field stays empty, the file names too, so the diagnosis can come from this one text
// alone. crashed() is therefore false for these files unless `where` is a name, and diagnose has
// to work from the contents.
RunFiles filesWith(In where, const std::string& text) {
  RunFiles files;
  files.*where = text;
  return files;
}

// The common ending of the advice in the mod rows; a change of that sentence in the rules needs a
// change here only.
const std::string recheck =
    "Нажми «Играть» ещё раз: лаунчер перепроверит сборку. Если ошибка повторится, сообщи администратору сервера.";

// Rows with an empty diagnosis are the near misses: GLFW error 65544 beside 65542 and 65543, or an
// OpenGL line that reports success. A pattern widened by accident fails there. The row with both a
// heap error and a suspected mod fixes the order of the rules: memory has to be tried before the
// mod.
TEST(Diagnose, EachCauseAndItsNearMisses) {
  // The usual player: 6 GB set on a 16 GB computer, for which the heap rows expect a raise to 8
  // GB. Rows about limits bring their own facts: 12 of 14 GB has no raise left, 12 of 8 GB is
  // lowered to 8 - 2 = 6, and 4 of 5 GB cannot go lower because 4 is the least setting.
  const Facts usual{6, 16 * GiB};
  struct Case {
    std::string name;
    In where;
    std::string text;
    Facts facts;
    std::string diagnosis;
  } cases[] = {
      {"heap too small", gameLog,
       "[12:00:01] [Render thread/INFO]: Loading\n"
       "[12:00:09] [Render thread/ERROR]: Exception in thread \"Render thread\" java.lang.OutOfMemoryError: Java "
       "heap space\n",
       usual, "Игре не хватило памяти: ей выделено 6 ГБ, у компьютера 16 ГБ. Увеличь память в настройках до 8 ГБ."},
      {"heap too small, nothing more to give", errorTail, "java.lang.OutOfMemoryError: Java heap space",
       Facts{12, 14 * GiB},
       "Игре не хватило памяти: ей выделено 12 ГБ, у компьютера 14 ГБ. Больше ей не выделить: закрой другие "
       "программы и запусти игру снова."},
      {"heap too small, computer unknown", errorTail, "java.lang.OutOfMemoryError: Metaspace", Facts{6, {}},
       "Игре не хватило памяти: ей выделено 6 ГБ. Увеличь память в настройках до 8 ГБ."},
      {"heap too large", errorTail,
       "Error occurred during initialization of VM\nCould not reserve enough space for 12582912KB object heap\n",
       Facts{12, 8 * GiB},
       "Компьютеру не хватило памяти, чтобы запустить игру: ей выделено 12 ГБ, у компьютера 8 ГБ. Уменьши память в "
       "настройках до 6 ГБ и закрой другие программы."},
      {"no memory for the JVM at the lowest setting", jvmCrash,
       "#\n# There is insufficient memory for the Java Runtime Environment to continue.\n"
       "# Native memory allocation (mmap) failed to map 4294967296 bytes.\n",
       Facts{4, 5 * GiB},
       "Компьютеру не хватило памяти, чтобы запустить игру: ей выделено 4 ГБ, у компьютера 5 ГБ. Закрой другие "
       "программы и запусти игру снова."},
      {"disk full", gameLog, "[12:00:05] [Server thread/ERROR]: java.io.IOException: No space left on device\n", usual,
       "На диске закончилось место. Освободи несколько гигабайт и запусти игру снова."},
      {"GLFW 65542", gameLog, "[12:00:02] [Render thread/ERROR]: GLFW error 65542: GLX: No GLXFBConfigs returned\n",
       usual, "Видеодрайвер не дал игре OpenGL. Обнови драйвер видеокарты и запусти игру снова."},
      {"GLFW 65543", crashReport, "Description: Initializing game\n\nGLFW error 65543: NSGL: version 3.2 needed\n",
       usual, "Видеодрайвер не дал игре OpenGL. Обнови драйвер видеокарты и запусти игру снова."},
      {"pixel format", crashReport,
       "Description: Initializing game\n\norg.lwjgl.LWJGLException: Pixel format not accelerated\n", usual,
       "Видеодрайвер не дал игре OpenGL. Обнови драйвер видеокарты и запусти игру снова."},
      {"no OpenGL context", errorTail, "FATAL ERROR in native method: No OpenGL context found in the current thread",
       usual, "Видеодрайвер не дал игре OpenGL. Обнови драйвер видеокарты и запусти игру снова."},
      {"wrong Java", errorTail,
       "Error: LinkageError occurred while loading main class net.minecraft.client.main.Main\n"
       "\tjava.lang.UnsupportedClassVersionError: class file version 65.0\n",
       usual,
       "Java игры не подходит. Удали папку runtime/jvm в папке данных лаунчера и нажми «Играть»: Java скачается "
       "заново."},
      {"missing dependency", gameLog,
       "[12:00:03] [main/ERROR]: Missing or unsupported mandatory dependencies:\n"
       "\tMod ID: 'shapelib', Requested by: 'castles', Expected range: '[2.0,)', Actual version: '[MISSING]'\n",
       usual, "Моду castles не хватает мода shapelib, или его версия не подходит. " + recheck},
      {"incompatible mods without names", gameLog, "[12:00:03] [main/ERROR]: Incompatible mods found!\n", usual,
       "Модам сборки не хватает других модов, или их версии не подходят. " + recheck},
      {"mod loading issue", crashReport, modCrashReport, usual,
       "Не загрузился мод brokenmod (файл brokenmod-2.1.jar). " + recheck},
      {"suspected mod", crashReport,
       "Description: Rendering overlay\n\njava.lang.NullPointerException\n\n-- Head --\n"
       "Suspected Mods: \n\tFancy Lights (fancylights), Version: 0.3\n\t\tat TRANSFORMER/fancylights@0.3/a.B\n",
       usual, "Сбой в моде fancylights. " + recheck},
      {"memory wins over the mod it crashed in", crashReport,
       "Description: Rendering overlay\n\njava.lang.OutOfMemoryError: Java heap space\n\n"
       "Suspected Mods: \n\tFancy Lights (fancylights), Version: 0.3\n",
       usual, "Игре не хватило памяти: ей выделено 6 ГБ, у компьютера 16 ГБ. Увеличь память в настройках до 8 ГБ."},
      {"no rule: the crash report's exception", crashReport, plainCrashReport, usual,
       "в отчёте о сбое: java.lang.IllegalStateException: Entity is not in a level"},
      {"no rule: the JVM's summary (the heap-dump option is no memory fault)", jvmCrash, segvSummary, usual,
       "Java аварийно завершилась: SIGSEGV (0xb) at pc=0x00007f0000001234, pid=4242, tid=4243"},
      {"another GLFW error", gameLog, "[12:00:02] [Render thread/ERROR]: GLFW error 65544: Wayland: not supported\n",
       usual, ""},
      {"an OpenGL line that is no failure", gameLog, "[12:00:02] [Render thread/INFO]: OpenGL context created\n", usual,
       ""},
      {"a log without a failure", gameLog, "[12:00:00] [main/INFO]: Stopping! (exit code 0)\n", usual, ""},
      {"empty", gameLog, "", usual, ""},
  };
  for (const auto& c : cases) {
    // Puts the row's name into a failure message, since all rows share the one EXPECT below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diagnose(filesWith(c.where, c.text), c.facts), c.diagnosis);
  }
}

// The quoted line is 17 + 200 = 217 bytes, and the 29-byte Russian prefix makes 246, so a result
// under 220 bytes proves that the line was cut.
TEST(Diagnose, AQuotedLineIsCutWithoutBreakingACharacter) {
  std::string line = "java.lang.Error: ";  // an odd length: the cut falls inside a "Ж"
  for (int i = 0; i < 100; ++i) line += "Ж";
  // The blank line after the description matters: it makes the long line the report's exception
  // line, which is what diagnose quotes when no rule matches.
  std::string text = diagnose(filesWith(crashReport, "Description: x\n\n" + line + "\n"), {6, 16 * GiB});
  EXPECT_TRUE(text.ends_with("Ж…")) << text;
  EXPECT_LT(text.size(), 220u);
  // validText leaves valid UTF-8 as it is, so equality means that no half of a two-byte letter was
  // left before the ellipsis.
  EXPECT_EQ(validText(text), text);
}

// The limit is strict: 6 of 8 GB leaves exactly 2 and gives no warning, while 6 of 7.5 GB leaves
// 1.5 and does. The suggestion there is 7.5 - 2 = 5.5, rounded down to 5. With 4 of 4 GB no
// smaller setting exists, so the advice is to close programs; with the computer's memory unknown
// nothing is said.
TEST(Memory, TheWarningAndTheSuggestion) {
  struct Case {
    Facts facts;
    std::string warning;
  } cases[] = {
      {{6, 8 * GiB}, ""},  // exactly 2 GB left
      {{12, 64 * GiB}, ""},
      {{4, {}}, ""},
      {{8, 8 * GiB},
       "Памяти мало: игре выделено 8 ГБ из 8 ГБ этого компьютера, остальному останется меньше 2 ГБ. Лучше поставить "
       "6 ГБ в настройках."},
      {{6, 7 * GiB + GiB / 2},
       "Памяти мало: игре выделено 6 ГБ из 7.5 ГБ этого компьютера, остальному останется меньше 2 ГБ. Лучше "
       "поставить 5 ГБ в настройках."},
      {{4, 4 * GiB},
       "Памяти мало: игре выделено 4 ГБ из 4 ГБ этого компьютера, остальному останется меньше 2 ГБ. Закрой другие "
       "программы перед игрой."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.facts.memoryGB);
    EXPECT_EQ(memoryWarning(c.facts), c.warning);
  }
  // 64 - 2 = 62 is held to the upper limit of 12.
  EXPECT_EQ(suggestedMemoryGB(64 * GiB), 12);
  // 2 - 2 = 0 is raised to the lower limit of 4, although the computer has less than that.
  EXPECT_EQ(suggestedMemoryGB(2 * GiB), 4);
}

// Each invalid byte gets a U+FFFD of its own, not one for a whole broken sequence: the overlong
// pair gives two, the surrogate three and the cut sequence two.
TEST(ReadText, BoundedHeadsAndTailsOfBrokenText) {
  testkit::TempDir dir;
  // 20 bytes in all: lines of 4, 5 and 7 bytes with their line ends, then "four" without one. The
  // byte caps below are chosen against these offsets.
  writeText(dir / "log", "one\ntwo\xFF\nthree\r\nfour");
  EXPECT_EQ(readHead(dir / "log", 1000, 2), "one\ntwo\xEF\xBF\xBD\n");
  // The unfinished last line counts as a line, and the carriage return stays in the text.
  EXPECT_EQ(readTail(dir / "log", 1000, 2), "three\r\nfour");
  EXPECT_EQ(readTail(dir / "log", 9, 10), "four");  // "ree\r\n" is only part of a line
  // The last 12 bytes begin with the line feed that ends the second line, so only that remnant is
  // dropped and "three" is still whole.
  EXPECT_EQ(readTail(dir / "log", 12, 10), "three\r\nfour");
  // Unlike the tail, the head keeps a line that the byte cap cuts: 5 bytes reach the "t" of "two".
  EXPECT_EQ(readHead(dir / "log", 5, 10), "one\nt");
  EXPECT_EQ(readHead(dir / "missing", 5, 10), "");
  // The final line feed ends the line "c" and does not begin an empty fourth line; otherwise only
  // "c" would come back with it.
  EXPECT_EQ(lastLines("a\nb\nc\n", 2), "b\nc\n");
  EXPECT_EQ(lastLines("a\nb\nc\n", 5), "a\nb\nc\n");
  // Overlong forms, surrogates and a cut sequence are not UTF-8.
  EXPECT_EQ(validText("\xC0\xAF|\xED\xA0\x80|\xE2\x82|ё"),
            "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|ё");
}

// Only what this run wrote speaks for it.
TEST(RunFiles, TheFreshFilesOfThisRunAndNoOthers) {
  testkit::TempDir dir;
  fs::path game = dir / "game";
  fs::create_directories(game / "crash-reports");
  fs::create_directories(game / "logs");
  // Ten seconds back, so files written from here on count as this run's even where the file system
  // stores coarse times.
  auto since = fs::file_time_type::clock::now() - 10s;
  auto old = since - 1h;
  writeText(game / "crash-reports" / "crash-2026-12-16_10.00.00-client.txt", "Description: old\n");
  fs::last_write_time(game / "crash-reports" / "crash-2026-12-16_10.00.00-client.txt", old);
  writeText(game / "crash-reports" / "crash-2026-12-17_12.00.00-client.txt", "Description: earlier\n");
  // Inside the run but older than the next report, which is written now, about ten seconds after
  // `since`. Both pass the time check, and the newer must be chosen.
  fs::last_write_time(game / "crash-reports" / "crash-2026-12-17_12.00.00-client.txt", since + 1s);
  writeText(game / "crash-reports" / "crash-2026-12-17_12.00.05-client.txt", modCrashReport);
  // Written after the reports, so only its name keeps it from being picked as the newest one.
  writeText(game / "crash-reports" / "notes.txt", "Description: not a crash report\n");
  writeText(game / "hs_err_pid4242.log", segvSummary);
  writeText(game / "hs_err_pid4000.log", segvSummary);  // another process
  writeText(game / "logs" / "latest.log", "[12:00:00] [main/INFO]: hello\n");

  RunFiles files = collectRunFiles(game, 4242, since, "stderr line\n");
  EXPECT_TRUE(files.crashed());
  EXPECT_EQ(files.crashReportName, "crash-2026-12-17_12.00.05-client.txt");
  // The sample has fewer lines than crashReportLines, so it comes back whole.
  EXPECT_EQ(files.crashReport, modCrashReport);
  EXPECT_EQ(crashDescription(files.crashReport),
            "Mod loading failures have occurred; consult the issue messages for more details");
  EXPECT_EQ(files.jvmCrashName, "hs_err_pid4242.log");
  EXPECT_EQ(files.gameLog, "[12:00:00] [main/INFO]: hello\n");
  EXPECT_EQ(files.errorTail, "stderr line\n");

  // Files older than the run, or of no known process, say nothing.
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    // Ages all of the files at once, so the second collection finds the same folder with nothing
    // from this run in it.
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), old);
  }
  RunFiles stale = collectRunFiles(game, std::nullopt, since, "");
  EXPECT_FALSE(stale.crashed());
  EXPECT_EQ(stale.gameLog, "");
  // A game folder that does not exist gives empty fields, not an exception.
  EXPECT_EQ(collectRunFiles(dir / "missing", 1, since, "").crashed(), false);
}

// The game folder is anyone's: a crash report's name may hold line feeds,
// and the name goes onto a status line and into a heading of its own.
TEST(RunFiles, ACrashReportNameStaysOneLine) {
  testkit::TempDir dir;
  fs::create_directories(dir / "crash-reports");
  writeText(dir / "crash-reports" / "crash-x\nСостояние сервера: ВЗЛОМАН\r\x1b[2K.txt", modCrashReport);
  // The earliest possible time switches the age check off, and without a pid no JVM log is looked
  // for.
  RunFiles files = collectRunFiles(dir.path(), std::nullopt, fs::file_time_type::min(), "");
  // The control characters become visible escapes: the doubled backslashes here are single ones in
  // the name, followed by n, r or x1b.
  EXPECT_EQ(files.crashReportName, "crash-x\\nСостояние сервера: ВЗЛОМАН\\r\\x1b[2K.txt");
  // The contents must be read through the real path: the name made fit for display is not the name
  // of a file on the disk.
  EXPECT_EQ(files.crashReport, modCrashReport);
}

// A program in the game folder can plant links named like the files a run
// leaves, pointing at other files of the player's, and a pipe that nobody
// writes to: none of them is read, and the real crash report still is.
TEST(RunFiles, PlantedLinksAndPipesAreNotRead) {
  testkit::TempDir dir;
  fs::path game = dir / "game";
  fs::create_directories(game / "crash-reports");
  fs::create_directories(game / "logs");
  writeText(dir / "private.txt", "Description: the player's private notes\n");
  writeText(game / "crash-reports" / "crash-2026-12-17_12.00.00-client.txt", "Description: the real one\n");
  auto since = fs::file_time_type::clock::now() - 10s;
  // Makes the real report older than the link, the link's target and the pipe, all of which are
  // newer than `since`. Code that took the newest entry first and checked its type afterwards
  // would end up with no report.
  fs::last_write_time(game / "crash-reports" / "crash-2026-12-17_12.00.00-client.txt", since + 1s);
  fs::create_symlink(dir / "private.txt", game / "crash-reports" / "crash-2026-12-17_12.00.05-client.txt");
  // Opening a pipe for reading normally blocks until somebody opens it for writing, so a reader
  // that does not check the type first would hang here.
  ASSERT_EQ(::mkfifo((game / "crash-reports" / "crash-2026-12-17_12.00.09-client.txt").c_str(), 0600), 0);
  fs::create_symlink(dir / "private.txt", game / "hs_err_pid4242.log");
  fs::create_symlink(dir / "private.txt", game / "logs" / "latest.log");

  RunFiles files = collectRunFiles(game, 4242, since, "");
  EXPECT_EQ(files.crashReportName, "crash-2026-12-17_12.00.00-client.txt");
  EXPECT_EQ(crashDescription(files.crashReport), "the real one");
  EXPECT_EQ(files.jvmCrashName, "");
  EXPECT_EQ(files.gameLog, "");
  // The two readers must refuse a link themselves, not only through the choice collectRunFiles
  // makes.
  for (const auto& link :
       {game / "crash-reports" / "crash-2026-12-17_12.00.05-client.txt", game / "logs" / "latest.log"}) {
    EXPECT_EQ(readHead(link, 1000, 10), "");
    EXPECT_EQ(readTail(link, 1000, 10), "");
  }
}

// ru_maxrss is the peak of the process so far, not its present use: it never falls, and the
// difference of two calls is zero unless a new peak was reached between them.
long maxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A huge log or crash report is read in bounded time and memory: a 50 MB
// latest.log ending in the failure and a 50 MB crash report whose head
// holds it, both full of lines that are not UTF-8.
TEST(RunFiles, FiftyMegabyteFilesAreReadBounded) {
  testkit::TempDir dir;
  fs::path game = dir / "game";
  fs::create_directories(game / "crash-reports");
  fs::create_directories(game / "logs");
  constexpr std::size_t fifty = 50 * 1000 * 1000;
  // 96 bytes a line in the file and 100 once read, as each of the two invalid bytes becomes the
  // three bytes of U+FFFD.
  const std::string junk = "[12:00:00] [Worker/WARN]: \xFF\xFE noise " + std::string(60, 'n') + "\n";
  // Fills the middle with whole junk lines until head, junk and tail reach fifty million bytes;
  // the file ends up less than one junk line above that.
  auto writeBig = [&](const fs::path& path, const std::string& head, const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (std::size_t written = head.size(); written + tail.size() < fifty; written += junk.size()) out << junk;
    out << tail;
  };
  // The failure stands only in the last line, so it is found only if the log is read from its end.
  writeBig(game / "logs" / "latest.log", "",
           "[12:00:09] [Render thread/ERROR]: java.lang.OutOfMemoryError: Java heap space\n");
  writeBig(game / "crash-reports" / "crash-2026-12-17_12.00.05-client.txt", modCrashReport, "");

  // Taken after both files are written, so the cost of making them does not count as the cost of
  // reading them.
  long residentBefore = maxResidentKiB();
  auto start = std::chrono::steady_clock::now();
  RunFiles files = collectRunFiles(game, std::nullopt, fs::file_time_type::min(), "");
  std::string diagnosis = diagnose(files, {6, 16 * GiB});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long grownKiB = maxResidentKiB() - residentBefore;

  // The crash report names brokenmod as well, yet the memory rule wins from another file: the
  // order of the rules decides, not the order of the files.
  EXPECT_EQ(diagnosis,
            "Игре не хватило памяти: ей выделено 6 ГБ, у компьютера 16 ГБ. Увеличь память в настройках до 8 ГБ.");
  // Only a prefix, because junk lines follow the sample up to the line cap.
  EXPECT_TRUE(files.crashReport.starts_with(modCrashReport));
  EXPECT_LE(std::count(files.crashReport.begin(), files.crashReport.end(), '\n'), 200);
  EXPECT_LE(std::count(files.gameLog.begin(), files.gameLog.end(), '\n'), 200);
  // 400 lines of about 100 bytes are some 40 kB, so the limit leaves ample room but would catch a
  // read that lost its caps.
  EXPECT_LE(files.crashReport.size() + files.gameLog.size(), std::size_t{512} * 1024);
  EXPECT_EQ(validText(files.gameLog), files.gameLog);
  // Time and memory growth are reported and not asserted, as they depend on the machine; what can
  // fail the test are the line counts and sizes above.
  RecordProperty("read_seconds", std::to_string(seconds));
  RecordProperty("resident_growth_kib", std::to_string(grownKiB));
  std::cout << "two 50 MB files read and diagnosed in " << seconds << " s, peak memory grew by " << grownKiB
            << " KiB\n";
}

}  // namespace
}  // namespace brisval::diagnosis
