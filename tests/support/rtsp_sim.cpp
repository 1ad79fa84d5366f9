/*
 * Starts the RTSP simulator script as a child process with its standard output on a pipe, and
 * learns its address from the first line it prints. The child lives until the object is destroyed,
 * when it is sent SIGTERM and reaped.
 */
#include "tests/support/rtsp_sim.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/support/build_paths.h"

extern char** environ;

namespace zorvane::testing {

RtspSim::RtspSim(bool hostile) {
  int out[2];
  if (pipe(out) != 0) {
    FFailure = "no pipe";
    return;
  }
  const std::string script = std::string(ZORVANE_SOURCE_DIR) + (hostile ? "/tools/rtsp-hostile/rtsp_hostile.py"
                                                                       : "/tools/rtsp-sim/rtsp_sim.py");
  // The system's Python, which has GStreamer's bindings.
  std::vector<std::string> args = {"/usr/bin/python3", script};
  if (!hostile) {
    args.push_back("--digest");
    args.push_back("admin:secret");
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end. The parent closes its own write end right
  // after spawning, so the read below ends at end of file if the child exits before printing a
  // newline.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int spawned = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    FPid = -1;
    FFailure = "/usr/bin/python3 cannot be started";
    return;
  }
  // Reads one byte at a time up to the first newline or end of file, so nothing past the first
  // line is consumed from the pipe.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const size_t at = line.rfind("127.0.0.1:");
  if (at == std::string::npos) {
    FFailure = "rtsp-sim did not start: " + line;
    return;
  }
  FAddress = line.substr(at);
}

RtspSim::~RtspSim() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
}

}  // namespace zorvane::testing
