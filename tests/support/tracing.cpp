/*
 * Builds strace command lines and reads back the logs they leave. The argv from traced names the
 * log, which callsIn and stateOfCall read afresh from the start each time, matching lines by the
 * name callOf extracts. A log not yet there counts as empty, giving 0 or notYet.
 */
#include "tracing.hpp"

#include <sstream>

#include "process.hpp"
#include "temp_dir.hpp"

namespace testing_support {
namespace {

// The call a log line records, "1234 rename(..." with -f; nothing for a
// line that resumes one ("1234 <... rename resumed>") or tells a signal.
std::string callOf(const std::string& line) {
  // Past the process number, "1234 rename(..." gives "rename", while "1234 <... rename resumed>) =
  // 0" has no '(' and gives "".
  const std::size_t start = line.find_first_not_of("0123456789 ");
  const std::size_t open = line.find('(', start);
  if (start == std::string::npos || open == std::string::npos) return "";
  return line.substr(start, open - start);
}

}  // namespace

std::optional<std::string> whyNoTracing() {
  if (!onPath("strace")) return std::nullopt;  // the tests that need it fail, naming it
  ScopedTempDir probe(ScopedTempDir::Enter::no);
  // strace passes on the exit status of true, so 0 means tracing worked.
  if (runProgram({"strace", "-o", "/dev/null", "true"}, probe.path()).exitCode == 0) return {};
  return "strace cannot trace here: this machine does not let a process trace its children "
         "(a container without ptrace rights)";
}

std::vector<std::string> traced(const std::string& calls,
                                const std::vector<std::string>& injections,
                                const std::vector<std::string>& command, const std::string& log) {
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls};
  for (const std::string& injection : injections) {
    argv.push_back("-e");
    argv.push_back("inject=" + injection);
  }
  // The command goes last: strace takes its first non-option word as the program to run.
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

int callsIn(const std::string& log, const std::string& call) {
  int count = 0;
  std::istringstream lines(exists(log) ? readBytes(log) : "");
  for (std::string line; std::getline(lines, line);) {
    // A call split in two counts once, by its first half.
    if (callOf(line) == call) ++count;
  }
  return count;
}

CallState stateOfCall(const std::string& log, const std::string& call) {
  CallState state = CallState::notYet;
  std::istringstream lines(exists(log) ? readBytes(log) : "");
  for (std::string line; std::getline(lines, line);) {
    // Another process's line between the two halves splits the call's.
    if (state == CallState::entered &&
        line.find("<... " + call + " resumed>") != std::string::npos) {
      return CallState::returned;
    }
    // Only the first call of that name is followed; later ones are passed over.
    if (state != CallState::notYet || callOf(line) != call) continue;
    if (line.find(") = ") != std::string::npos) return CallState::returned;
    state = CallState::entered;
  }
  return state;
}

}  // namespace testing_support
