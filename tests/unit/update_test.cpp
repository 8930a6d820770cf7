/*
 * Drives the three update commands from begin through chunks to install, against real files in a
 * temporary directory and small shell scripts that take the place of the system's starter
 * programs. The slot registered on the app carries the current download from one command to the
 * next, so begin has to come first, and a later begin replaces the record. The app also collects
 * the progress events and the exit request that the tests read back. TMPDIR and PATH belong to the
 * whole process, so the fixture changes them before each test and puts them back afterwards.
 */
#include "src/main/update.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/shell/args.h"
#include "tests/support/base64_encode.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using support::encode_base64;
using testing::FakeApp;

// ---- installer names ----

struct NameCase {
  std::string filename;
  std::string expected;  // the kept name, or the error text
  bool ok;
};

// The part after the last slash or backslash is kept, characters that aren't allowed are dropped,
// and dots at both ends are trimmed. Only then are length and kind judged. A name of Persian
// letters plus ".msi" shrinks to "msi", which has no extension left and is an unsupported kind;
// the same letters alone leave nothing and are a bad name. The extension is matched without regard
// to case, but its case is kept.
TEST(InstallerName, CleaningTrimmingLimitsAndKinds) {
  const std::string a124(124, 'a');
  const NameCase cases[] = {
      {"..\\..\\Downloads\\Setup 2.EXE", "Setup2.EXE", true},
      {"update.exe.", "update.exe", true},
      {".update.exe", "update.exe", true},
      {"a/b\\c/Tool_v1-2.AppImage", "Tool_v1-2.AppImage", true},
      {"pkg.DEB", "pkg.DEB", true},
      {"x.msi", "x.msi", true},
      {a124 + ".exe", a124 + ".exe", true},                // 128 characters
      {"." + a124 + ".exe.", a124 + ".exe", true},         // 128 once trimmed
      {"a" + a124 + ".exe", "bad installer name", false},  // 129
      {"..exe", "unsupported installer kind", false},
      {"\xD9\x86\xD8\xB5\xD8\xA8.msi", "unsupported installer kind", false},  // Persian letters
      {"setup.exe.zip", "unsupported installer kind", false},
      {"setupexe", "unsupported installer kind", false},
      {"downloads/", "bad installer name", false},
      {"downloads\\", "bad installer name", false},
      {"", "bad installer name", false},
      {"...", "bad installer name", false},
      {"\xD9\x86\xD8\xB5", "bad installer name", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto got = installer_name(c.filename);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), c.expected);
  }
}

// ---- percent ----

