// brisval-release build: the pack read back with the launcher's own archive
// reader, the same bytes from the same inputs, and the inputs it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "build_config.h"
#include "pack/pack.h"
#include "testkit.h"
#include "toolrun.h"

namespace brisval::releasetest {
namespace {

using testkit::readText;
using testkit::writeText;

// The mods and overrides folders of a pack below one folder.
struct Inputs {
  // Only the two paths are computed here and the disk is not touched, so an Inputs can also be
  // laid over folders that something else filled, as SameInputsGiveSameBytes does after
  // copyBackwards.
  explicit Inputs(const fs::path& dir) : mods(dir / "mods"), overrides(dir / "overrides") {}

  // A small pack laid out as an operator would, with files the build must
  // leave out.
  static Inputs laidOut(const fs::path& dir) {
    Inputs in(dir);
    in.writeFiles();
    return in;
  }

  // Three .jar files directly in mods and two files below overrides must reach the pack. The
  // readme, the jar in "old" and the empty "config/empty" folder must not, which is why the build
  // reports "3 mods, 2 override files".
  void writeFiles() const {
    fs::create_directories(mods / "old");
    fs::create_directories(overrides / "config" / "empty");
    // Later tests compute the expected digests by calling noise again with the same arguments, so
    // the sizes and second arguments here must match the table in PackHoldsWhatTheLauncherReads.
    // The b file is written before the a file, so creation order differs from the sorted order the
    // index must have.
    writeText(mods / "b-mod.jar", noise(3000, 2));
    writeText(mods / "a mod+.jar", noise(1000, 1));
    writeText(mods / "ящик.jar", "box");
    writeText(mods / "readme.txt", "not a mod");
    writeText(mods / "old" / "c.jar", "in a subfolder: not a mod of the pack");
    writeText(overrides / "options.txt", "renderDistance:8\n");
    writeText(overrides / "config" / "a.toml", "x = 1\n");
  }

  // The list starts at the command name and leaves out the tool's own path: runTool takes it as it
  // is, while a caller of runProgram has to put the path in front.
  std::vector<std::string> args(const fs::path& output,
                                const std::string& base = "https://mc.brisval.test:8443") const {
    return {"build", "--mods",    mods.string(), "--overrides", overrides.string(), "--base-url",
            base,    "--version", "7.1",         "-o",          output.string()};
  }

