#pragma once

// What the two programs show, as the end-to-end tests expect it on a pipe.
#include <string>

namespace testing_support {

inline const std::string kInitBanner =
    "RUNNING KAZMORAN INIT PROGRAM\n"
    "COMPILED 04/05/90\n";
inline const std::string kInitClosing =
    "INIT PROGRAM FINISHED. KAZMORAN IS READY TO PLAY!\n"
    "IF THIS ISN'T THE FIRST TIME THIS HAS BEEN RUN YOU\n"
    "MAY WANT TO DELETE THE NEWS.TXT FILE AND THE MSG*.*\n"
    " FILES, IF THEY EXIST\n";

inline const std::string kConverterBanner =
    "                    Running  TOLVEK\n"
    "Reading door.sys\n"
    "\n";
inline const std::string kConverterSuccess =
    " \n"
    " \n"
    "Door.sys converted to new format\n"
    " \n"
    "                   A Halvex Utility\n"
    "               written by Deverin Marlowick\n"
    "                      Sysop of\n"
    "                 The Ombrel BBS\n"
    "                   (555)555-0100\n";
inline const std::string kConverterFailure =
    "DOOR.SYS NOT FOUND\n" + std::string(20, '\a');

}  // namespace testing_support
