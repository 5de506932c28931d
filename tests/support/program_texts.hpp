#pragma once

// What the two programs show, the one place the tests take it from: each
// screen as the transcript a RecordingConsole keeps ("line:<text>",
// "color:<fg>,<bg>", "beep"), and as it reaches a pipe or a terminal.
#include <string>
#include <vector>

namespace testing_support {

using Transcript = std::vector<std::string>;

// Appends `more` to `first` (screens, or a command and its arguments).
inline std::vector<std::string> operator+(std::vector<std::string> first,
                                          const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

inline const Transcript kInitBannerScreen = {
    "line:RUNNING KAZMORAN INIT PROGRAM",
    "line:COMPILED 04/05/90",
};
inline const Transcript kInitClosingScreen = {
    "color:4,0",
    "line:INIT PROGRAM FINISHED. KAZMORAN IS READY TO PLAY!",
    "line:IF THIS ISN'T THE FIRST TIME THIS HAS BEEN RUN YOU",
    "line:MAY WANT TO DELETE THE NEWS.TXT FILE AND THE MSG*.*",
    "line: FILES, IF THEY EXIST",
};
inline const Transcript kConverterBannerScreen = {
    "color:4,0", "line:                    Running  TOLVEK", "color:2,0", "line:Reading door.sys",
    "line:",
};
inline const Transcript kConverterSuccessScreen = {
    "line: ",
    "line: ",
    "line:Door.sys converted to new format",
    "color:4,0",
    "line: ",
    "line:                   A Halvex Utility",
    "line:               written by Deverin Marlowick",
    "line:                      Sysop of",
    "color:11,0",
    "line:                 The Ombrel BBS",
    "color:9,0",
    "line:                   (555)555-0100",
};
inline const Transcript kConverterFailureScreen =
    Transcript{"line:DOOR.SYS NOT FOUND"} + Transcript(20, "beep");

// A screen as a pipe gets it: the lines, each ended by LF, and the beeps as
// BEL; colours leave no trace.
inline std::string onPipe(const Transcript& screen) {
  std::string text;
  for (const std::string& entry : screen) {
    if (entry.rfind("line:", 0) == 0) text += entry.substr(5) + "\n";
    if (entry == "beep") text += '\a';
  }
  return text;
}

// A screen as a terminal gets it: each colour as its ANSI sequence (the PC
// palette's red, green, light cyan and light blue on black), and the
// terminal's default colours back at the end.
inline std::string onTerminal(const Transcript& screen) {
  std::string text;
  for (const std::string& entry : screen) {
    if (entry.rfind("color:", 0) == 0) {
      text += entry == "color:4,0"    ? "\x1b[31;40m"
              : entry == "color:2,0"  ? "\x1b[32;40m"
              : entry == "color:11,0" ? "\x1b[96;40m"
              : entry == "color:9,0"  ? "\x1b[94;40m"
                                      : "<colour not in the programs>";
    } else if (entry == "beep") {
      text += '\a';
    } else {
      text += entry.substr(5) + "\n";
    }
  }
  return text + "\x1b[0m";
}

inline const std::string kInitBanner = onPipe(kInitBannerScreen);
inline const std::string kInitClosing = onPipe(kInitClosingScreen);
inline const std::string kConverterBanner = onPipe(kConverterBannerScreen);
inline const std::string kConverterSuccess = onPipe(kConverterSuccessScreen);
inline const std::string kConverterFailure = onPipe(kConverterFailureScreen);

}  // namespace testing_support