TEST(UpdatePercent, RoundsHalfUpAndCapsAt100) {
  // A total of 0 means the size is unknown and gives -1, whatever was received. 1 of 200 is
  // exactly 0.5 percent and rounds up to 1. UINT64_MAX of 1 would overflow 64 bits if simply
  // multiplied by 100, yet it must still give 100.
  struct Case {
    uint64_t received, total;
    int32_t percent;
  };
  const Case cases[] = {
      {1, 3, 33},        {2, 3, 67}, {1, 200, 1},    {4097, 4096, 100},    {0, 4096, 0},
      {4096, 4096, 100}, {0, 0, -1}, {12345, 0, -1}, {UINT64_MAX, 1, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(UpdateProgress, CompactJsonInMemberOrder) {
  // The dumped text is compared, so both the order of the members and the absence of spaces are
  // fixed.
  EXPECT_EQ(update_progress_json({1024, 4096, 25}).dump(),
            R"({"received":1024,"total":4096,"percent":25})");
  EXPECT_EQ(update_progress_json({7, 0, -1}).dump(), R"({"received":7,"total":0,"percent":-1})");
}

// ---- the commands ----

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that is then read
    // back as the path. Each test gets a directory of its own and can't meet the files of another.
    std::string tmpl = (fs::path(::testing::TempDir()) / "vorel_update_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    tmp_ = root_ / "tmp";
    bin_ = root_ / "bin";
    // Only bin_ is made here. tmp_ stays missing, so begin has to create it together with the
    // download directory.
    fs::create_directories(bin_);
    save_env("TMPDIR", old_tmpdir_);
    save_env("PATH", old_path_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    // Only our fake programs can be found.
    ::setenv("PATH", bin_.c_str(), 1);
    register_update_slot(app_);
  }
  void TearDown() override {
    restore_env("TMPDIR", old_tmpdir_);
    restore_env("PATH", old_path_);
    std::error_code ec;
    // The overload with an error code doesn't throw, so a failed cleanup can't fail the test.
    fs::remove_all(root_, ec);
  }

  // An unset variable leaves the optional empty, so restore_env can tell it from one set to an
  // empty text and unsets it again.
  static void save_env(const char* name, std::optional<std::string>& out) {
    if (const char* v = std::getenv(name)) out = v;
  }
  static void restore_env(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }

  // Runs one of the three commands and returns its only answer.
  static std::expected<Json, std::string> call(FakeApp& app, const std::string& command,
                                               Json args) {
    auto c = testing::make_call(command, std::move(args), nullptr, &app);
    // A name other than the first two selects install, so new commands need their own branch here.
    const auto body = command == "vorel_update_begin"   ? vorel_update_begin
                      : command == "vorel_update_chunk" ? vorel_update_chunk
                                                        : vorel_update_install;
    body(std::move(c.invocation));
    EXPECT_EQ(c.reply->answers(), 1);
    // A zero wait is enough because the commands answer before they return; an answer given later
    // would fail here.
    auto r = c.reply->wait(0ms);
    if (!r) return std::unexpected("no answer");
    return *r;
  }
  std::expected<Json, std::string> call(const std::string& command, Json args) {
    return call(app_, command, std::move(args));
  }
  std::expected<Json, std::string> begin(const std::string& name,
                                         std::optional<uint64_t> total = {}) {
    Json args = {{"filename", name}};
    // Without a total the member is left out altogether instead of being sent as null.
    if (total) args["total"] = *total;
    return call("vorel_update_begin", args);
  }
  std::expected<Json, std::string> chunk(const std::string& data) {
    return call("vorel_update_chunk", {{"data", data}});
  }
  std::expected<Json, std::string> install() {
    return call("vorel_update_install", Json::object());
  }

  fs::path dir() const { return tmp_ / "vorel-update"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write_program(const std::string& name, const std::string& body) {
    const fs::path p = bin_ / name;
    // The started script inherits the PATH that holds only bin_, so it sets a normal one to find
    // tools such as mv. The temporary stream closes at the end of this statement; a file still
    // open for writing could not be executed.
    std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  // Waits for a file that a started program writes.
  static bool wait_for_file(const fs::path& p, std::chrono::milliseconds bound = 10s) {
    for (auto until = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      std::error_code ec;
      // The shell creates the target of a redirection before anything is written to it, so
      // existence alone is not enough. On an error file_size returns the largest value, which is
      // above 0, so ec has to be checked as well.
      if (fs::file_size(p, ec) > 0 && !ec) return true;
    }
    return false;
  }
  // Children of this process that ended and were never waited for.
  static int zombie_children() {
    int zombies = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      // Entries that are not processes, and processes that end during the scan, have no readable
      // stat file and are passed over.
      if (!std::getline(in, stat)) continue;
      // The program name stands in parentheses and may itself contain spaces or a ")", so the
      // fields are counted from the last one. For "123 (my prog) Z 45" the rest is "Z 45": the
      // state, then the parent's id.
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t ppid;
      if (rest >> state >> ppid && ppid == ::getpid() && state == 'Z') ++zombies;
    }
    return zombies;
  }
  // The started programs end at once; each must be reaped soon after.
  static bool wait_reaped(std::chrono::milliseconds bound = 5s) {
    // Polls because a child is reaped some time after it ends, not at a moment the test can know.
    for (auto until = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
      if (zombie_children() == 0) return true;
    return false;
  }

  FakeApp app_;
  fs::path root_, tmp_, bin_;
  std::optional<std::string> old_tmpdir_, old_path_;
};

TEST_F(UpdateCommands, BeginCreatesAPrivateDirectoryAndTheEmptyFile) {
  auto r = begin("..\\..\\Downloads\\Setup 2.EXE");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json((dir() / "Setup2.EXE").string()));
  EXPECT_EQ(fs::file_size(dir() / "Setup2.EXE"), 0u);
  struct stat st;
  // lstat doesn't follow links, so a link to a private directory would not pass. The mask includes
  // the setuid, setgid and sticky bits, so the mode has to be exactly 0700.
  ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The slot knows one download at a time. Beginning the same name again truncates its file, while
// another name only moves the record on and leaves the earlier file with its content.
TEST_F(UpdateCommands, BeginAgainEmptiesTheFileAndAnotherNameLeavesTheOldOne) {
  ASSERT_TRUE(begin("a.exe"));
  ASSERT_TRUE(chunk("QUJD"));
  ASSERT_TRUE(begin("a.exe"));
  EXPECT_EQ(read(dir() / "a.exe"), "");
  ASSERT_TRUE(chunk("QUJD"));
  ASSERT_TRUE(begin("b.msi", 3));
  EXPECT_EQ(read(dir() / "a.exe"), "ABC");
  auto r = chunk("QUJD");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(3));  // counted for the new download only
  EXPECT_EQ(read(dir() / "b.msi"), "ABC");
}

TEST_F(UpdateCommands, ArgumentAndNameErrorsCreateNothing) {
  struct Case {
    const char* args;  // as the page's JSON arrives
    std::string error_contains;
  };
  // The texts are parsed so that numbers arrive in the form the page wrote them. 5.0 and 1e3 are
  // whole in value but written as fractions or with an exponent, and are refused.
  // 18446744073709551616 is 2^64, one more than uint64_t can hold.
  const Case cases[] = {
      {R"({"filename":"a.exe","total":-1})", "total"},
      {R"({"filename":"a.exe","total":2.5})", "total"},
      {R"({"filename":"a.exe","total":5.0})", "total"},
      {R"({"filename":"a.exe","total":1e3})", "total"},
      {R"({"filename":"a.exe","total":18446744073709551616})", "total"},
      {R"({"filename":"a.exe","total":"5"})", "total"},
      {R"({"total":5})", "filename"},
      {R"({"filename":7})", "filename"},
      {R"({"filename":"setup.zip"})", "unsupported installer kind"},
      {R"({"filename":"dir/"})", "bad installer name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = call("vorel_update_begin", Json::parse(c.args));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_contains), std::string::npos) << r.error();
  }
  // A refused begin leaves neither a directory nor a record in the slot, so the following chunk
  // finds no download.
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(chunk("QUJD").error(), "no download in progress");
}

TEST_F(UpdateCommands, ChunksAppendCountAndReportProgress) {
  EXPECT_EQ(chunk("QUJD").error(), "no download in progress");
  EXPECT_EQ(chunk("-").error(), "bad base64");  // found before the slot is looked at
  ASSERT_TRUE(begin("x.deb", 8));
  EXPECT_EQ(chunk("QUJD\r\nREVG"), Json(6));
  // A chunk with bad data is refused as a whole: "QUJD" before the "!" is not written, and the
  // next reply still says 6.
  EXPECT_EQ(chunk("QUJD!").error(), "bad base64");
  EXPECT_EQ(chunk(""), Json(6));  // nothing decoded still reports
  EXPECT_EQ(chunk("QQ==QUJD"), Json(7));
  // The count may pass the announced total of 8; a chunk doesn't compare them, that is left to
  // install.
  EXPECT_EQ(chunk("QUI="), Json(9));
  EXPECT_EQ(read(dir() / "x.deb"), "ABCDEFAAB");

  // The four chunks that succeeded report and the refused ones don't. 7 of 8 is 87.5 percent and
  // rounds to 88; 9 of 8 is capped at 100.
  std::vector<std::string> events;
  for (const auto& e : app_.emitted()) {
    EXPECT_EQ(e.event, "vorel://update-progress");
    events.push_back(e.payload.dump());
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"received":6,"total":8,"percent":75})",
                        R"({"received":6,"total":8,"percent":75})",
                        R"({"received":7,"total":8,"percent":88})",
                        R"({"received":9,"total":8,"percent":100})",
                    }));
}

TEST_F(UpdateCommands, ChunkArgumentErrorsAreTheShellsText) {
  ASSERT_TRUE(begin("x.deb"));
  for (const Json& args : {Json::object(), Json{{"data", nullptr}}, Json{{"data", 5}}}) {
    auto c = testing::make_call("vorel_update_chunk", args, nullptr, &app_);
    // The expected text comes from the shell's own argument reader, so the test holds even if the
    // wording there changes.
    const auto expected = shell::args::required_string(c.invocation, "data");
    ASSERT_FALSE(expected);
    EXPECT_EQ(call("vorel_update_chunk", args).error(), expected.error());
  }
  // A request can also carry raw bytes in place of JSON, and then there is no argument called data
  // to read. That must end in an error naming it, not in the bytes being taken as the chunk.
  shell::Invocation raw;
  raw.command = "vorel_update_chunk";
  raw.body = shell::RawBytes{'Q', 'Q'};
  raw.app = &app_;
  // The test keeps its own pointer to the reply, since the invocation is moved into the command.
  auto reply = std::make_shared<testing::CapturedReply>();
  raw.reply = shell::Reply(reply);
  vorel_update_chunk(std::move(raw));
  auto r = reply->wait(0ms);
  ASSERT_TRUE(r && !*r);
  EXPECT_NE(r->error().find("data"), std::string::npos);
  EXPECT_TRUE(app_.emitted().empty());
}

// Two pages streaming at once: each chunk lands whole, the count adds up.
TEST_F(UpdateCommands, ConcurrentChunksNeverInterleave) {
  ASSERT_TRUE(begin("x.deb"));
  const std::string a = encode_base64(std::string(3000, 'a')),
                    b = encode_base64(std::string(3000, 'b'));
  auto stream = [&](const std::string& data) {
    // 2 threads with 50 chunks of 3000 bytes make 300000. The replies are not looked at here; a
    // chunk that failed would show in the size of the file.
    for (int i = 0; i < 50; ++i) {
      auto c = testing::make_call("vorel_update_chunk", {{"data", data}}, nullptr, &app_);
      vorel_update_chunk(std::move(c.invocation));
    }
  };
  std::thread t1(stream, a), t2(stream, b);
  t1.join();
  t2.join();
  const std::string content = read(dir() / "x.deb");
  ASSERT_EQ(content.size(), 300000u);
  // The threads may take turns in any order, but each block of 3000 bytes has to be a single
  // letter.
  for (std::size_t i = 0; i < content.size(); i += 3000)
    EXPECT_EQ(content.substr(i, 3000), std::string(3000, content[i])) << i;
  // Holds only if the events go out in the order the counts were taken; otherwise a smaller count
  // could come last.
  EXPECT_EQ(app_.emitted().back().payload["received"], 300000);
}

TEST_F(UpdateCommands, InstallChecksTheDownload) {
  EXPECT_EQ(install().error(), "no download in progress");

  struct Case {
    const char* name;
    std::optional<uint64_t> total;
    std::string data;
    // Changes the file between the last chunk and install; empty when the file is left as it was
    // written.
    std::function<void(const fs::path&)> tamper;
    std::string error;
  };
  // Install first holds the file against the bytes counted by the chunks, then that count against
  // the announced total. For short.exe the file has the 3 bytes counted, so it is complete, but 3
  // is not 4096 and the error is the size mismatch.
  const Case cases[] = {
      {"empty.exe", {}, "", nullptr, "incomplete download"},
      {"grown.exe",
       {},
       "QUJD",
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << "X"; },
       "incomplete download"},
      {"cut.exe",
       {},
       "QUJD",
       [](const fs::path& p) { fs::resize_file(p, 2); },
       "incomplete download"},
      {"gone.exe", {}, "QUJD", [](const fs::path& p) { fs::remove(p); }, "incomplete download"},
      {"dir.exe",
       {},
       "QUJD",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "incomplete download"},
      {"short.exe", 4096, "QUJD", nullptr, "size mismatch"},
      {"long.exe", 2, "QUJD", nullptr, "size mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(begin(c.name, c.total));
    ASSERT_TRUE(chunk(c.data));
    if (c.tamper) c.tamper(dir() / c.name);
    EXPECT_EQ(install().error(), c.error);
  }
  EXPECT_FALSE(app_.wait_exit(100ms));
}

// bin_ is still empty, so the starter can't be found on PATH.
TEST_F(UpdateCommands, ExeWithoutAStarterFailsAndTheAppKeepsRunning) {
  ASSERT_TRUE(begin("Setup.EXE"));
  ASSERT_TRUE(chunk("QUJD"));
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to start installer: ")) << r.error();
  // Longer than the delay before a successful install exits, so an exit scheduled by mistake would
  // show up.
  EXPECT_FALSE(app_.wait_exit(1500ms));
  // The slot keeps its record: a later install can still succeed.
  write_program("cmd", "");
  EXPECT_TRUE(install());
  EXPECT_EQ(app_.wait_exit(5s), 0);
}

// The starters get exactly their argument lists; the app ends with 0 after the reply.
TEST_F(UpdateCommands, InstallStartsTheKindsStarterThenExits) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // "$PATH" stands for the download
  };
  const Case cases[] = {
      {"Setup.MSI", "cmd", {"/C", "start", "", "$PATH", "/S", "/UPDATE", "/R"}},
      {"pkg.deb", "xdg-open", {"$PATH"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own app, because a successful install leaves an exit code behind and the
    // next case checks that there is none yet.
    FakeApp app;
    register_update_slot(app);
    const fs::path log = root_ / (std::string(c.program) + ".args");
    // The arguments are written to a .part file that is then renamed, so the log appears complete
    // or not at all and wait_for_file can't return halfway through.
    write_program(c.program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log.string() +
                                 ".part && mv " + log.string() + ".part " + log.string() + "\n");
    ASSERT_TRUE(call(app, "vorel_update_begin", {{"filename", c.name}}));
    ASSERT_TRUE(call(app, "vorel_update_chunk", {{"data", "QUJD"}}));
    auto r = call(app, "vorel_update_install", Json::object());
    const auto replied = std::chrono::steady_clock::now();
    ASSERT_TRUE(r) << r.error();
    const std::string path = (dir() / c.name).string();
    EXPECT_EQ(*r, Json(path));
    // The reply comes first: at this point the exit has not been requested yet.
    EXPECT_FALSE(app.exit_code());
    ASSERT_TRUE(wait_for_file(log));
    std::string expected;
    for (const auto& a : c.args) expected += (a == "$PATH" ? path : a) + "\n";
    EXPECT_EQ(read(log), expected);
    EXPECT_TRUE(wait_reaped());
    EXPECT_EQ(app.wait_exit(5s), 0);
    // The exit must not follow the reply at once. The clock was read just after the reply, so the
    // wait is measured from there, and only a lower bound is checked.
    EXPECT_GE(std::chrono::steady_clock::now() - replied, 890ms);
  }
}

TEST_F(UpdateCommands, AppImageIsMadeExecutableAndStartedItself) {
  // The download is itself a script that writes this marker, so the marker proves that the file
  // was run directly. It uses only /bin/sh and its built-in echo, and so works with the reduced
  // PATH.
  const fs::path marker = root_ / "marker";
  const std::string script = "#!/bin/sh\necho started > " + marker.string() + "\n";
  ASSERT_TRUE(begin("Tool.AppImage", static_cast<uint64_t>(script.size())));
  ASSERT_TRUE(chunk(encode_base64(script)));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json((dir() / "Tool.AppImage").string()));
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(read(marker), "started\n");
  EXPECT_TRUE(wait_reaped());
  EXPECT_TRUE((fs::status(dir() / "Tool.AppImage").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(app_.wait_exit(5s), 0);
}

TEST_F(UpdateCommands, AppImageThatCannotExecFailsAndTheAppKeepsRunning) {
  ASSERT_TRUE(begin("junk.appimage"));
  ASSERT_TRUE(chunk("QUJD"));  // "ABC": no executable format
  // The file can be made executable, but the system then refuses to run it. That failure has to
  // reach the reply, although it shows only when the program is started.
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to start installer: ")) << r.error();
  EXPECT_FALSE(app_.wait_exit(1200ms));
}

// $TMPDIR is shared between users: a download directory that someone else could change is
// never written to, at begin or at any later chunk or install.
TEST_F(UpdateCommands, RefusesADirectoryOthersCanChange) {
  // Lies outside the download directory and is the target of the symbolic link, so a file
  // appearing here means the link was followed.
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* what;
    // Puts the unacceptable entry at the path of the download directory, which must be free when
    // this runs.
    std::function<void(const fs::path&)> make;
    const char* why;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"symlink",
       [&](const fs::path& d) {
         fs::create_directories(elsewhere);
         fs::create_directory_symlink(elsewhere, d);
       },
       "it is a symbolic link"},
      {"foreign-owned",
       [](const fs::path& d) {
         fs::create_directory(d);
         // Sets the mode exactly, whatever the umask did at creation, so that the owner is the
         // only thing wrong with this directory.
         fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
         ASSERT_EQ(::chown(d.c_str(), ::geteuid() + 4242, ::getegid()), 0);
       },
       "it belongs to another user", true},
      {"group-writable",
       [](const fs::path& d) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms::owner_all | fs::perms::group_write,
                         fs::perm_options::replace);
       },
       "it is writable by group or others"},
      {"world-writable",
       [](const fs::path& d) {
         fs::create_directory(d);
         // The sticky bit stops others from deleting files that aren't theirs, as in /tmp, but it
         // doesn't make a world-writable directory acceptable here.
         fs::permissions(d, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
       },
       "it is writable by group or others"},
      {"a file", [](const fs::path& d) { std::ofstream(d) << "x"; }, "it is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // chown to another user needs root
    // The make functions create only the last part of the path, so the parent has to exist.
    fs::create_directories(tmp_);
    // For a symbolic link this removes the link and not its target, which is why elsewhere is
    // cleared separately.
    fs::remove_all(dir());
    fs::remove_all(elsewhere);
    c.make(dir());
    const std::string refusal = "refusing update directory " + dir().string() + ": " + c.why;
    EXPECT_EQ(begin("x.exe").error(), refusal);

    // The same change made after a successful begin stops the later commands too.
    fs::remove_all(dir());
    // With the bad entry gone, begin makes a proper directory again, so the slot holds a valid
    // download when the directory is swapped.
    ASSERT_TRUE(begin("x.exe"));
    ASSERT_TRUE(chunk("QUJD"));
    fs::remove_all(dir());
    c.make(dir());
    EXPECT_EQ(chunk("QUJD").error(), refusal);
    EXPECT_EQ(install().error(), refusal);
    // Neither begin nor the later chunk may have written through the link.
    EXPECT_FALSE(fs::exists(elsewhere / "x.exe"));
  }
}

