/*
 * Runs a program between two pipes so that a test can answer a prompt once it has appeared. The
 * constructor forks and executes the program; type writes to its input, and read_some gathers its
 * output in out_, whose tail read_until_end_is compares with the awaited text. finish closes the
 * input, so nothing can be typed after it, then drains the output and reaps the process. Without
 * finish, the destructor kills and reaps a program that still runs.
 */
#include "tests/support/posix.h"

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace lineq_test::posix {

namespace {

std::vector<char*> argv_of(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

}  // namespace

piped_program::piped_program(const std::string& executable, const std::string& dir,
                             const std::string& err) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv = argv_of(executable, {});
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ferr < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(ferr, 2);
    close(in_pipe[0]);
    // The child must drop its copy of this write end, or it would hold its own input open and wait
    // in vain for the end after finish has closed to_child_.
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(ferr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  // While the test held this write end, read could not report the end of the output.
  close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  // The test writes answers into the pipe; a program that has already gone must not
  // end the test.
  signal(SIGPIPE, SIG_IGN);
}

piped_program::~piped_program() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  if (pid_ > 0) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

void piped_program::type(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(to_child_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool piped_program::read_some(int timeout_ms) {
  pollfd p{from_child_, POLLIN, 0};
  // A timeout leaves closed_ false, which is how finish tells a stuck program from one that closed
  // its output.
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(from_child_, buffer, sizeof buffer);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  out_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool piped_program::read_until_end_is(const std::string& end, int timeout_ms) {
  for (;;) {
    if (out_.size() >= end.size() && out_.compare(out_.size() - end.size(), end.size(), end) == 0)
      return true;
    if (!read_some(timeout_ms)) return false;
  }
}

int piped_program::finish(int timeout_ms) {
  close(to_child_);
  to_child_ = -1;
  while (read_some(timeout_ms)) {
  }
  // A program that is still running after the wait is stuck: end it, and say so.
  if (!closed_) kill(pid_, SIGKILL);
  int status = 0;
  if (waitpid(pid_, &status, 0) < 0) return -1000;
  // Cleared so that the destructor does not kill or wait for a process number the system may have
  // given out again.
  pid_ = -1;
  return exit_status(status);
}

}  // namespace lineq_test::posix

#endif
