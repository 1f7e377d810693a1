// SPDX-License-Identifier: MIT
// Starting kolt with the descriptors, limits and signal dispositions a test
// needs (which RunProgram does not offer), and waiting for it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/kolt_runner.h"

namespace kolt::test {

struct SpawnOptions {
  int stdin_fd = -1;                  // -1: an empty, closed pipe
  int stdout_fd = -1;                 // -1: stdout_file
  std::filesystem::path stdout_file;  // used when stdout_fd is -1 (must be set then)
  std::filesystem::path stderr_file;  // standard error goes here
  bool ignore_sigpipe = false;        // a write to a closed pipe fails instead of killing
  bool ignore_sighup = false;         // as nohup starts a program
  rlim_t address_space = 0;           // RLIMIT_AS for the child; 0 leaves it
};

inline pid_t SpawnKolt(std::vector<std::string> args, const SpawnOptions& o) {
  args.insert(args.begin(), KoltPath());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int empty[2] = {-1, -1};
  if (o.stdin_fd < 0 && ::pipe2(empty, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = o.stdin_fd >= 0 ? o.stdin_fd : empty[0];
    if (empty[1] >= 0) ::close(empty[1]);
    int out = o.stdout_fd >= 0 ? o.stdout_fd
                               : ::open(o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(o.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (o.ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
    if (o.ignore_sighup) ::signal(SIGHUP, SIG_IGN);
    if (o.address_space != 0) {
      rlimit limit{o.address_space, o.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (empty[0] >= 0) {
    ::close(empty[0]);
    ::close(empty[1]);
  }
  return pid;
}

// The raw wait status of pid.
inline int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace kolt::test
