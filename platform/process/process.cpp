#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/base/posix.h"

extern char** environ;

namespace vorel::process {
namespace {

using posix::errno_text;
using Fd = posix::UniqueFd;

struct Pipe {
  Fd read, write;
};

// Both ends close-on-exec and above the standard descriptors, so that a
// dup2 onto 0, 1 or 2 in the child never meets one of our own ends.
std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  for (Fd* end : {&p.read, &p.write}) {
    if (end->get() < 3) {
      const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return std::unexpected(errno_text(errno));
      end->reset(moved);
    }
  }
  return p;
}

struct SpawnAttr {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttr() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// The parent's ends of captured streams.
struct Started {
  pid_t pid = -1;
  Fd out, err;
};

std::expected<Started, std::string> start(const Command& cmd) {
  SpawnAttr sa;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Pipes stay open in the parent until the spawn is done; the child's copies
  // are made by the file actions.
  std::array<Pipe, 3> pipes;
  const std::array<Stdio, 3> modes{cmd.in, cmd.out, cmd.err};
  for (int fd = 0; fd < 3; ++fd) {
    int rc = 0;
    switch (modes[fd]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        rc = posix_spawn_file_actions_addopen(&sa.actions, fd, "/dev/null",
                                              fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Capture: {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        pipes[fd] = std::move(*p);
        const int child_end = fd == 0 ? pipes[fd].read.get() : pipes[fd].write.get();
        rc = posix_spawn_file_actions_adddup2(&sa.actions, child_end, fd);
        break;
      }
    }
    if (rc != 0) return std::unexpected(errno_text(rc));
  }
  // The file to run goes to descriptor 3 from a copy above it, so that the dup2 makes a
  // real copy (one without close-on-exec) whatever number the caller's descriptor has.
  Fd exec_copy;
  if (cmd.exec_fd >= 0) {
    exec_copy.reset(::fcntl(cmd.exec_fd, F_DUPFD_CLOEXEC, 4));
    if (!exec_copy) return std::unexpected(errno_text(errno));
    if (const int rc = posix_spawn_file_actions_adddup2(&sa.actions, exec_copy.get(), 3); rc != 0)
      return std::unexpected(errno_text(rc));
  }
  // Nothing but the three standard streams (and the file to run) reaches the child.
  const int first_closed = cmd.exec_fd >= 0 ? 4 : 3;
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(&sa.actions, first_closed); rc != 0) {
    return std::unexpected(errno_text(rc));
  }

  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH for a name without '/', reports an exec failure
  // as its own result, and never falls back to a shell.
  const int rc =
      cmd.exec_fd >= 0
          ? posix_spawn(&pid, "/proc/self/fd/3", &sa.actions, &sa.attr, argv.data(), environ)
          : posix_spawnp(&pid, cmd.program.c_str(), &sa.actions, &sa.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(errno_text(rc));
  return Started{pid, std::move(pipes[1].read), std::move(pipes[2].read)};
}

std::expected<int, std::string> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
  return status;
}

// Reads both streams to their end together, so a child that fills one pipe
// while we wait on the other cannot stall.
std::expected<void, std::string> drain(Fd& out_fd, std::string& out, Fd& err_fd, std::string& err) {
  std::array<char, 65536> buf;
  std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<Fd*, 2> owners{&out_fd, &err_fd};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[k]->append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        const int e = errno;
        owners[k]->reset();
        fds[k].fd = -1;
        if (n < 0 && e != EAGAIN) return std::unexpected(errno_text(e));
      }
    }
  }
  return {};
}

// Detached children whose reaper thread could not be created; retried on
// later calls.
std::mutex g_pending_mu;
std::vector<pid_t> g_pending;

void reap_pending() {
  std::lock_guard lock(g_pending_mu);
  std::erase_if(g_pending, [](pid_t pid) {
    int status;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

void* reaper_main(void* arg) {
  const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// A small detached thread that waits for exactly this pid: waiting for any
// child would steal the children of GLib and other libraries.
void start_reaper(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // The thread takes no process signals meant for the others.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, reaper_main,
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::lock_guard lock(g_pending_mu);
    g_pending.push_back(pid);
  }
}

}  // namespace

std::expected<Output, std::string> run(const Command& command) {
  reap_pending();
  auto started = start(command);
  if (!started) return std::unexpected(started.error());
  Output result;
  const auto drained = drain(started->out, result.out, started->err, result.err);
  // Wait in every case: the child must not be left behind unreaped. Our pipe
  // ends are closed first so a child still writing cannot block on them.
  started->out.reset();
  started->err.reset();
  const auto status = wait_for(started->pid);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.term_signal = WTERMSIG(*status);
  }
  return result;
}

std::expected<pid_t, std::string> spawn_detached(const Command& command) {
  if (command.out == Stdio::Capture || command.err == Stdio::Capture) {
    return std::unexpected(std::string("output capture needs a waited run"));
  }
  reap_pending();
  auto started = start(command);
  if (!started) return std::unexpected(started.error());
  start_reaper(started->pid);
  return started->pid;
}

void reap_in_background(pid_t pid) {
  reap_pending();
  start_reaper(pid);
}

std::expected<std::string, std::string> current_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(errno_text(errno));
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace vorel::process
