// libFuzzer target over the reading side: any bytes as a file read line by
// line through SeqFile, and as DOOR.SYS through convertDropFile. The files
// are real, in the folder that KAZ_FUZZ_FOLDER names (the tests make one
// and remove it, even after a crash), or else in a folder of the fuzzer's
// own on /dev/shm where there is one, so that each fsync costs little.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "drop_file.hpp"
#include "line_rules.hpp"
#include "seq_file.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace {

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

std::string workFolder;

// Whatever the last input left in it goes too.
void removeWorkFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(workFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* given = std::getenv("KAZ_FUZZ_FOLDER"); given != nullptr && *given != '\0') {
    require(chdir(given) == 0, "cannot enter KAZ_FUZZ_FOLDER");
    return 0;
  }
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  workFolder = std::string(base) + "/drop-file-fuzz-XXXXXX";
  require(mkdtemp(workFolder.data()) != nullptr && chdir(workFolder.c_str()) == 0,
          "no folder to work in");
  std::atexit(removeWorkFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = testing_support::splitLines(input);
  testing_support::writeBytes("DOOR.SYS", input);

  // Every line as the rules split them, up to the first that is too long.
  testing_support::SystemFolder run({tolvek::kDropFileName});
  std::size_t count = 0;
  {
    textio::SeqFile file(run);
    file.openInput("DOOR.SYS");
    try {
      for (;;) {
        const std::string line = file.readLine();
        require(count < lines.size(), "a line read beyond the last one");
        require(line == lines[count], "a line read differs from the rules");
        ++count;
      }
    } catch (const textio::TextIoError&) {
    }
    require(count == lines.size() || lines[count].size() > textio::SeqFile::kMaxLineLength,
            "reading stopped early");
  }

  const auto expected = testing_support::expectedDropFile(input);
  bool converted = false;
  try {
    textio::SeqFile dropFile(run);
    tolvek::convertDropFile(dropFile);
    converted = true;
    // On return the new file is on disk already.
    require(testing_support::readBytes("DOOR.SYS") == expected.value_or("<refused>"),
            "the converted file is not the 30 lines and the tail");
    dropFile.close();
  } catch (const textio::TextIoError&) {
    require(!converted, "closing a committed file failed");
    require(!expected, "a convertible file was refused");
    require(testing_support::readBytes("DOOR.SYS") == input, "a refused file was changed");
  }
  require(testing_support::listFolder(".") == std::vector<std::string>{"DOOR.SYS"},
          "a file left beside DOOR.SYS");
  unlink("DOOR.SYS");
  return 0;
}
