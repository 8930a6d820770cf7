#include "src/main/speech.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/shell/json_parse.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::FakeApp;
using testing::make_call;
using namespace std::string_literals;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SpeechRate, SinglePrecisionRoundingAndBounds) {
  struct Case {
    std::optional<double> rate;
    int value;
  } const cases[] = {
      {1.0, 0},
      {std::nullopt, 0},
      {0.5, -50},
      {1.25, 25},
      {1.5, 50},
      {2.0, 100},
      {3.0, 100},
      {1000.0, 100},
      {0.1, -90},
      {0.0, -90},
      {-5.0, -90},
      {0.123, -88},
      {1.0051, 1},
      {1.0049, 0},
      {0.995, 0},
      {1e300, 100},
      {-1e300, -90},
      // Exact halves go away from zero.
      {1.125, 13},
      {0.875, -13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speech_rate_value(c.rate), c.value) << (c.rate ? std::to_string(*c.rate) : "absent");
  }
}

// A private PATH holding only the fake programs the test writes: "which" answers for the
// programs present in the directory, "spd-say" records each run's arguments as one line.
class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("vorel_speech_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void write_program(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  // The recorder line of one run: each argument in angle brackets.
  std::string recorder(const std::string& log) const {
    return "{ printf '<%s>' \"$@\"; printf '\\n'; } >> '" + (dir_ / log).string() + "'\n";
  }
  void install_which() {
    write_program("which", recorder("which.log") + "[ -x '" + dir_.string() + "/'\"$1\" ]\n");
  }
  void install_speech() { write_program("spd-say", recorder("spd-say.log")); }

  std::vector<std::string> lines(const std::string& log) const {
    std::ifstream in(dir_ / log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The speaking run is not waited for: give it a bounded time to write its line.
  std::vector<std::string> wait_lines(const std::string& log, size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines(log).size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return lines(log);
  }

  std::expected<Json, std::string> call(CommandBody body, const std::string& command, Json args) {
    auto c = make_call(command, std::move(args), nullptr, &app_);
    body(std::move(c.invocation));
    auto r = c.reply->wait(std::chrono::seconds(10));
    EXPECT_TRUE(r.has_value()) << command << " did not answer";
    EXPECT_EQ(c.reply->answers(), 1);
    return r ? *r : std::unexpected(std::string("no answer"));
  }
  std::expected<Json, std::string> speak(Json args) {
    return call(tts_speak, "tts_speak", std::move(args));
  }

  // Runs in a death-test child, which ends without TearDown.
  template <class F>
  [[noreturn]] void in_own_process(F scenario) {
    const int code = scenario();
    fs::remove_all(dir_);
    std::_Exit(code);
  }

  fs::path dir_;
  std::string saved_path_;
  FakeApp app_;
};

TEST_F(SpeechTest, SpeakRunsCancelThenTheSpeakingProgramWithItsArguments) {
  install_which();
  install_speech();
  const std::string emoji = "\xF0\x9F\x98\x80";  // outside the BMP: one code point, four bytes
  struct Case {
    Json args;
    std::string line;
  } const cases[] = {
      {{{"text", "Salam"}, {"lang", "fa-IR"}, {"rate", 0.5}}, "<-r><-50><-l><fa><--><Salam>"},
      {{{"text", "hello"}}, "<-r><0><--><hello>"},
      {{{"text", "hello"}, {"lang", nullptr}, {"rate", nullptr}}, "<-r><0><--><hello>"},
      {{{"text", "x"}, {"lang", "en_US"}, {"rate", 3}}, "<-r><100><-l><en><--><x>"},
      {{{"text", "x"}, {"lang", "zh-Hant-TW"}}, "<-r><0><-l><zh><--><x>"},
      {{{"text", "x"}, {"lang", "fa"}}, "<-r><0><-l><fa><--><x>"},
      {{{"text", "x"}, {"lang", ""}}, "<-r><0><-l><><--><x>"},
      {{{"text", "x"}, {"lang", "-IR"}}, "<-r><0><-l><><--><x>"},
      // A text that looks like an option stays the text.
      {{{"text", "-C"}, {"rate", 0.05}}, "<-r><-90><--><-C>"},
      // Cut after 400 code points, not bytes or UTF-16 units; the cut is not trimmed.
      {{{"text", repeat("a", 500)}}, "<-r><0><--><" + repeat("a", 400) + ">"},
      {{{"text", repeat(emoji, 450)}}, "<-r><0><--><" + repeat(emoji, 400) + ">"},
      {{{"text", repeat("a", 399) + emoji + "tail"}},
       "<-r><0><--><" + repeat("a", 399) + emoji + ">"},
      // The bridge cuts by UTF-16 units: half an emoji arrives escaped alone and is U+FFFD.
      {*shell::parse_json("{\"text\":\"" + repeat("a", 399) + "\\ud83d\"}"),
       "<-r><0><--><" + repeat("a", 399) + "\xEF\xBF\xBD>"},
      {{{"text", "  hi  "}}, "<-r><0><--><  hi  >"},
      // NULs are dropped before the cut: they neither end the argument nor count.
      {{{"text", "\0secret"s}, {"lang", "f\0a-IR\0"s}}, "<-r><0><-l><fa><--><secret>"},
      {{{"text", std::string(10, '\0') + repeat("a", 405)}, {"lang", "\0"s}},
       "<-r><0><-l><><--><" + repeat("a", 400) + ">"},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "spd-say.log");
    auto r = speak(c.args);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    const auto got = wait_lines("spd-say.log", 2);
    ASSERT_EQ(got.size(), 2u) << c.args.dump();
    EXPECT_EQ(got[0], "<-C>");
    EXPECT_EQ(got[1], c.line) << c.args.dump();
  }
  // "which" is asked for the program by name on every call.
  const auto asked = lines("which.log");
  EXPECT_EQ(asked.size(), std::size(cases));
  for (const auto& a : asked) EXPECT_EQ(a, "<spd-say>");
}

TEST_F(SpeechTest, BlankTextStartsNothing) {
  install_which();
  install_speech();
  const std::string cases[] = {
      "",
      "   ",
      "\n\n\n",
      "\t\r\n",
      "\xE3\x80\x80" /* ideographic space */,
      "\xC2\xA0" /* no-break space */,
      "\xE2\x80\xA8" /* line separator */,
      // Only the first 400 code points count.
      repeat(" ", 400) + "hello",
      // What is left once NULs are dropped.
      "\0"s,
      "\0 \0\n"s,
      repeat("\0"s, 3) + repeat(" ", 400) + "hello",
  };
  for (const std::string& text : cases) {
    auto r = speak({{"text", text}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_EQ(lines("which.log").size(), std::size(cases));
  EXPECT_TRUE(lines("spd-say.log").empty()) << "a blank text cancelled or spoke";

  // A zero-width space is not White_Space: it is spoken.
  ASSERT_TRUE(speak({{"text", "\xE2\x80\x8B"}}).has_value());
  EXPECT_EQ(wait_lines("spd-say.log", 2).size(), 2u);
}

TEST_F(SpeechTest, NoSpeechProgram) {
  // The program is on PATH in every case: only the locator's answer counts.
  install_speech();
  struct Case {
    const char* name;
    std::optional<std::string> which;
  } const cases[] = {{"which says no", "exit 1\n"},
                     {"which is killed", "kill -9 $$\n"},
                     {"no which", std::nullopt}};
  for (const Case& c : cases) {
    fs::remove(dir_ / "which");
    if (c.which) write_program("which", *c.which);
    for (const char* text : {"hello", "   "}) {
      auto r = speak({{"text", text}});
      EXPECT_EQ(r, std::unexpected(std::string("no tts backend"))) << c.name;
    }
    EXPECT_EQ(call(tts_stop, "tts_stop", Json::object()), Json(nullptr)) << c.name;
    EXPECT_FALSE(find_speech_backend().has_value()) << c.name;
  }
  EXPECT_TRUE(lines("spd-say.log").empty());
}

TEST_F(SpeechTest, ArgumentErrorsComeBeforeAnyLookup) {
  install_which();
  install_speech();
  struct Case {
    Json args;
    const char* key;
  } const cases[] = {
      {Json::object(), "text"},
      {{{"text", nullptr}}, "text"},
      {{{"text", 5}}, "text"},
      {{{"text", "hi"}, {"lang", 7}}, "lang"},
      {{{"text", "hi"}, {"rate", "1.5"}}, "rate"},
      // `text` is read first: its error wins over a later one.
      {{{"rate", "x"}}, "text"},
  };
  for (const Case& c : cases) {
    auto r = speak(c.args);
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
  }
  EXPECT_TRUE(lines("which.log").empty());
  EXPECT_TRUE(lines("spd-say.log").empty());
}

TEST_F(SpeechTest, SpeakingProgramThatCannotStartIsTheReply) {
  // "which" claims the program exists; it does not.
  write_program("which", "exit 0\n");
  auto r = speak({{"text", "hello"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_NE(r.error(), "no tts backend");
}

TEST_F(SpeechTest, StopCancels) {
  install_which();
  install_speech();
  EXPECT_EQ(call(tts_stop, "tts_stop", Json::object()), Json(nullptr));
  EXPECT_EQ(lines("spd-say.log"), std::vector<std::string>{"<-C>"});
  // A failing cancel run is still null.
  write_program("spd-say", recorder("spd-say.log") + "exit 3\n");
  EXPECT_EQ(call(tts_stop, "tts_stop", Json::object()), Json(nullptr));
  EXPECT_EQ(lines("spd-say.log").size(), 2u);
}

// The availability answer is kept for the whole process, so this runs in a fresh one.
TEST_F(SpeechTest, AvailabilityIsProbedOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_which();
  auto scenario = [this]() -> int {
    if (call(tts_available, "tts_available", Json::object()) != Json(false)) return 1;
    install_speech();
    if (call(tts_available, "tts_available", Json::object()) != Json(false)) return 2;
    if (!find_speech_backend()) return 3;
    if (speak({{"text", "now"}}) != Json(nullptr)) return 4;
    if (wait_lines("spd-say.log", 2).size() != 2) return 5;
    // Asked once: the later calls did not run "which" for the probe.
    if (lines("which.log").size() != 3) return 6;
    return ::testing::Test::HasFailure() ? 7 : 0;
  };
  EXPECT_EXIT(in_own_process(scenario), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(dir_ / "spd-say")) << "the scenario ran in this process";
}

TEST_F(SpeechTest, AvailableWhenPresentFromTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_which();
  install_speech();
  auto scenario = [this]() -> int {
    if (call(tts_available, "tts_available", Json::object()) != Json(true)) return 1;
    fs::remove(dir_ / "spd-say");
    return call(tts_available, "tts_available", Json::object()) == Json(true) ? 0 : 2;
  };
  EXPECT_EXIT(in_own_process(scenario), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorel::app