  fs::path mods;
  fs::path overrides;
};

TEST(Build, PackHoldsWhatTheLauncherReads) {
  testkit::TempDir dir;
  Inputs inputs = Inputs::laidOut(dir.path());
  fs::path output = dir / "p.mrpack";
  // The base URL ends in a slash here, unlike the default, yet the expected download URLs below
  // have a single slash before "mods".
  ToolRun run = runTool(inputs.args(output, "https://mc.brisval.test:8443/"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 mods, 2 override files"), std::string::npos) << run.out;

  std::string bytes = readText(output);
  auto archive = pack::PackArchive::open(bytes);
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  const pack::PackIndex& index = archive->index();
  EXPECT_TRUE(pack::checkCompatible(index).ok());
  EXPECT_EQ(index.Dependencies,
            (std::map<std::string, std::string>{{"minecraft", std::string(build::minecraftVersion)},
                                                {"neoforge", std::string(build::neoforgeVersion)}}));

  struct Mod {
    std::string path, content, url;
  };
  // Sorted by the bytes of the names; every byte outside the URL's plain
  // characters escaped in the download URL.
  const std::vector<Mod> mods{
      {"mods/a mod+.jar", noise(1000, 1), "https://mc.brisval.test:8443/mods/a%20mod%2B.jar"},
      {"mods/b-mod.jar", noise(3000, 2), "https://mc.brisval.test:8443/mods/b-mod.jar"},
      {"mods/ящик.jar", "box", "https://mc.brisval.test:8443/mods/%D1%8F%D1%89%D0%B8%D0%BA.jar"},
  };
  // The loop indexes both lists by the same i, so the sizes must agree before it starts. As a
  // worked example of the order and the escaping, "a" is byte 61, "b" is 62 and "я" begins with
  // D1, so the Cyrillic name comes last; its four letters take two bytes each and become eight
  // escapes.
  ASSERT_EQ(index.Files.size(), mods.size());
  for (size_t i = 0; i < mods.size(); ++i) {
    SCOPED_TRACE(mods[i].path);
    const auto& file = index.Files[i];
    EXPECT_EQ(file.Path, mods[i].path);
    EXPECT_EQ(file.Hashes.at("sha512"), pack::sha512Hex(mods[i].content));
    EXPECT_EQ(file.FileSize, static_cast<std::int64_t>(mods[i].content.size()));
    EXPECT_EQ(file.Downloads, std::vector<std::string>{mods[i].url});
  }

  std::vector<std::pair<std::string, std::string>> overrides;
  // Entry names come back relative to the game folder, without the "overrides/" prefix. The list
  // is compared in archive order, so this also fixes that "config/a.toml" is stored before
  // "options.txt" and that no entry for the empty folder is listed.
  for (const auto& entry : archive->overrides()) overrides.emplace_back(entry.name, *archive->read(entry));
  EXPECT_EQ(overrides, (std::vector<std::pair<std::string, std::string>>{{"config/a.toml", "x = 1\n"},
                                                                         {"options.txt", "renderDistance:8\n"}}));
}

// The same files in another folder, created in the opposite order and with
// other modification times.
void copyBackwards(const fs::path& from, const fs::path& to) {
  // The paths are collected and sorted first because directory iteration has no defined order;
  // sorting through reverse iterators gives descending order. Folders are recreated only as
  // parents of files, so "config/empty" is missing from the copy and the byte comparison also
  // shows that an empty folder leaves no trace.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.rbegin(), files.rend());
  auto time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const auto& file : files) {
    fs::path target = to / file.lexically_relative(from);
    fs::create_directories(target.parent_path());
    fs::copy_file(file, target);
    fs::last_write_time(target, time);
    time += std::chrono::hours(7);
  }
}

TEST(Build, SameInputsGiveSameBytes) {
  testkit::TempDir first, second;
  Inputs inputs = Inputs::laidOut(first.path());
  ToolRun run = runTool(inputs.args(first / "p.mrpack"));
  ASSERT_EQ(run.status, 0) << run.err;

  copyBackwards(first / "mods", second / "mods");
  copyBackwards(first / "overrides", second / "overrides");
  Inputs again(second.path());
  // Another time zone and another moment: neither may reach the archive.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The pause above is longer than the two-second step of the classic zip timestamp, so a stored
  // build time would differ between the packs. runProgram is used because this run needs its own
  // TZ, and it expects the program as the first argument.
  auto args = again.args(second / "p.mrpack");
  args.insert(args.begin(), releaseTool().string());
  run = runProgram(args, {{"TZ", "Asia/Vladivostok"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readText(first / "p.mrpack"), readText(second / "p.mrpack"));

  // And the bytes do follow the content.
  writeText(second / "overrides" / "options.txt", "renderDistance:9\n");
  // Going from 8 to 9 keeps the file's length, so the packs can differ only through its content.
  // The output gets a new name.
  run = runTool(again.args(second / "q.mrpack"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(readText(first / "p.mrpack"), readText(second / "q.mrpack"));
}

TEST(Build, RefusesWhatTheLauncherWouldNotInstall) {
  // One way to spoil a good pack: bend changes the laid-out files, or is null when only the base
  // URL is at fault, and expect is a part of the error text.
  struct Case {
    const char* name;
    std::function<void(Inputs&)> bend;
    const char* expect;
    std::string base = "https://mc.brisval.test:8443";
  };
  const std::vector<Case> cases{
      {"no mods",
       [](Inputs& in) {
         fs::remove_all(in.mods);
         fs::create_directories(in.mods);
       },
       "no .jar files"},
      {"mods folder missing", [](Inputs& in) { fs::remove_all(in.mods); }, "mods folder"},
      {"plain http", nullptr, "must begin with https://", "http://mc.brisval.test:8080"},
      {"backslash in an override name", [](Inputs& in) { writeText(in.overrides / "a\\b.txt", "x"); }, "«unsafe path»"},
      {"override the launcher refuses",
       [](Inputs& in) { writeText(in.overrides / "big.bin", std::string(pack::maxPackSize + 1, '\0')); },
       "larger than 20 MiB"},
  };
  // Each case gets its own folder, so what one bend deletes or adds cannot influence the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    Inputs inputs = Inputs::laidOut(dir.path());
    if (c.bend) c.bend(inputs);
    ToolRun run = runTool(inputs.args(dir / "p.mrpack", c.base));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.expect), std::string::npos) << run.err;
    // A refused build must not leave a pack at the output path, where it could be mistaken for a
    // finished one.
    EXPECT_FALSE(fs::exists(dir / "p.mrpack"));
  }
}

}  // namespace
}  // namespace brisval::releasetest
