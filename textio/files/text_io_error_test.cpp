#include "text_io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace textio {
namespace {

using Reason = TextIoError::Reason;

TEST(TextIoErrorTest, EachFormCarriesItsKindBesideItsText) {
  struct Case {
    TextIoError error;
    Reason kind;
    int errorNumber;
    std::string what;
  };
  const Case cases[] = {
      {TextIoError::system("cannot write", "DOOR.SYS", EACCES), Reason::system, EACCES,
       "cannot write DOOR.SYS: " + systemReason(EACCES)},
      {TextIoError(Reason::notRegular, "cannot open", "DOOR.SYS", "not a regular file"),
       Reason::notRegular, 0, "cannot open DOOR.SYS: not a regular file"},
      // The text alone says nothing a caller may act on, even where it is
      // the system's wording.
      {TextIoError("cannot create", "WORLD.DAT", systemReason(ENOSPC)), Reason::other, 0,
       "cannot create WORLD.DAT: " + systemReason(ENOSPC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.errorNumber(), c.errorNumber);
    EXPECT_EQ(c.error.what(), c.what);
  }
}

// A layer that knows the file by its caller's name throws the failure
// again under that name: the kind and the error number must survive it,
// and a copy of it, as one kept for later is.
TEST(TextIoErrorTest, ThrownAgainUnderAnotherNameItKeepsItsKind) {
  for (const TextIoError& first :
       {TextIoError::system("cannot replace", "/srv/bbs/real.sys", EXDEV),
        TextIoError(Reason::changed, "cannot replace", "/srv/bbs/real.sys",
                    "the file changed since it was read")}) {
    SCOPED_TRACE(first.what());
    try {
      try {
        throw first;
      } catch (const TextIoError& error) {
        throw error.naming("DOOR.SYS");
      }
    } catch (const TextIoError& thrown) {
      const TextIoError error = thrown;
      EXPECT_EQ(error.fileName(), "DOOR.SYS");
      EXPECT_EQ(error.operation(), first.operation());
      EXPECT_EQ(error.reason(), first.reason());
      EXPECT_EQ(error.kind(), first.kind());
      EXPECT_EQ(error.errorNumber(), first.errorNumber());
      EXPECT_EQ(error.what(), first.operation() + " DOOR.SYS: " + first.reason());
    }
    EXPECT_EQ(first.fileName(), "/srv/bbs/real.sys") << "the first one is left as it was";
  }
}

}  // namespace
}  // namespace textio
