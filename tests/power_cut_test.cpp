// What a power cut can leave, at any moment of a run of either program, in
// the way Pillai et al. check applications (ALICE, OSDI 2014): the run's
// file-system calls are recorded with strace, and every state of the disk
// that a cut could leave is rebuilt from them under the usual model of
// persistence. Written data reaches the disk only through an fsync of its
// file, a new, changed or removed name only through an fsync of its
// folder; anything not yet synced may or may not be there, in any order,
// and a write may be there in part. In every such state each file must be
// the old one or the new one, and once the success screen or the closing
// lines are out, all of them new. The world's three files take their names
// together, with one folder sync after the three renames: a cut in that
// moment may leave any of them new. The in-place way promises less: there,
// only the last holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// One step of a run that a cut may or may not have let reach the disk, or
// that forces earlier ones there.
struct Step {
  enum Kind { data, truncate, link, unlink, rename, exchange, syncFile, syncFolder, screen };
  Kind kind = screen;
  int inode = -1;
  std::string name{};  // link, unlink, rename, exchange: the name (rename: from)
  std::string to{};    // rename, exchange: the other name
  std::uint64_t offset = 0;
  std::string bytes{};  // data: what was written; screen: what was shown
};

// A disk: names in the folder, and each file's bytes.
struct Disk {
  std::map<std::string, int> names;
  std::map<int, std::string> files;
};

// A string as strace -xx shows it: "\x44\x4f...".
std::string decode(const std::string& quoted) {
  std::string bytes;
  for (std::size_t i = 1; i + 4 <= quoted.size() && quoted.compare(i, 2, "\\x") == 0; i += 4) {
    bytes += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
  }
  return bytes;
}

std::vector<std::string> splitArguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(", ", start)) != std::string::npos;
       start = comma + 2) {
    arguments.push_back(text.substr(start, comma - start));
  }
  arguments.push_back(text.substr(start));
  return arguments;
}

// The steps of a run, read from strace's record of it (-xx: every byte of
// a string as \xHH, so no comma is ever inside one).
class Trace {
 public:
  Trace(const std::string& log, const Disk& before) : volatile_(before) {
    for (const auto& [name, inode] : before.names) nextInode_ = std::max(nextInode_, inode + 1);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) take(line);
  }

  const std::vector<Step>& steps() const { return steps_; }

 private:
  struct Open {
    int inode;  // -1: the folder itself
    std::uint64_t offset;
  };

  void take(const std::string& line) {
    // "1234 fsync(4)      = 0": strace pads the result to a column.
    const auto open = line.find('(');
    const auto equals = line.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos) return;
    const auto close = line.rfind(')', equals);
    if (close == std::string::npos || close < open) return;
    // strace pads the process number to a width: "9066  openat(".
    const auto start = line.find_first_not_of(' ', line.find(' '));
    const std::string call = line.substr(start, open - start);
    const long result = std::stol(line.substr(equals + 3));
    if (result < 0) return;
    const std::vector<std::string> args = splitArguments(line.substr(open + 1, close - open - 1));
    const auto fd = [&] { return std::stoi(args[0]); };

    if (call == "openat") {
      const std::string name = decode(args[1]);
      const std::string& flags = args[2];
      if (name == ".") {
        fds_[static_cast<int>(result)] = {-1, 0};
      } else if (name.find('/') == std::string::npos) {
        auto found = volatile_.names.find(name);
        if (found == volatile_.names.end()) {
          if (flags.find("O_CREAT") == std::string::npos) return;
          found = volatile_.names.emplace(name, nextInode_++).first;
          steps_.push_back({.kind = Step::link, .inode = found->second, .name = name});
        } else if (flags.find("O_TRUNC") != std::string::npos) {
          steps_.push_back({.kind = Step::truncate, .inode = found->second});
        }
        fds_[static_cast<int>(result)] = {found->second, 0};
      }
    } else if (call == "close") {
      fds_.erase(fd());
    } else if (call == "write" || call == "pwrite64") {
      const std::string bytes = decode(args[1]).substr(0, static_cast<std::size_t>(result));
      if (fd() == 1) {
        steps_.push_back({.kind = Step::screen, .bytes = bytes});
        return;
      }
      const auto file = fds_.find(fd());
      if (file == fds_.end() || file->second.inode < 0) return;
      const std::uint64_t at = call == "write" ? file->second.offset : std::stoull(args[3]);
      steps_.push_back(
          {.kind = Step::data, .inode = file->second.inode, .offset = at, .bytes = bytes});
      if (call == "write") file->second.offset += bytes.size();
    } else if (call == "ftruncate") {
      const auto file = fds_.find(fd());
      if (file == fds_.end() || file->second.inode < 0) return;
      steps_.push_back(
          {.kind = Step::truncate, .inode = file->second.inode, .offset = std::stoull(args[1])});
    } else if (call == "fsync" || call == "fdatasync") {
      const auto file = fds_.find(fd());
      if (file == fds_.end()) return;
      steps_.push_back({.kind = file->second.inode < 0 ? Step::syncFolder : Step::syncFile,
                        .inode = file->second.inode});
    } else if (call == "rename") {
      const std::string from = decode(args[0]);
      const std::string to = decode(args[1]);
      const auto found = volatile_.names.find(from);
      if (found == volatile_.names.end()) return;
      steps_.push_back({.kind = Step::rename, .inode = found->second, .name = from, .to = to});
      volatile_.names[to] = found->second;
      volatile_.names.erase(from);
    } else if (call == "renameat2" && args.size() == 5 &&
               args[4].find("RENAME_EXCHANGE") != std::string::npos) {
      const std::string a = decode(args[1]);
      const std::string b = decode(args[3]);
      const auto first = volatile_.names.find(a);
      const auto second = volatile_.names.find(b);
      if (first == volatile_.names.end() || second == volatile_.names.end()) return;
      steps_.push_back({.kind = Step::exchange, .name = a, .to = b});
      std::swap(first->second, second->second);
    } else if (call == "linkat") {
      const std::string from = decode(args[1]);
      const std::string to = decode(args[3]);
      const auto found = volatile_.names.find(from);
      if (found == volatile_.names.end()) return;
      steps_.push_back({.kind = Step::link, .inode = found->second, .name = to});
      volatile_.names[to] = found->second;
    } else if (call == "unlink") {
      const std::string name = decode(args[0]);
      if (volatile_.names.erase(name) > 0) steps_.push_back({.kind = Step::unlink, .name = name});
    }
  }

  Disk volatile_;  // the names as the running program saw them
  std::map<int, Open> fds_;
  std::vector<Step> steps_;
  int nextInode_ = 0;
};

