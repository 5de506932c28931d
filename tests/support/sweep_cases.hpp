#pragma once

#include <vector>

namespace testing_support {

// A name a killed run, a live one or another program may have left beside
// DOOR.SYS, and whether a run's sweep removes it. A sibling goes only when
// it cannot be anyone's live file: an old, plain file of the run's own
// user with one name that nobody holds, of the form the programs give.
// The fake platform, the real file system and the programs run as root
// each make these in their own way and must agree.
struct SweepCase {
  enum class Kind { file, fifo, device, link };

  const char* name;
  bool removed;
  Kind kind = Kind::file;
  bool young = false;        // made within the hour a live run's file may take
  bool othersOwner = false;  // another user's
  bool locked = false;       // a live run holds its lock
  bool secondName = false;   // it has another name, outside the run's names
};

inline const std::vector<SweepCase>& sweepCases() {
  using Kind = SweepCase::Kind;
  static const std::vector<SweepCase> cases = {
      {"DOOR.SYS.tmp-stale0", true},
      {"DOOR.SYS.tmp-young0", false, Kind::file, true},
      {"DOOR.SYS.tmp-others", false, Kind::file, false, true},
      {"DOOR.SYS.tmp-locked", false, Kind::file, false, false, true},
      {"DOOR.SYS.tmp-linked", false, Kind::file, false, false, false, true},
      {"DOOR.SYS.tmp-fifo00", false, Kind::fifo},
      {"DOOR.SYS.tmp-device", false, Kind::device},
      {"DOOR.SYS.tmp-symlnk", false, Kind::link},
      // Not of the programs' form, or another file's.
      {"DOOR.SYS.tmp-abcdefg", false},
      {"DOOR.SYS.tmp-ABCDEF", false},
      {"DOOR.SYS.tmp-abcde", false},
      {"DOOR.SYS-tmp-abcdef", false},
      {"DOOR.SY.tmp-abcdef", false},
      {"OTHER.DAT.tmp-stale1", false},
      // Where Windows keeps an old file while it replaces it.
      {"DOOR.SYS.old-abcdef", false},
  };
  return cases;
}

}  // namespace testing_support
