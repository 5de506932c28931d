#pragma once

// What a run of either built program must leave in its folder, whatever
// stopped it short of memory: the new files and the success screen, or the
// old files as they were, each under a name the run keeps, the failure
// screen and one line of reason; never a signal, never a temporary file,
// never a mix. For the loops that make a run's allocations fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line_rules.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace testing_support {

// The three files of a world, in the order of kWorldFiles.
using World = std::vector<std::string>;

// The worlds kazsetup writes, one for each second of the clock's minute,
// made once, by a run at each second.
inline const std::vector<World>& kazsetupWorlds() {
  static const std::vector<World> all = [] {
    if (!onPath("faketime")) ADD_FAILURE() << "needs faketime (Debian package faketime)";
    std::vector<World> made(60);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    // From the coming second on, so that a static build, which waits for
    // each second, takes one minute.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    for (int i = 1; i <= 60; ++i) {
      const int seconds = (local.tm_sec + i) % 60;
      const ProgramResult result = runAtSeconds(seconds, kazsetupCommand(), folder.path());
      EXPECT_EQ(result.exitCode, 0) << "kazsetup at seconds " << seconds << ": " << result.errors;
      for (const std::string& name : kWorldFiles) {
        made[static_cast<std::size_t>(seconds)].push_back(readBytes(folder.file(name)));
      }
    }
    return made;
  }();
  return all;
}

// What a run starts from: tolvek over DOOR.SYS holding `board`, or kazsetup
// over a played world or in an empty folder; with `lowerCase`, the old
// files are named as a system that ignores case may have named them
// (door.sys, regions.dat), and the run must replace them under those names.
struct RunSetup {
  enum class Program { tolvek, kazsetup };

  Program program = Program::tolvek;
  std::string board;      // tolvek's DOOR.SYS
  bool oldWorld = false;  // kazsetup: a played world is there
  bool lowerCase = false;

  static RunSetup tolvekOver(std::string board, bool lowerCase = false) {
    RunSetup setup;
    setup.board = std::move(board);
    setup.lowerCase = lowerCase;
    return setup;
  }
  static RunSetup kazsetupIn(bool oldWorld, bool lowerCase = false) {
    RunSetup setup;
    setup.program = Program::kazsetup;
    setup.oldWorld = oldWorld;
    setup.lowerCase = lowerCase;
    return setup;
  }

  // The name the old file `name` (DOOR.SYS, REGIONS.DAT...) has.
  std::string nameOf(std::string name) const {
    if (lowerCase) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
  }

  std::vector<std::string> command() const {
    return program == Program::tolvek ? tolvekCommand() : kazsetupCommand();
  }
  static std::string old(const std::string& name) { return "old " + name + "\r\n"; }
  static std::string backupOf(const std::string& name) {
    return name.substr(0, name.size() - 3) + "BAK";
  }

  void prepare(const ScopedTempDir& folder) const {
    if (program == Program::tolvek) {
      writeBytes(folder.file(nameOf("DOOR.SYS")), board);
    } else if (oldWorld) {
      for (const std::string& name : kWorldFiles) writeBytes(folder.file(nameOf(name)), old(name));
    }
  }
};

// How a run ended, as checkRun judged it.
enum class RunEnd { succeeded, failed, notLoaded };

inline std::string bytesIfThere(const std::string& path) {
  return exists(path) ? readBytes(path) : std::string();
}

// The folder's names, each with its size, for a failure's message.
inline std::string namesAndSizes(const std::string& folder) {
  std::string text;
  for (const std::string& name : listFolder(folder)) {
    text += (text.empty() ? "" : ", ") + name + " (" +
            std::to_string(bytesIfThere(folder + "/" + name).size()) + " bytes)";
  }
  return "the folder holds " + (text.empty() ? std::string("nothing") : text);
}

// Whether a run may never get as far as the program's own code, for want
// of memory: not when the program's start is certain; where the dynamic
// loader starts it, the loader may fail, and says so; a fully static
// program's C library may fail in its own start, before main, and end the
// run by SIGSEGV or with a fatal error of its own.
enum class StartMayFail { no, dynamicLoader, staticStart };

