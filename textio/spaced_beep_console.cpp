/*
 * Measures the gap from the end of the previous beep and sleeps only the remainder.
 */
#include "spaced_beep_console.hpp"

namespace textio {

void SpacedBeepConsole::beep() {
  if (lastBeep_) {
    const auto since = clock_.now() - *lastBeep_;
    if (since < kBeepSpacing) clock_.sleepFor(kBeepSpacing - since);
  }
  inner_.beep();
  lastBeep_ = clock_.now();
}

}  // namespace textio