// A chunk that cannot reach the file counts nothing; the missing file is not made again.
TEST_F(UpdateCommands, AFailedChunkCountsNothing) {
  const fs::path file = dir() / "x.deb";
  ASSERT_TRUE(begin("x.deb"));
  ASSERT_EQ(chunk("QUJD"), Json(3));

  // A chunk opens the existing file only. Creating it anew would leave a file that lacks the first
  // 3 bytes.
  fs::remove(file);
  auto r = chunk("REVG");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot open " + file.string())) << r.error();
  EXPECT_FALSE(fs::exists(file));

  // The write stops after 2 of 3 bytes: what reached the file stays, the count does not move.
  std::ofstream(file) << "ABC";
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // The file holds 3 bytes, so a limit of 5 lets 2 more in and "DEF" arrives as "DE". Only the
  // soft limit changes, so the old value can be set again without extra rights.
  limit.rlim_cur = 5;
  // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write fails
  // with an error instead. This must be in place before the limit is lowered.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  r = chunk("REVG");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are restored before the assertions, because a failing ASSERT would leave
  // them changed for the rest of the process.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot write " + file.string())) << r.error();
  EXPECT_EQ(read(file), "ABCDE");

  // Puts the file back to the 3 bytes the slot still counts, so the same chunk can be sent again
  // and brings both to 6.
  std::ofstream(file, std::ios::trunc) << "ABC";
  EXPECT_EQ(chunk("REVG"), Json(6));
  EXPECT_EQ(read(file), "ABCDEF");
  // Only the chunks that landed were reported.
  ASSERT_EQ(app_.emitted().size(), 2u);
  EXPECT_EQ(app_.emitted().back().payload["received"], 6);
}