void apply(const Step& step, std::size_t part, Disk& disk) {
  switch (step.kind) {
    case Step::data: {
      std::string& file = disk.files[step.inode];
      const std::string bytes = step.bytes.substr(0, part);
      if (file.size() < step.offset + bytes.size()) file.resize(step.offset + bytes.size(), '\0');
      file.replace(step.offset, bytes.size(), bytes);
      break;
    }
    case Step::truncate:
      disk.files[step.inode].resize(step.offset, '\0');
      break;
    case Step::link:
      disk.names[step.name] = step.inode;
      break;
    case Step::unlink:
      disk.names.erase(step.name);
      break;
    case Step::rename:
      // The moved entry is the inode's, whether its first name got there
      // or not.
      if (auto from = disk.names.find(step.name);
          from != disk.names.end() && from->second == step.inode) {
        disk.names.erase(from);
      }
      disk.names[step.to] = step.inode;
      break;
    case Step::exchange: {
      // Both names are the inodes' whatever else reached the disk: the
      // swap is one step, there or not.
      const auto a = disk.names.find(step.name);
      const auto b = disk.names.find(step.to);
      if (a != disk.names.end() && b != disk.names.end()) std::swap(a->second, b->second);
      break;
    }
    default:
      break;
  }
}

// Whether step `i` is on the disk for certain by the time of a cut before
// step `cut`: a sync of its file (data) or of the folder (names) came after
// it.
bool forced(const std::vector<Step>& steps, std::size_t i, std::size_t cut) {
  const Step& step = steps[i];
  const bool isData = step.kind == Step::data || step.kind == Step::truncate;
  const bool isName = step.kind == Step::link || step.kind == Step::unlink ||
                      step.kind == Step::rename || step.kind == Step::exchange;
  for (std::size_t j = i + 1; j < cut; ++j) {
    if (isData && steps[j].kind == Step::syncFile && steps[j].inode == step.inode) return true;
    if (isName && steps[j].kind == Step::syncFolder) return true;
  }
  return !isData && !isName;
}

// What a cut before step `cut` can leave: every choice of which unforced
// steps reached the disk, a write as nothing, its first half or all of it.
std::vector<Disk> statesAt(const std::vector<Step>& steps, std::size_t cut, const Disk& before) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < cut; ++i) {
    if (!forced(steps, i, cut)) open.push_back(i);
  }
  std::vector<int> choice(open.size(), 0);
  const auto choices = [&](std::size_t k) { return steps[open[k]].kind == Step::data ? 3 : 2; };
  std::vector<Disk> states;
  for (;;) {
    Disk disk = before;
    for (std::size_t i = 0, k = 0; i < cut; ++i) {
      std::size_t part = steps[i].bytes.size();
      if (k < open.size() && open[k] == i) {
        const int picked = choice[k++];
        if (picked == 0) continue;
        if (picked == 1) part /= 2;
      }
      apply(steps[i], part, disk);
    }
    states.push_back(std::move(disk));
    std::size_t k = 0;
    for (; k < open.size() && ++choice[k] == choices(k); ++k) choice[k] = 0;
    if (k == open.size()) return states;
  }
}

std::optional<std::string> contentOf(const Disk& disk, const std::string& name) {
  const auto found = disk.names.find(name);
  if (found == disk.names.end()) return std::nullopt;
  const auto file = disk.files.find(found->second);
  return file == disk.files.end() ? std::string() : file->second;
}

