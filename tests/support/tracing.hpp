#pragma once

// The programs run under strace, which records their system calls and
// fails, holds or signals one of them at a chosen place.
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Why strace cannot trace here, if it cannot: inside a container without
// ptrace rights it cannot run at all.
std::optional<std::string> whyNoTracing();

// `command` under strace, its children too, the calls named in `calls`
// (separated by commas) recorded in `log`, and each of `injections` (as
// strace's inject= takes it: "rename:error=EIO:when=2") made.
std::vector<std::string> traced(const std::string& calls,
                                const std::vector<std::string>& injections,
                                const std::vector<std::string>& command,
                                const std::string& log = "/dev/null");

// How many calls named `call` the log of a traced run shows.
int callsIn(const std::string& log, const std::string& call);

// Whether the log shows the call named `call` entered and not yet
// returned: strace records a call's name and arguments as it enters it
// (before a delay it injects there), and its result when it returns.
enum class CallState { notYet, entered, returned };
CallState stateOfCall(const std::string& log, const std::string& call);

}  // namespace testing_support
