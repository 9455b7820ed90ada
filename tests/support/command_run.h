#pragma once
// A shell command run to its end for its output: the tests' real clients (Python pages) and outside
// tools (a host's scanner and renderer).

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vesk::test {

/// What a command wrote, standard error joined to its output, and its exit status (-1 when it did
/// not exit by itself or could not start).
struct CommandRun {
  int status = -1;
  std::string output;
};

/// `word` as one word of a shell command line, whatever it holds (spaces, quotes, `$`): a path of
/// the build or source folder may hold any of them.
inline std::string shell_word(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Runs `command` through the shell and waits for it.
inline CommandRun run_command(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) run.output += buf;
  const int rc = ::pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return run;
}

}  // namespace vesk::test
