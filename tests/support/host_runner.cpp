/*
 * Runs the host program for a test against the fixture's directory and data folders, and reads
 * back the trace logs it writes. Host puts the library option first and fills in the two
 * data-folder variables only where the test's own Environment lacks them. Script writes its lines
 * to a file in the fixture directory and runs that file through Host.
 */
#include "tests/support/host_runner.h"
#include "tests/support/build_paths.h"

#include <algorithm>

namespace zorvane::testing {

RunResult HostRunner::Host(std::vector<std::string> args, const std::string& lib) const {
  // An empty lib means the fixture's default library FLib.
  args.insert(args.begin(), {"--lib", lib.empty() ? FLib : lib});
  std::vector<std::string> env = Environment;
  // A variable counts as set only when an entry starts with exactly name followed by "=", so
  // ZORVANE_DATA_DIR_X=... does not hide ZORVANE_DATA_DIR.
  const auto byDefault = [&env](const std::string& name, const std::string& value) {
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; }))
      env.push_back(name + "=" + value);
  };
  byDefault("ZORVANE_DATA_DIR", FDir.path());
  byDefault("ZORVANE_USER_DATA_DIR", OwnDataDir());
  return RunProgram(ZORVANE_HOST_PATH, args, env);
}

RunResult HostRunner::Script(const std::string& lines, const std::string& className,
                             const std::string& lib) const {
  const std::string path = FDir.path() + "/script.txt";
  WriteFile(path, lines);
  return Host({"--class", className, "script", path}, lib);
}

std::vector<std::string> HostRunner::LogLines(const std::string& logName, bool own) const {
  std::vector<std::string> lines;
  const std::string folder = (own ? OwnDataDir() : FDir.path()) + "/Telvask/" + logName + "/";
  for (const std::string& name : ListDir(folder)) {
    const std::string text = ReadFile(folder + name);
    size_t start = 0;
    // Each file is split at CRLF only, so text after the last CRLF is skipped. For example, a
    // 23-character stamp, a tab and "open" gives "open"; a line of exactly 24 characters has
    // nothing after the tab and is dropped.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = text.substr(start, end - start);
      // Trace lines: a 23-character time stamp, a tab, the rest.
      if (line.size() > 24 && line[23] == '\t') lines.push_back(line.substr(24));
    }
  }
  return lines;
}

}  // namespace zorvane::testing
