/*
 * Turns each console call into one tagged string appended to a single transcript, so entries keep
 * the order of calls.
 */
#include "recording_console.hpp"

namespace textio {

void RecordingConsole::printLine(std::string_view text) {
  transcript_.push_back("line:" + std::string(text));
}

void RecordingConsole::setColor(int foreground, int background) {
  transcript_.push_back("color:" + std::to_string(foreground) + "," + std::to_string(background));
}

void RecordingConsole::beep() { transcript_.push_back("beep"); }

}  // namespace textio
