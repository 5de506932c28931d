/*
 * Runs the spaced console over a recording console and a hand-moved clock, so the waits are
 * checked without real delay.
 */
#include "spaced_beep_console.hpp"

#include <gtest/gtest.h>

#include "recording_console.hpp"

namespace textio {
namespace {

using std::chrono::milliseconds;

// Time that moves only when the console sleeps or the test says so.
class FakeClock final : public PacingClock {
 public:
  std::chrono::nanoseconds now() override { return now_; }
  // Records the wait in whole milliseconds, cut off, and moves time on by the full amount.
  void sleepFor(std::chrono::nanoseconds duration) override {
    sleeps.push_back(std::chrono::duration_cast<milliseconds>(duration));
    now_ += duration;
  }
  void pass(milliseconds duration) { now_ += duration; }

  std::vector<milliseconds> sleeps;

 private:
  std::chrono::nanoseconds now_{1'000'000'000};
};

TEST(SpacedBeepConsoleTest, TwentyBeepsComeAQuarterOfASecondApart) {
  RecordingConsole recording;
  FakeClock clock;
  SpacedBeepConsole console(recording, clock);
  console.printLine("DOOR.SYS NOT FOUND");
  // No time passes between calls, so each beep after the first waits the full 250 ms; with the
  // line, that makes 21 entries.
  for (int i = 0; i < 20; ++i) console.beep();
  EXPECT_EQ(recording.transcript().size(), 21u);
  EXPECT_EQ(recording.transcript().back(), "beep");
  EXPECT_EQ(clock.sleeps, std::vector<milliseconds>(19, milliseconds(250)))
      << "no wait before the first beep, then one before each of the others";
}

TEST(SpacedBeepConsoleTest, OnlyWaitsForWhatIsLeftOfTheSpacing) {
  RecordingConsole recording;
  FakeClock clock;
  SpacedBeepConsole console(recording, clock);
  console.beep();
  // After 100 ms, 150 of the 250 are left to wait. The later 400 ms exceed the spacing and need no
  // wait.
  clock.pass(milliseconds(100));
  console.beep();
  clock.pass(milliseconds(400));
  console.beep();
  console.setColor(4, 0);
  console.printLine("x");
  EXPECT_EQ(clock.sleeps, std::vector<milliseconds>{milliseconds(150)});
  EXPECT_EQ(recording.transcript(),
            (std::vector<std::string>{"beep", "beep", "beep", "color:4,0", "line:x"}));
}

}  // namespace
}  // namespace textio