// Checks that the run kept the promises, failing the test where it did not,
// and tells how it ended. With `reason`, a failure must give that line and
// no other. A run that never reached the program (`start`) must have
// changed nothing and shown nothing.
inline RunEnd checkRun(const RunSetup& setup, const ProgramResult& result,
                       const ScopedTempDir& folder, StartMayFail start = StartMayFail::no,
                       const std::optional<std::string>& reason = std::nullopt) {
  const bool tolvek = setup.program == RunSetup::Program::tolvek;
  const std::string door = setup.nameOf("DOOR.SYS");
  const std::string held = namesAndSizes(folder.path());
  const bool notStarted =
      (start == StartMayFail::dynamicLoader && result.exitCode == 127 &&
       (contains(result.errors, "error while loading shared libraries") ||
        contains(result.errors, "cannot allocate TLS data structures"))) ||
      (start == StartMayFail::staticStart &&
       (result.signal == SIGSEGV ||
        (result.exitCode == 127 && contains(result.errors, "Fatal glibc error"))));
  if (!notStarted) {
    EXPECT_EQ(result.signal, 0) << "ended by a signal; standard error: " << result.errors;
  }
  EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{})
      << "a temporary file left, exit status " << result.exitCode << "; " << held;

  const auto holdsTheOldFiles = [&] {
    if (tolvek) {
      EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{door});
      EXPECT_TRUE(bytesIfThere(folder.file(door)) == setup.board)
          << "DOOR.SYS changed, exit status " << result.exitCode << "; " << held;
      return;
    }
    // Each played file under its own name, and a backup name that the run
    // made holds the same file.
    for (const std::string& name : kWorldFiles) {
      EXPECT_TRUE(bytesIfThere(folder.file(setup.nameOf(name))) ==
                  (setup.oldWorld ? RunSetup::old(name) : ""))
          << name << " is not the played one, exit status " << result.exitCode << "; " << held;
      const std::string backup = RunSetup::backupOf(name);
      if (exists(folder.file(backup))) {
        EXPECT_TRUE(setup.oldWorld && readBytes(folder.file(backup)) == RunSetup::old(name))
            << backup << " is not the played " << name << "; " << held;
      }
    }
  };

  if (notStarted) {
    EXPECT_EQ(result.output, "");
    holdsTheOldFiles();
    return RunEnd::notLoaded;
  }

  if (result.exitCode == 0) {
    EXPECT_EQ(result.errors, "");
    if (tolvek) {
      EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{door});
      EXPECT_TRUE(bytesIfThere(folder.file(door)) == *expectedDropFile(setup.board))
          << "success shown over a DOOR.SYS not converted";
      EXPECT_EQ(result.output, kConverterBanner + kConverterSuccess);
      return RunEnd::succeeded;
    }
    World world;
    for (const std::string& name : kWorldFiles) {
      world.push_back(bytesIfThere(folder.file(setup.nameOf(name))));
    }
    const auto& worlds = kazsetupWorlds();
    EXPECT_TRUE(std::find(worlds.begin(), worlds.end(), world) != worlds.end())
        << "success shown over files that are not one new world; " << held;
    std::vector<std::string> names;
    for (const std::string& name : kWorldFiles) {
      names.push_back(setup.nameOf(name));
      if (!setup.oldWorld) continue;
      names.push_back(RunSetup::backupOf(name));
      EXPECT_TRUE(bytesIfThere(folder.file(RunSetup::backupOf(name))) == RunSetup::old(name))
          << "the played " << name << " not kept as its backup; " << held;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listFolder(folder.path()), names);
    EXPECT_EQ(result.output, kInitBanner + kInitClosing);
    return RunEnd::succeeded;
  }

  EXPECT_EQ(result.exitCode, 1) << result.errors;
  holdsTheOldFiles();
  const std::string prefix = tolvek ? "tolvek: " : "kazsetup: ";
  if (reason) {
    EXPECT_EQ(result.errors, *reason + "\n");
  } else {
    EXPECT_EQ(result.errors.rfind(prefix, 0), 0u) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_TRUE(contains(result.errors, std::strerror(ENOMEM)))
        << "not the reason: " << result.errors;
  }
  if (tolvek) {
    EXPECT_EQ(result.output, kConverterBanner + kConverterFailure);
  } else {
    // Before the banner when there was too little memory to begin.
    EXPECT_TRUE(result.output == kInitBanner || result.output.empty()) << result.output;
  }
  return RunEnd::failed;
}

}  // namespace testing_support