struct Scenario {
  const char* name;
  const char* program;  // KAZSETUP_PATH or TOLVEK_PATH
  Names files;          // the files the program replaces, in its order
  const char* shownWhenDone;
  bool inPlace;  // the files have a second name
  std::function<void(const ScopedTempDir&)> prepare;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class PowerCutTest : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (!onPath("strace")) FAIL() << "needs strace (Debian package strace)";
  }
};

TEST_P(PowerCutTest, EveryStateACutCanLeaveKeepsThePromises) {
  const Scenario& scenario = GetParam();
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  scenario.prepare(folder);

  Disk before;
  std::map<ino_t, int> inodes;
  for (const std::string& name : listFolder(folder.path())) {
    struct stat entry {};
    ASSERT_EQ(::lstat(folder.file(name).c_str(), &entry), 0);
    const auto [at, added] = inodes.emplace(entry.st_ino, static_cast<int>(inodes.size()));
    before.names[name] = at->second;
    if (added) before.files[at->second] = readBytes(folder.file(name));
  }

  ScopedTempDir logs(ScopedTempDir::Enter::no);
  const ProgramResult result =
      runProgram({"strace", "-f", "-qq", "-xx", "-s", "1000000", "-o", logs.file("trace"), "-e",
                  "trace=openat,close,write,pwrite64,ftruncate,fsync,fdatasync,rename,renameat2,"
                  "linkat,unlink",
                  scenario.program},
                 folder.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  std::map<std::string, std::string> after;
  for (const std::string& name : scenario.files) after[name] = readBytes(folder.file(name));

  const std::string log = readBytes(logs.file("trace"));
  const Trace trace(log, before);
  const std::vector<Step>& steps = trace.steps();
  std::size_t shown = steps.size();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind == Step::screen &&
        steps[i].bytes.find(scenario.shownWhenDone) != std::string::npos) {
      shown = std::min(shown, i);
    }
  }
  ASSERT_LT(shown, steps.size()) << "the success screen never came; the calls:\n" << log;

  int states = 0;
  int mixed = 0;
  for (std::size_t cut = 0; cut <= steps.size(); ++cut) {
    for (const Disk& disk : statesAt(steps, cut, before)) {
      ++states;
      for (std::size_t i = 0; i < scenario.files.size(); ++i) {
        const std::string& name = scenario.files[i];
        const auto content = contentOf(disk, name);
        const auto old = contentOf(before, name);
        const bool isNew = content == after[name];
        const bool isOld = content == old;
        SCOPED_TRACE(name + ", cut before step " + std::to_string(cut));
        if (!isNew && !isOld) {
          ++mixed;
          EXPECT_TRUE(scenario.inPlace) << "neither the old file nor the new one";
        }
        if (cut > shown) {
          EXPECT_TRUE(isNew) << "shown as done, but not on the disk";
        }
        // The played file is under its name or its backup's.
        if (old && !isOld && name.size() > 4 && name.compare(name.size() - 4, 4, ".DAT") == 0) {
          EXPECT_EQ(contentOf(disk, name.substr(0, name.size() - 4) + ".BAK"), old)
              << "the old file has no name";
        }
      }
    }
  }
  RecordProperty("steps", static_cast<int>(steps.size()));
  RecordProperty("crash_states", states);
  RecordProperty("mixed_files", mixed);
  std::printf("%s: %zu steps, %d crash states checked, %d files found mixed\n", scenario.name,
              steps.size(), states, mixed);
}

void putBoard(const ScopedTempDir& folder) {
  writeBytes(folder.file("DOOR.SYS"), readBytes(kFixtures + "01-openolms.sys"));
}

void putOldWorld(const ScopedTempDir& folder) {
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    writeBytes(folder.file(name), std::string("old ") + name + "\r\n");
  }
}

const Scenario kScenarios[] = {
    {"tolvek", TOLVEK_PATH, {"DOOR.SYS"}, "converted", false, putBoard},
    {"tolvek_in_place",
     TOLVEK_PATH,
     {"DOOR.SYS"},
     "converted",
     true,
     [](const ScopedTempDir& folder) {
       putBoard(folder);
       ASSERT_EQ(::link(folder.file("DOOR.SYS").c_str(), folder.file("NODE1.SYS").c_str()), 0);
     }},
    {"kazsetup_in_an_empty_folder", KAZSETUP_PATH, kWorldFiles, "FINISHED", false,
     [](const ScopedTempDir&) {}},
    {"kazsetup_over_old_files", KAZSETUP_PATH, kWorldFiles, "FINISHED", false, putOldWorld},
    {"kazsetup_in_place", KAZSETUP_PATH, kWorldFiles, "FINISHED", true,
     [](const ScopedTempDir& folder) {
       putOldWorld(folder);
       for (const std::string& name : kWorldFiles) {
         ASSERT_EQ(::link(folder.file(name).c_str(), folder.file(name + ".LNK").c_str()), 0);
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutTest, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& run) {
                           return std::string(run.param.name);
                         });

}  // namespace