TEST_F(UpdateCommands, TheDownloadFileIsNeverFollowedThroughALink) {
  const fs::path target = root_ / "target";
  std::ofstream(target) << "keep";
  ASSERT_TRUE(begin("x.appimage"));
  ASSERT_TRUE(chunk("QUJD"));
  fs::remove(dir() / "x.appimage");
  fs::create_symlink(target, dir() / "x.appimage");
  // The link leads to an existing writable file, so opening it plainly would work and append to
  // the target. Opening has to refuse a link at the last part of the path.
  auto r = chunk("QUJD");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot open " + (dir() / "x.appimage").string())) << r.error();
  EXPECT_EQ(install().error(), "incomplete download");
  // rfind with position 0 tests for a prefix. Begin would truncate the target if it followed the
  // link.
  EXPECT_EQ(begin("x.appimage").error().rfind("cannot create", 0), 0u);
  EXPECT_EQ(read(target), "keep");
}

TEST_F(UpdateCommands, PathTextsAreUnicode) {
  // The byte FF can't occur in UTF-8 but is legal in a Linux file name. The reply shows it as
  // U+FFFD, while the file is created under the real bytes. The slot was registered in SetUp, so
  // this also needs TMPDIR to be read when begin runs.
  tmp_ = root_ / "t\xFFmp";
  ::setenv("TMPDIR", tmp_.c_str(), 1);
  auto r = begin("a.deb");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json((root_ / "t\xEF\xBF\xBDmp" / "vorel-update" / "a.deb").string()));
  EXPECT_TRUE(fs::exists(tmp_ / "vorel-update" / "a.deb"));
}

}  // namespace
}  // namespace vorel::app
