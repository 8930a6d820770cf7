/*
 * Runs real programs through run() and spawn_detached() and checks what the children receive and
 * what comes back: arguments, streams, descriptors, signal state, exit status and start errors.
 * The children are small system tools, shell scripts written into a directory that the fixture
 * makes and removes around each test, and this test program itself. Several tests change state of
 * the whole process or thread, such as PATH, the signal mask or open descriptors. They put it back
 * before their first assertion on the results, because a failed ASSERT leaves the test at once;
 * the one that closes standard descriptors does so in a child process.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vorel::process {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Standard input is Null, so a child that reads it meets the end of file instead of waiting.
Command captured(std::string program, std::vector<std::string> args) {
  return Command{std::move(program), std::move(args), Stdio::Null, Stdio::Capture, Stdio::Capture};
}

// The process id in the directory name keeps test processes that run at the same time out of each
// other's files.
class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("vorel_process_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of its statement. That must come before the file is
  // run, since Linux refuses to execute a file still open for writing, and permissions come last
  // so that a read-only file can still be filled.
  fs::path write_file(const std::string& name, const std::string& body, fs::perms perms) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << body;
    fs::permissions(p, perms);
    return p;
  }

  fs::path dir_;
};

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "a b", "\"q\"", "x;y", "", "$(id)", "'s'", "*", "a\\b", "\xD9\x88\xD8\xB1\xD9\x84", "-n"};
  // printf repeats its format for each remaining argument, so each one comes back followed by a
  // NUL. This shows the borders between arguments: "a b" and then an empty one print as a b, NUL,
  // NUL.
  std::vector<std::string> argv = {"%s\\0"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(captured("printf", argv));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->success()) << r->err;
  std::string expected;
  for (const std::string& a : args) expected += a + '\0';
  EXPECT_EQ(r->out, expected);
}

// stderr is written first so a reader that drains stdout to its end before
// touching stderr would stall on the full stderr pipe.
TEST_F(ProcessTest, CapturesLargeOutputOnBothStreams) {
  auto r = run(
      captured("sh", {"-c",
                      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr "
                      "'\\0' o"}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->success());
  // Both sizes are far above the 64 KiB a Linux pipe holds by default, so the child can finish
  // only while its output is being read.
  EXPECT_EQ(r->err, std::string(3000000, 'e'));
  EXPECT_EQ(r->out, std::string(2000000, 'o'));
}

TEST_F(ProcessTest, ReportsExitCodeAndSignal) {
  auto exited = run(captured("sh", {"-c", "echo out; echo err >&2; exit 7"}));
  ASSERT_TRUE(exited.has_value());
  EXPECT_EQ(exited->exit_code, 7);
  EXPECT_EQ(exited->term_signal, 0);
  EXPECT_EQ(exited->out, "out\n");
  EXPECT_EQ(exited->err, "err\n");
  EXPECT_FALSE(exited->success());

  // The shell sends the signal to itself. A child ended by a signal has no exit code, which is
  // reported as -1 beside the signal number.
  auto killed = run(captured("sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->term_signal, SIGTERM);
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_FALSE(killed->success());
}

TEST_F(ProcessTest, StartFailuresGiveTheSystemText) {
  // Without any execute bit the start is refused even for root.
  const fs::path plain = write_file("plain", "#!/bin/sh\necho ran\n", fs::perms::owner_read);
  // No "#!" line: exec refuses it, and no shell steps in.
  const fs::path script =
      write_file("noshebang", "echo ran\n", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string program, error;
  };
  const Case cases[] = {
      {"vorel-no-such-program", "No such file or directory"},
      {(dir_ / "missing").string(), "No such file or directory"},
      {"", "No such file or directory"},
      {plain.string(), "Permission denied"},
      {dir_.string(), "Permission denied"},
      {script.string(), "Exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Both ways of starting must give the same text, so a detached start also has to report a
    // failed exec to its caller.
    auto r = run(captured(c.program, {}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    auto d = spawn_detached({c.program, {}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), c.error);
  }
}

TEST_F(ProcessTest, SearchesThePathOfTheCurrentEnvironment) {
  write_file("vorel-test-tool", "#!/bin/sh\necho found \"$@\"\n",
             fs::perms::owner_read | fs::perms::owner_exec);
  const char* old = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv gave.
  const std::string saved = old ? old : "";
  // The test directory goes in front and the old entries stay behind it. The tool is found only if
  // the search uses PATH as it is at the time of the call.
  setenv("PATH", (dir_.string() + ":" + saved).c_str(), 1);
  auto r = run(captured("vorel-test-tool", {"x y"}));
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "found x y\n");
}

TEST_F(ProcessTest, StandardInputChoices) {
  // With inherited input, cat would wait on the test runner's stdin.
  for (Stdio in : {Stdio::Null, Stdio::Capture}) {
    // cat ends only at the end of its input, so its success with no output shows that both choices
    // give an empty stdin.
    auto r = run({"cat", {}, in, Stdio::Capture, Stdio::Capture});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->out, "");
  }
  auto quiet =
      run({"sh", {"-c", "echo hidden; echo hidden >&2"}, Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->success());
  EXPECT_EQ(quiet->out, "");
  EXPECT_EQ(quiet->err, "");
}

TEST_F(ProcessTest, ChildGetsNoOtherDescriptorsAndDefaultSignals) {
  // A descriptor without close-on-exec, as other libraries may leave open.
  const int leaked = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 50);
  ASSERT_GE(leaked, 50);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  // A blocked signal stays blocked and an ignored one stays ignored across exec, so without a
  // reset the child would inherit both of these settings.
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &old_action);

  auto fds = run(captured("ls", {"/proc/self/fd"}));
  auto status = run(captured("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}));

  sigaction(SIGUSR2, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  close(leaked);

  ASSERT_TRUE(fds.has_value());
  // ls's own directory descriptor is the 3.
  EXPECT_EQ(fds->out, "0\n1\n2\n3\n");
  ASSERT_TRUE(status.has_value());
  // Starting from all ones means a value that was not read cannot pass for an empty mask.
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(status->out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << status->out;
  EXPECT_EQ(blocked, 0u);
  // glibc's spawn leaves its two reserved signals (32 and 33) ignored; every
  // glibc program installs its own handlers for them, and no other program
  // sees them.
  const unsigned long long reserved = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(ignored & ~reserved, 0u);
}

// A program may be started with some standard descriptors closed; our pipe
// ends then land on 0, 1 or 2 unless moved, and a file action for one stream
// would overwrite the pipe of another.
TEST_F(ProcessTest, CapturesWhenOwnStandardDescriptorsAreClosed) {
  struct Case {
    std::vector<int> closed;
    Stdio in, out, err;
    std::string want_out, want_err;
  };
  const Case cases[] = {
      {{0, 1}, Stdio::Null, Stdio::Null, Stdio::Capture, "", "err\n"},
      {{0, 1, 2}, Stdio::Capture, Stdio::Capture, Stdio::Capture, "out\n", "err\n"},
      {{0}, Stdio::Null, Stdio::Capture, Stdio::Capture, "out\n", "err\n"},
      {{2}, Stdio::Null, Stdio::Capture, Stdio::Capture, "out\n", "err\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("closed " + testing::PrintToString(c.closed));
    // In a child process, so this test's own streams stay open.
    EXPECT_EXIT(
        {
          const int report = fcntl(2, F_DUPFD_CLOEXEC, 10);
          for (int fd : c.closed) close(fd);
          auto r = run({"sh", {"-c", "echo out; echo err >&2"}, c.in, c.out, c.err});
          const bool ok = r && r->success() && r->out == c.want_out && r->err == c.want_err;
          if (!ok) {
            // Descriptor 2 may be closed by now, so the result goes to the copy of stderr made
            // beforehand. That copy is numbered 10 or higher to stay clear of 0 to 2, which the
            // case needs free.
            const std::string got = r ? "out <" + r->out + "> err <" + r->err + ">" : r.error();
            (void)!write(report, got.data(), got.size());
          }
          _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// What runs is the open file, not whatever its path names by then.
TEST_F(ProcessTest, RunsTheOpenFileItself) {
  const fs::path script = write_file("tool", "#!/bin/sh\necho checked\n", fs::perms::owner_all);
  // Must be opened before the swap, so that it refers to the first script.
  const int fd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The new script gets its own file and is then renamed over the old name. Writing to the old
  // path would change the very file that fd refers to.
  write_file("tool.new", "#!/bin/sh\necho swapped\n", fs::perms::owner_all);
  fs::rename(dir_ / "tool.new", script);

  Command cmd = captured(script.string(), {});
  cmd.exec_fd = fd;
  auto r = run(cmd);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "checked\n");
  // The flag must still be set: the child needs the file open across exec, but that may not change
  // the caller's descriptor, which the caller also still has to close.
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "the caller's descriptor is left as it was";
  close(fd);
}

TEST_F(ProcessTest, DetachedChildIsReaped) {
  const fs::path marker = dir_ / "ran";
  // The word after the command text becomes $0 and the marker path $1, so the shell never parses
  // the path as code.
  auto pid = spawn_detached({"sh",
                             {"-c", "echo yes > \"$1\"", "sh", marker.string()},
                             Stdio::Null,
                             Stdio::Null,
                             Stdio::Null});
  ASSERT_TRUE(pid.has_value()) << pid.error();
  // Gone from /proc means reaped: a zombie stays listed until it is waited for.
  const fs::path proc = "/proc/" + std::to_string(*pid);
  // The child is reaped in the background at no fixed moment, so the test polls, for at most 30
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(proc));
  int st;
  // ECHILD confirms that the child was already waited for; an unreaped one would give its pid or
  // 0.
  EXPECT_EQ(waitpid(*pid, &st, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::string line;
  std::getline(std::ifstream(marker), line);
  EXPECT_EQ(line, "yes");
}

// The caller gets only a pid back, so there would be nowhere to deliver captured output.
TEST_F(ProcessTest, DetachedRefusesCapture) {
  EXPECT_FALSE(spawn_detached({"true", {}, Stdio::Null, Stdio::Capture, Stdio::Null}));
  EXPECT_FALSE(spawn_detached({"true", {}, Stdio::Null, Stdio::Null, Stdio::Capture}));
}

TEST_F(ProcessTest, CurrentExecutablePathStartsThisProgram) {
  auto path = current_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_TRUE(fs::path(*path).is_absolute());
  EXPECT_EQ(fs::path(*path).filename(), "process_test");
  // This option prints the test names and runs none, so the program does not start itself again
  // and again.
  auto r = run(captured(*path, {"--gtest_list_tests"}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NE(r->out.find("CurrentExecutablePathStartsThisProgram"), std::string::npos);
}

}  // namespace
}  // namespace vorel::process
