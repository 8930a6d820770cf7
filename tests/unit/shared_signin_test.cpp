/*
 * Checks a sign-in that several desktop programs on one machine share, from the stored record up
 * to sign-out. Records are built or parsed as JSON and passed through an in-memory vault, while a
 * marker file and a lock file are exercised in throwaway directories. The sign-out tests then
 * combine these parts: they plant a vault entry, run shared_sign_out, and look at the entry, the
 * marker and the lock file left behind. Fixtures hold the store and the directory, so a test can
 * inspect or damage the state that the code under test sees. The last tests cover the text of
 * addresses and need neither files nor a vault.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop-shell/shared-signin/device.h"
#include "desktop-shell/shared-signin/record.h"
#include "desktop-shell/shared-signin/server.h"
#include "desktop-shell/shared-signin/signout.h"

namespace vorel::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Eight bytes covering the character kinds an id may hold: letters, a digit, an underscore and a
// hyphen. Neither this nor kToken needs escaping in JSON, which the length sums further down rely
// on.
const std::string kUser = "user_1-A";
const std::string kToken = "abcDEF0123+-./=_~";  // 17 bytes, every allowed symbol

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so it must outlive the object; the callers pass string
  // literals. The old value is copied before setenv or unsetenv runs, because the pointer from
  // getenv may not survive those calls. A null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // No value means the variable was unset, which differs from set but empty; the destructor has to
  // restore the right one of the two.
  std::optional<std::string> old_;
};

// Owns a fresh, uniquely named directory and deletes the whole tree on destruction. Do not copy an
// object: the first copy to die would remove the directory under the other.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string rather than
    // a literal. It makes the directory with mode 0700, which the lock tests on a private parent
    // depend on.
    std::string pattern = (fs::path(testing::TempDir()) / "signin-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A missing file reads as an empty string, so a comparison with non-empty text also proves that
// the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line of a test runs. Opening follows a symbolic link and then writes to its target.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Sets a file's modification time to now plus the offset.
void set_mtime(const fs::path& p, std::chrono::seconds offset) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The first element is the access time and the second the modification time, so the offset goes
  // to the second; a negative offset makes the file look older. AT_SYMLINK_NOFOLLOW makes a link
  // change its own time, not its target's.
  timespec times[2] = {now, now};
  times[1].tv_sec += offset.count();
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort. Names that start with a dot are included, so a
  // forgotten temporary file shows up in the comparisons.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- record -------------------------------------------------------------------------------

struct ReadCase {
  // Also becomes part of the test's name in GoogleTest, so it must be unique within the list and
  // hold just letters, digits and underscores.
  const char* name;
  std::string text;
  std::optional<std::int64_t> updated_at;  // nullopt: no record
};

class ParseRecordTest : public testing::TestWithParam<ReadCase> {};

// Accepted forms must agree on version, user id and token, whatever their layout; updated_at is
// the one field that differs between cases. A refused form stops at the first check, since there
// is no record to look into.
TEST_P(ParseRecordTest, AcceptsExactlyTheListedForms) {
  const ReadCase& c = GetParam();
  auto record = parse_shared_record(c.text);
  if (!c.updated_at) {
    EXPECT_FALSE(record) << c.text;
    return;
  }
  ASSERT_TRUE(record) << c.text;
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, kUser);
  EXPECT_EQ(record->refresh_token, kToken);
  EXPECT_EQ(record->updated_at, *c.updated_at);
}

// JSON-quoted forms of the two constants. Globals in one file are initialised in the order they
// are defined, so kU and kT have to stay above kBody.
const std::string kU = "\"" + kUser + "\"";
const std::string kT = "\"" + kToken + "\"";
const std::string kBody = "\"user_id\":" + kU + ",\"refresh_token\":" + kT;

// The array form is version, user id, token and an optional time, so three or four elements pass
// while two or five do not. A missing time reads as 0, but a present one must be an integer within
// 64 bits: 9223372036854775807 passes and one more is refused. A repeated top-level member is
// refused even when its name is unknown, whereas a repeat inside a nested object is ignored. Cases
// with a NUL add it through std::string(1, '\0'), since a plain literal would be cut off there.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseRecordTest,
    testing::Values(
        ReadCase{"written_form", "{\"v\":1," + kBody + ",\"updated_at\":1700000000000}",
                 1700000000000},
        ReadCase{"no_updated_at", "{\"v\":1," + kBody + "}", 0},
        ReadCase{"other_order", "{\"updated_at\":7," + kBody + ",\"v\":1}", 7},
        ReadCase{"extra_members_ignored",
                 "{\"x\":[1,{\"y\":null}],\"v\":1,\"z\":\"s\"," + kBody + ",\"w\":1.5}", 0},
        ReadCase{"nested_member_twice_ignored", "{\"v\":1," + kBody + ",\"x\":{\"y\":1,\"y\":2}}",
                 0},
        ReadCase{"white_space_around", " \t\r\n{\"v\":1," + kBody + "}\n\r\t ", 0},
        ReadCase{"escapes_decoded",
                 "{\"v\":1,\"user_id\":\"user_1\\u002dA\",\"refresh_token\":" + kT + "}", 0},
        ReadCase{"negative_time", "{\"v\":1," + kBody + ",\"updated_at\":-5}", -5},
        ReadCase{"max_time", "{\"v\":1," + kBody + ",\"updated_at\":9223372036854775807}",
                 INT64_MAX},
        ReadCase{"array_three", "[1," + kU + "," + kT + "]", 0},
        ReadCase{"array_four", "[1," + kU + "," + kT + ",5]", 5},
        // Refused forms.
        ReadCase{"array_five", "[1," + kU + "," + kT + ",5,6]", std::nullopt},
        ReadCase{"array_two", "[1," + kU + "]", std::nullopt},
        ReadCase{"v_twice", "{\"v\":1,\"v\":1," + kBody + "}", std::nullopt},
        ReadCase{"user_id_twice", "{\"v\":1,\"user_id\":" + kU + "," + kBody + "}", std::nullopt},
        ReadCase{"unknown_member_twice", "{\"v\":1," + kBody + ",\"x\":1,\"x\":2}", std::nullopt},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"v\":1," + kBody + "}", std::nullopt},
        ReadCase{"trailing_text", "{\"v\":1," + kBody + "}x", std::nullopt},
        ReadCase{"two_values", "{\"v\":1," + kBody + "} {}", std::nullopt},
        ReadCase{"nul_then_junk", "{\"v\":1," + kBody + "}" + std::string(1, '\0') + "junk",
                 std::nullopt},
        ReadCase{"nul_at_end", "{\"v\":1," + kBody + "}" + std::string(1, '\0'), std::nullopt},
        ReadCase{"form_feed_around", "\f{\"v\":1," + kBody + "}", std::nullopt},
        ReadCase{"v_2", "{\"v\":2," + kBody + "}", std::nullopt},
        ReadCase{"v_fraction", "{\"v\":1.0," + kBody + "}", std::nullopt},
        ReadCase{"v_exponent", "{\"v\":1e0," + kBody + "}", std::nullopt},
        ReadCase{"v_string", "{\"v\":\"1\"," + kBody + "}", std::nullopt},
        ReadCase{"v_256", "{\"v\":256," + kBody + "}", std::nullopt},
        ReadCase{"v_missing", "{" + kBody + "}", std::nullopt},
        ReadCase{"token_missing", "{\"v\":1,\"user_id\":" + kU + "}", std::nullopt},
        ReadCase{"user_id_number", "{\"v\":1,\"user_id\":5,\"refresh_token\":" + kT + "}",
                 std::nullopt},
        ReadCase{"time_fraction", "{\"v\":1," + kBody + ",\"updated_at\":1.5}", std::nullopt},
        ReadCase{"time_null", "{\"v\":1," + kBody + ",\"updated_at\":null}", std::nullopt},
        ReadCase{"time_over_i64", "{\"v\":1," + kBody + ",\"updated_at\":9223372036854775808}",
                 std::nullopt},
        ReadCase{"array_time_string", "[1," + kU + "," + kT + ",\"5\"]", std::nullopt},
        ReadCase{"invalid_user_id", "{\"v\":1,\"user_id\":\"a.b\",\"refresh_token\":" + kT + "}",
                 std::nullopt},
        ReadCase{"escaped_invalid_char",
                 "{\"v\":1,\"user_id\":\"a\\u0020b\",\"refresh_token\":" + kT + "}", std::nullopt},
        ReadCase{"string_value", "\"x\"", std::nullopt}, ReadCase{"empty", "", std::nullopt},
        ReadCase{"not_json", "v=1", std::nullopt}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct NewCase {
  std::string user_id;
  std::string token;
  bool ok;
};

TEST(SharedRecordTest, NewRecordChecksBothTexts) {
  // Both sides of each length limit are tried: a user id may have 1 to 64 characters and a token
  // 16 to 4096 bytes. The last three cases append a bad character to a token that is long enough,
  // so the character alone causes the refusal.
  const NewCase cases[] = {
      {std::string(64, 'a'), kToken, true},
      {std::string(65, 'a'), kToken, false},
      {"", kToken, false},
      {"a.b", kToken, false},
      {"a b", kToken, false},
      {kUser, std::string(15, 't'), false},
      {kUser, std::string(16, 't'), true},
      {kUser, std::string(4096, 't'), true},
      {kUser, std::string(4097, 't'), false},
      {kUser, std::string(16, 't') + " ", false},
      {kUser, std::string(16, 't') + "\"", false},
      {kUser, std::string(16, 't') + "\xC3\xA9", false},
  };
  for (const NewCase& c : cases) {
    // Taken before the call so that updated_at can be bracketed between two clock readings instead
    // of compared with an exact value.
    std::int64_t before = now_ms();
    auto r = SharedRecord::new_record(c.user_id, c.token);
    ASSERT_EQ(r.has_value(), c.ok) << c.user_id << " / " << c.token;
    if (!r) continue;
    EXPECT_EQ(r->v, 1);
    EXPECT_EQ(r->user_id, c.user_id);
    EXPECT_EQ(r->refresh_token, c.token);
    EXPECT_GE(r->updated_at, before);
    EXPECT_LE(r->updated_at, now_ms());
  }
}

// Looks at characters and not at length: the empty text passes here although new_record wants at
// least 16 bytes. The string with an embedded NUL is given an explicit length of 3, otherwise it
// would end after the first letter.
TEST(SharedRecordTest, RefreshTokenCharacters) {
  EXPECT_TRUE(refresh_token_chars_ok(""));
  EXPECT_TRUE(refresh_token_chars_ok("AZaz09+-./=_~"));
  for (const std::string& bad : std::vector<std::string>{"a b", "a\"", "a,", "a%", "a\n",
                                                         "\xC3\xA9", std::string("a\0b", 3)})
    EXPECT_FALSE(refresh_token_chars_ok(bad)) << bad;
}

TEST(SharedRecordTest, JsonFormAndLength) {
  SharedRecord r{1, kUser, kToken, 1700000000123};
  std::string json = shared_record_json(r);
  EXPECT_EQ(json,
            "{\"v\":1,\"user_id\":\"user_1-A\",\"refresh_token\":\"abcDEF0123+-./=_~\","
            "\"updated_at\":1700000000123}");
  // The fixed JSON text takes 53 bytes, the user id 8, the token 17 and the time 13 digits, 91 in
  // all. A change to the written form changes the 53, which the size limit test below also counts
  // on.
  EXPECT_EQ(json.size(), 53 + kUser.size() + kToken.size() + 13);
  EXPECT_EQ(parse_shared_record(json), r);
}

// ---- vault operations on the in-memory store ----------------------------------------------

class VaultTest : public testing::Test {
 protected:
  // Must be declared before ids_, whose initialiser copies this pointer. Sharing the store lets a
  // test plant, count and inspect entries behind the vault functions.
  std::shared_ptr<vault::MemoryStore> store_ = std::make_shared<vault::MemoryStore>();
  VaultIds ids_{"ir.vorel.desktop.signin", "shared", store_};
  vault::EntryId entry_{"ir.vorel.desktop.signin", "shared", ""};
};

TEST_F(VaultTest, FixedIdentity) {
  // Takes the real identity rather than the fixture's. The store is just checked for presence and
  // not read or written, so the test leaves the user's own vault alone.
  VaultIds ids = vault_ids();
  EXPECT_EQ(ids.service, "ir.vorel.desktop.signin");
  EXPECT_EQ(ids.account, "shared");
  EXPECT_TRUE(ids.store);
  auto entry = vault_entry(ids);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->label, "shared.ir.vorel.desktop.signin");
}

TEST_F(VaultTest, StoreReadDelete) {
  // The result has two layers: the outer one tells whether the store could be read, the inner one
  // whether a record was there. An empty vault is therefore a success without a record.
  auto absent = read_shared_record(ids_);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  auto record = SharedRecord::new_record(kUser, kToken);
  ASSERT_TRUE(record);
  ASSERT_TRUE(vault_store(ids_, shared_record_json(*record)));
  EXPECT_EQ(store_->entry(entry_)->label, "shared.ir.vorel.desktop.signin");
  auto read = read_shared_record(ids_);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, *record);

  EXPECT_TRUE(vault_delete(ids_));
  EXPECT_TRUE(vault_delete(ids_));  // absent is no failure
  read = read_shared_record(ids_);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

TEST_F(VaultTest, LimitHoldsBeforeWriting) {
  // 53 + 64 + 13 digits leaves 1,150 units of the 1,280 for the token.
  SharedRecord fits{1, std::string(64, 'u'), std::string(1150, 't'), 1700000000000};
  // The limit counts UTF-16 units while size() counts bytes; the two agree because this JSON is
  // plain ASCII. 53 + 64 + 1150 + 13 gives exactly 1280, and the extra token character below makes
  // 1281.
  ASSERT_EQ(shared_record_json(fits).size(), kMaxRecordUtf16Units);
  ASSERT_TRUE(vault_store(ids_, shared_record_json(fits)));

  SharedRecord over = fits;
  over.refresh_token += 't';
  EXPECT_FALSE(vault_store(ids_, shared_record_json(over)));
  // A record that new_record accepts may still be too long to store: this one needs 53 + 8 + 4096
  // + 13 = 4170 units. Callers have to check the result of vault_store as well.
  auto big = SharedRecord::new_record(kUser, std::string(4096, 't'));
  ASSERT_TRUE(big);
  EXPECT_FALSE(vault_store(ids_, shared_record_json(*big)));
  // A count of one shows that the two refused texts did not get as far as a write, so the earlier
  // entry stays intact.
  EXPECT_EQ(store_->writes(), 1);
  EXPECT_EQ(store_->entry(entry_)->secret, shared_record_json(fits));
}

TEST_F(VaultTest, ReadOutcomes) {
  struct Case {
    std::string stored;
    bool failure;
    bool record;
  };
  // Text that is valid UTF-8 but no valid record counts as a successful read with no record. Bytes
  // that are not UTF-8 give a NotText failure instead. The NUL case passes a length of 5 so that
  // the byte and the word after it are both stored.
  const Case cases[] = {
      {"{\"v\":1," + kBody + "}", false, true},
      {"{\"v\":1,\"user_id\":\"" + std::string(65, 'a') + "\",\"refresh_token\":" + kT + "}", false,
       false},
      {"not json", false, false},
      {"abc", false, false},
      {"{\"v\":1," + kBody + "}" + std::string("\0junk", 5), false, false},
      {"{\"v\":1,\"user_id\":\"\xff\"}", true, false},  // not UTF-8: a failure, not no record
  };
  for (const Case& c : cases) {
    // Plants the text straight in the store, since vault_store takes part in the rules about what
    // may be written.
    store_->put(entry_, c.stored);
    auto read = read_shared_record(ids_);
    EXPECT_EQ(!read, c.failure) << c.stored;
    if (read) {
      EXPECT_EQ(read->has_value(), c.record) << c.stored;
    } else {
      EXPECT_EQ(read.error().kind, VaultReadError::Kind::NotText) << c.stored;
    }
  }
  // A store that fails must give Unreachable, distinct from NotText, so that a caller can tell a
  // vault it cannot reach from an entry it cannot decode.
  store_->fail_reads(true);
  auto unreachable = read_shared_record(ids_);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, VaultReadError::Kind::Unreachable);
}

// ---- switch and directory -------------------------------------------------------------------

TEST(SwitchTest, OnlyZeroTurnsItOff) {
  struct Case {
    const char* value;
    bool on;
  };
  // The value is trimmed of white space, including the Unicode spaces U+00A0 and U+2003, and then
  // has to be exactly 0 to switch the feature off. Unset, empty, 00 and text that is not UTF-8
  // leave it on.
  const Case cases[] = {
      {nullptr, true}, {"0", false}, {" 0 ", false}, {"0\n", false}, {"\u00a00\u2003", false},
      {"00", true},    {"", true},   {"1", true},    {"off", true},  {"false", true},
      {"0\xff", true},
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so the variable is put back before the next case. A null value
    // stands for unset and must not be streamed as text, hence the fallback in the message.
    ScopedEnv env("VOREL_SHARED_SIGNIN", c.value);
    EXPECT_EQ(shared_signin_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(SigninDirTest, NameAndBase) {
  // The suffix is eight hex digits derived from the HOME text. These values are fixed because
  // programs that compute a different suffix would use different directories and no longer see
  // each other's lock and marker.
  EXPECT_EQ(signin_dir_suffix(""), "84222325");
  EXPECT_EQ(signin_dir_suffix("/home/user"), "09ba673d");

  struct Case {
    const char* dir;
    const char* runtime;
    const char* tmp;
    const char* home;
    std::string want;
  };
  // VOREL_SIGNIN_DIR wins and is used as it stands, without a suffix, even if relative or not
  // UTF-8. After it come XDG_RUNTIME_DIR, TMPDIR and /tmp, an empty variable counting as unset.
  // HOME affects the suffix alone: /home/user gives 09ba673d, while an unset HOME gives the suffix
  // of the empty text.
  const Case cases[] = {
      {nullptr, "/run/user/7", "/t", nullptr, "/run/user/7/vorel-signin-84222325"},
      {nullptr, "/run/user/7", nullptr, "/home/user", "/run/user/7/vorel-signin-09ba673d"},
      {"", "", "/t", "/home/user", "/t/vorel-signin-09ba673d"},
      {nullptr, nullptr, "", "/home/user", "/tmp/vorel-signin-09ba673d"},
      {nullptr, nullptr, nullptr, "\xff", "/tmp/vorel-signin-84222325"},  // not UTF-8: no bytes
      {"/x/y", "/run/user/7", nullptr, "/home/user", "/x/y"},
      {"rel\xff", nullptr, nullptr, nullptr, "rel\xff"},
  };
  for (const Case& c : cases) {
    // Sets or clears all four variables for each case, so that values from the machine running the
    // tests cannot change the outcome.
    ScopedEnv d("VOREL_SIGNIN_DIR", c.dir), r("XDG_RUNTIME_DIR", c.runtime), t("TMPDIR", c.tmp),
        h("HOME", c.home);
    EXPECT_EQ(signin_dir().string(), c.want);
  }
}

// ---- sign-out marker ------------------------------------------------------------------------

TEST(MarkerTest, ParsesOnlyPlainIntegers) {
  struct Case {
    std::string text;
    std::int64_t want;
  };
  // An optional sign and decimal digits are read after trimming Unicode white space; what does not
  // fit gives 0, the same as a stored zero. In the fourth case the escape takes exactly four hex
  // digits, so the text is U+2003, then 0042, then U+2003, and the result is 42.
  const Case cases[] = {
      {"  1700000000123\n", 1700000000123},
      {"+5", 5},
      {"-5", -5},
      {"\u20030042\u2003", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"1a", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"1 2", 0},
      {"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_signed_out_at(c.text), c.want) << c.text;
}

// A missing, undecodable or linked marker all read as 0, so the reader has no separate error
// result. If the link were followed, the last check would see 99.
TEST(MarkerTest, ReadsTheFile) {
  TempDir tmp;
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);  // missing
  write_file(tmp.path() / "signed-out-at", "77\n");
  EXPECT_EQ(read_signed_out_at(tmp.path()), 77);
  write_file(tmp.path() / "signed-out-at", "7\xff");
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);  // not UTF-8

  // A symbolic link is not followed.
  write_file(tmp.path() / "elsewhere", "99\n");
  fs::remove(tmp.path() / "signed-out-at");
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
}

TEST(MarkerTest, RaiseAlwaysGrows) {
  TempDir tmp;
  fs::path dir = tmp.path() / "a" / "b";  // created on demand
  fs::path marker = dir / "signed-out-at";

  // The marker holds wall-clock milliseconds, so the first value raised in an empty directory
  // cannot be below this reading.
  std::int64_t before = now_ms();
  auto first = raise_signed_out_marker(dir);
  ASSERT_TRUE(first);
  EXPECT_GE(*first, before);
  EXPECT_EQ(read_file(marker), std::to_string(*first) + "\n");
  auto second = raise_signed_out_marker(dir);
  ASSERT_TRUE(second);
  // Strictly greater even when both calls fall in the same millisecond, because the new value is
  // at least the stored one plus one.
  EXPECT_GT(*second, *first);

  struct Case {
    std::string stored;
    bool plus_one;  // else: now
  };
  // One hour ahead in milliseconds, as if the marker had been written while the clock was wrong.
  // Raising must then go to future + 1 rather than back to now.
  const std::int64_t future = now_ms() + 3600000;
  // The result is the larger of now and the stored value plus one. For 5 that compares 6 with now,
  // and garbage counts as 0, so both give now. For the largest 64-bit value the sum wraps to the
  // smallest one, and now wins again.
  const Case cases[] = {
      {std::to_string(future) + "\n", true},
      {"5\n", false},
      {"garbage", false},
      {"9223372036854775807\n", false},  // plus one wraps below now
  };
  for (const Case& c : cases) {
    write_file(marker, c.stored);
    std::int64_t low = now_ms();
    auto v = raise_signed_out_marker(dir);
    ASSERT_TRUE(v) << c.stored;
    if (c.plus_one)
      EXPECT_EQ(*v, future + 1);
    else
      EXPECT_TRUE(*v >= low && *v <= now_ms()) << c.stored << " gave " << *v;
    EXPECT_EQ(read_file(marker), std::to_string(*v) + "\n");
  }
  // Nothing but the marker is left behind.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"signed-out-at"});
}

TEST(MarkerTest, RaiseRemovesOldLeftoversOnly) {
  TempDir tmp;
  struct Leftover {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  // A leftover goes when it has both the writer's name pattern, the marker's name with a leading
  // dot and a six-character ending, and enough age. The limit lies between 5 and 30 seconds; a
  // younger file may belong to a writer that has yet to rename it.
  const Leftover leftovers[] = {
      {".signed-out-at.Ab3xYz", 30s, false},  // a writer that crashed before its rename
      {".signed-out-at.Fresh1", 5s, true},    // a writer at work
      {".signed-out-at.old", 30s, true},      // not a name the writer makes
      {"other", 30s, true},
  };
  // Plants all the files before the single raise below, so one call has to tell them apart.
  for (const Leftover& l : leftovers) {
    write_file(tmp.path() / l.name, "1\n");
    set_mtime(tmp.path() / l.name, -l.age);
  }
  ASSERT_TRUE(raise_signed_out_marker(tmp.path()));
  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(tmp.path() / l.name), l.kept) << l.name;
}

TEST(MarkerTest, ReadsOnlyASmallRegularFile) {
  TempDir tmp;
  const fs::path marker = tmp.path() / "signed-out-at";
  struct Case {
    const char* name;
    std::uintmax_t size;  // padded with leading spaces to this size
    std::int64_t want;
  };
  // The first two files hold the same valid number behind padding, so the size alone decides. The
  // last one is extended without writing data, which takes almost no disk space yet would be
  // costly to read whole.
  const Case cases[] = {
      {"at the bound", kMaxMarkerBytes, 5},
      {"one byte over", kMaxMarkerBytes + 1, 0},
      {"sparse 1 GiB", std::uintmax_t{1} << 30, 0},
  };
  for (const Case& c : cases) {
    fs::remove(marker);
    if (c.size <= kMaxMarkerBytes + 1) {
      // The digit and the newline take two bytes, so size - 2 spaces bring the file to exactly the
      // wanted size.
      write_file(marker, std::string(c.size - 2, ' ') + "5\n");
    } else {
      write_file(marker, "5\n");
      fs::resize_file(marker, c.size);
    }
    EXPECT_EQ(read_signed_out_at(tmp.path()), c.want) << c.name;
  }

  // A FIFO planted in its place must not block the reader (nobody ever writes to it).
  fs::remove(marker);
  ASSERT_EQ(mkfifo(marker.c_str(), 0666), 0);
  // Opening a FIFO for reading normally waits for a writer, so the read runs on its own thread and
  // a blocked one fails the test instead of hanging it.
  auto read = std::async(std::launch::async, [&] { return read_signed_out_at(tmp.path()); });
  if (read.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "reading a FIFO blocked";
    // Opening the write end wakes the blocked open, and closing it gives the reader end of file.
    // Without this, get() below would wait forever.
    close(open(marker.c_str(), O_WRONLY));  // lets the stuck reader go
  }
  EXPECT_EQ(read.get(), 0);
}

TEST(MarkerTest, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir tmp;
  write_file(tmp.path() / "victim", "keep");
  // The marker has to be replaced as a directory entry. Opening it for writing would follow this
  // link and overwrite the victim file.
  fs::create_symlink(tmp.path() / "victim", tmp.path() / "signed-out-at");
  ASSERT_TRUE(raise_signed_out_marker(tmp.path()));
  EXPECT_EQ(read_file(tmp.path() / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "signed-out-at"));
}

// ---- device lock ----------------------------------------------------------------------------

class LockTest : public testing::Test {
 protected:
  // A subdirectory that the fixture does not create, so acquire_device_lock has to make it unless
  // a test does so first.
  fs::path dir() const { return tmp_.path() / "signin"; }
  fs::path lock_path() const { return dir() / "device.lock"; }
  // Leaves a lock file as another holder would. A negative offset makes it older, and its fixed
  // text lets a test see whether the file was replaced by one that holds this process's id.
  void plant_lock(std::chrono::seconds age_offset) {
    fs::create_directories(dir());
    write_file(lock_path(), "1\n");
    set_mtime(lock_path(), age_offset);
  }
  TempDir tmp_;
};

TEST_F(LockTest, TakesAndReleases) {
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), lock_path());
  EXPECT_EQ(read_file(lock_path()), std::to_string(getpid()) + "\n");
  // Only the owner may enter the directory, whose mode is 0700 once the lock code has created it.
  EXPECT_EQ(fs::status(dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The lock is not re-entrant: a second attempt in the same process gets Busy like one from
  // elsewhere. Code that already holds it must not call something that takes it again.
  auto second = acquire_device_lock(dir(), 0ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, DeviceLockError::Kind::Busy);

  release_device_lock(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(lock_path()));
  release_device_lock(*lock);  // twice: nothing
  {
    auto scoped = acquire_device_lock(dir(), 0ms);
    ASSERT_TRUE(scoped);
  }
  EXPECT_FALSE(fs::exists(lock_path()));  // released when it goes out of scope
}

TEST_F(LockTest, StaleAgeDecides) {
  struct Case {
    std::chrono::seconds offset;
    bool taken;
  };
  // A lock becomes stale somewhere between 19 and 21 seconds; the second on either side leaves
  // room for a slow run. A time in the future counts as fresh, so a clock that was set back does
  // not by itself cost a holder its lock.
  const Case cases[] = {{-19s, false}, {-21s, true}, {3600s, false}, {-3600s, true}};
  for (const Case& c : cases) {
    plant_lock(c.offset);
    auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(dir(), 300ms);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(lock.has_value(), c.taken) << c.offset.count();
    if (c.taken) {
      EXPECT_EQ(read_file(lock_path()), std::to_string(getpid()) + "\n");
      EXPECT_LT(waited, 300ms) << "a stale lock is taken without waiting";
      // A takeover must not leave helper files beside the lock.
      EXPECT_EQ(names_in(dir()), std::vector<std::string>{"device.lock"});
    } else {
      EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Busy);
      EXPECT_GE(waited, 300ms);
      EXPECT_EQ(read_file(lock_path()), "1\n");  // the holder's file is untouched
    }
    if (lock) lock->release();
    // A lock that was not taken is still on disk, so the planted file is removed by hand before
    // the next case.
    fs::remove(lock_path());
  }
}

TEST_F(LockTest, ZeroWaitTriesOnce) {
  plant_lock(-1s);
  auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Busy);
  // A loose upper bound: it catches a zero wait that turns into real waiting, without failing on a
  // busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(LockTest, StaleFileThatCannotBeRemovedEndsBusy) {
  // A directory in the lock file's place: it exists, is old, and unlink fails.
  fs::create_directories(lock_path());
  set_mtime(lock_path(), -60s);
  // A removal that fails must not end in an endless retry or an Io error; the attempt runs out its
  // 200 ms and reports Busy.
  auto lock = acquire_device_lock(dir(), 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Busy);
}

TEST_F(LockTest, FreshSymlinkBlocksAndItsTargetIsKept) {
  fs::create_directories(dir());
  write_file(tmp_.path() / "target", "precious");
  fs::create_symlink(tmp_.path() / "target", lock_path());
  // Creating the lock must not go through the link, or the process id would overwrite the target.
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Busy);
  EXPECT_EQ(read_file(tmp_.path() / "target"), "precious");
}

TEST_F(LockTest, IoWhenTheDirectoryCannotBeMade) {
  // A regular file stands where a parent directory is needed, so creating the directory fails.
  // That is Io and not Busy, since waiting for another holder would not help.
  write_file(tmp_.path() / "file", "x");
  auto lock = acquire_device_lock(tmp_.path() / "file" / "signin", 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Io);
  EXPECT_FALSE(lock.error().message.empty());
}

TEST_F(LockTest, HeartbeatKeepsALongHolder) {
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(lock);
  // Ages the file past the stale limit. The heartbeat then has to renew its time, or the next
  // attempt would take the lock over, as happens in the following test.
  set_mtime(lock_path(), -25s);
  EXPECT_TRUE(lock->heartbeat());
  auto other = acquire_device_lock(dir(), 0ms);
  EXPECT_FALSE(other);
}

// A holder that pauses too long can lose its lock without being told. Its next heartbeat returns
// false, and its release must leave the path alone, because the file there now belongs to the
// second holder; deleting it would let a third one in.
TEST_F(LockTest, HolderOvertakenAsStaleLeavesTheNewFile) {
  auto first = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(first);
  set_mtime(lock_path(), -25s);
  auto second = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(second);

  EXPECT_FALSE(first->heartbeat());
  first->release();
  EXPECT_TRUE(fs::exists(lock_path()));
  auto third = acquire_device_lock(dir(), 0ms);
  EXPECT_FALSE(third);

  second->release();
  EXPECT_FALSE(fs::exists(lock_path()));
}

// Another shell acts between this one's judging a lock file stale and taking
// it: the file then at the path is not the stale one and must survive.
TEST_F(LockTest, TakeoverRemovesOnlyTheFileJudgedStale) {
  struct Case {
    const char* name;
    bool holder_renews;  // else: another taker replaces the stale file first
  };
  for (const Case c : {Case{"another taker", false}, Case{"holder renews", true}}) {
    SCOPED_TRACE(c.name);
    // Optional because the two cases obtain the lock at different points: before the late attempt,
    // or inside the hook during it.
    std::optional<DeviceLock> holder;
    if (c.holder_renews) {
      holder.emplace(*acquire_device_lock(dir(), 0ms));
      set_mtime(lock_path(), -25s);
    } else {
      plant_lock(-25s);
    }
    // The hook runs after the lock file has been judged stale and before it is taken, which makes
    // a rare interleaving happen on demand.
    set_stale_lock_hook([&] {
      // Cleared first, because the acquire below also finds the stale file and would otherwise
      // call the hook again without end.
      set_stale_lock_hook(nullptr);
      if (c.holder_renews) {
        EXPECT_TRUE(holder->heartbeat());
      } else {
        auto other = acquire_device_lock(dir(), 0ms);
        ASSERT_TRUE(other);
        holder.emplace(std::move(*other));
      }
    });
    auto late = acquire_device_lock(dir(), 0ms);
    // The hook refers to local variables, so it must not outlive this iteration, even if it was
    // not called.
    set_stale_lock_hook(nullptr);
    // An ASSERT inside the hook leaves just the lambda, so the outcome has to be checked again
    // here before holder is used.
    ASSERT_TRUE(holder);
    EXPECT_FALSE(late);
    EXPECT_TRUE(holder->heartbeat()) << "the holder's file was taken";
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"device.lock"});
    holder->release();
  }
}

TEST_F(LockTest, ProcessesNeverHoldItTogether) {
  // Six processes each enter 15 times, 90 turns in all, with enough contention to expose two
  // holders at once.
  constexpr int kChildren = 6, kRounds = 15;
  const fs::path inside = tmp_.path() / "inside";
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code: 0 for success, 1 for an overlap and 3 for an Io
    // error. GoogleTest failures recorded in the child would not reach the parent.
    if (pid == 0) {
      int code = 0;
      for (int round = 0; round < kRounds;) {
        auto lock = acquire_device_lock(dir(), 30s);
        if (!lock) {
          if (lock.error().kind == DeviceLockError::Kind::Io) _exit(3);
          // Busy after 30 seconds is not an error here; the same round is tried again because
          // round has not been advanced.
          continue;
        }
        // O_EXCL makes this file a detector: creating it fails if another process is between its
        // own create and unlink. It is removed before the lock is released, or the next holder
        // would see a false overlap.
        int fd = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) code = 1;  // someone else is inside
        // Widens the time spent inside so that a broken lock is likely to be caught.
        std::this_thread::sleep_for(2ms);
        if (fd >= 0) {
          close(fd);
          unlink(inside.c_str());
        }
        lock->release();
        ++round;
      }
      // Leaves without running destructors; the fixture's would delete the directory that the
      // parent and the other children still use.
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(fs::exists(lock_path()));
}

class SharedParentTest : public testing::Test {
 protected:
  void SetUp() override {
    parent_ = tmp_.path() / "shared";
    fs::create_directories(parent_);
    // Gives the parent mode 1777, like the usual /tmp, where other users can create entries. The
    // mode is set separately because the umask would strip bits from it at creation.
    fs::permissions(parent_, fs::perms::all | fs::perms::sticky_bit);
  }
  TempDir tmp_;
  fs::path parent_;
};

TEST_F(SharedParentTest, CreatesAPrivateDirectory) {
  auto lock = acquire_device_lock(parent_ / "signin", 0ms);
  ASSERT_TRUE(lock);
  struct stat st {};
  ASSERT_EQ(lstat((parent_ / "signin").c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits too, so the mode must be 0700 with nothing added.
  // lstat makes sure that a link would not pass for the directory.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  auto raised = raise_signed_out_marker(parent_ / "signin");
  ASSERT_TRUE(raised);
  EXPECT_EQ(read_signed_out_at(parent_ / "signin"), *raised);
}

// In a parent that others can write to, a link, a directory of mode 0777 and one of 0770 must all
// be refused. The planted 77 would show up if the reader skipped the check, and a device.lock in
// the real directory would show that the link had been followed.
TEST_F(SharedParentTest, RefusesAPlantedDirectory) {
  fs::create_directories(tmp_.path() / "real");
  fs::create_symlink(tmp_.path() / "real", parent_ / "link");
  fs::create_directories(parent_ / "open");
  fs::permissions(parent_ / "open", fs::perms::all);
  fs::create_directories(parent_ / "group");
  fs::permissions(parent_ / "group", fs::perms::owner_all | fs::perms::group_all);
  for (const char* name : {"link", "open", "group"}) {
    write_file(parent_ / name / "signed-out-at", "77\n");  // a planted value
    auto lock = acquire_device_lock(parent_ / name, 0ms);
    ASSERT_FALSE(lock) << name;
    EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Io) << name;
    EXPECT_FALSE(raise_signed_out_marker(parent_ / name)) << name;
    EXPECT_EQ(read_signed_out_at(parent_ / name), 0) << name;
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "real" / "device.lock"));
}

TEST_F(SharedParentTest, RefusesAnotherUsersDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  fs::path theirs = parent_ / "theirs";
  fs::create_directories(theirs);
  // Replaces the mode with exactly 0700, so that the owner is the one thing left to refuse once
  // chown has run.
  fs::permissions(theirs, fs::perms::owner_all, fs::perm_options::replace);
  write_file(theirs / "signed-out-at", "77\n");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  auto lock = acquire_device_lock(theirs, 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Io);
  EXPECT_EQ(read_signed_out_at(theirs), 0);
}

// The counterpart to the refused link: here the parent is the 0700 directory from mkdtemp, where
// other ordinary users cannot plant entries. A user may therefore point the sign-in directory
// elsewhere with a link of their own.
TEST(PrivateParentTest, FollowsALinkedDirectory) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "real");
  fs::create_symlink(tmp.path() / "real", tmp.path() / "link");
  auto lock = acquire_device_lock(tmp.path() / "link", 0ms);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(fs::exists(tmp.path() / "real" / "device.lock"));
}

// ---- errors and sign-out without a server -------------------------------------------------

TEST(SigninErrorTest, WordsAndConversion) {
  EXPECT_EQ(SigninError::busy().word(), "busy");
  EXPECT_EQ(SigninError::refused().word(), "refused");
  EXPECT_EQ(SigninError::no_vault().word(), "no-vault");
  EXPECT_EQ(SigninError::other("bad-token").word(), "bad-token");
  // A refusal keeps its own kind so that callers can branch on it; the other two network failures
  // are checked through their words.
  EXPECT_EQ(signin_error_from(NetFailure::Refused).kind, SigninError::Kind::Refused);
  EXPECT_EQ(signin_error_from(NetFailure::Unavailable).word(), "unavailable");
  EXPECT_EQ(signin_error_from(NetFailure::BadReply).word(), "bad-reply");
}

class SignOutTest : public testing::Test {
 protected:
  // Builds a new context for each call, with the fixture's store behind ids_ and a lock wait of
  // 200 ms, short enough for the busy case to finish quickly.
  SigninContext context() {
    auto client = http::Client::make({});
    EXPECT_TRUE(client);
    // An origin that libcurl refuses outright: nothing here may reach a network.
    return SigninContext{ids_, tmp_.path() / "signin", 200ms,
                         SigninHttp{std::move(*client), "unsupported-scheme://nowhere"}};
  }
  // Gives 0 until the first sign-out raises the marker, which the failure tests use as proof that
  // nothing was raised.
  std::int64_t marker() { return read_signed_out_at(tmp_.path() / "signin"); }

  TempDir tmp_;
  std::shared_ptr<vault::MemoryStore> store_ = std::make_shared<vault::MemoryStore>();
  VaultIds ids_{"ir.vorel.desktop.signin", "shared", store_};
  vault::EntryId entry_{"ir.vorel.desktop.signin", "shared", ""};
};

TEST_F(SignOutTest, RemovesWhatIsStoredAndRaisesTheMarker) {
  struct Case {
    std::optional<std::string> stored;
    bool removed;
  };
  // The result is true just for an entry that held a valid record, yet the entry is gone in every
  // case. For example, a 65-character user id makes the record invalid: it is deleted and the
  // result is false.
  const Case cases[] = {
      {std::nullopt, false},
      {"{\"v\":1,\"user_id\":\"" + std::string(65, 'a') + "\",\"refresh_token\":" + kT + "}",
       false},
      {"{\"v\":1," + kBody + "}", true},
      // Not text at all: it can never be read, so it goes too.
      {"{\"v\":1," + kBody + "}\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("no entry"));
    if (c.stored) store_->put(entry_, *c.stored);
    std::int64_t before = marker();
    auto result = shared_sign_out(context());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.removed);
    EXPECT_FALSE(store_->entry(entry_));
    // The cases share one directory, so the marker has to grow from case to case, even within one
    // millisecond.
    EXPECT_GT(marker(), before);
    EXPECT_FALSE(fs::exists(tmp_.path() / "signin" / "device.lock"));
  }
}

TEST_F(SignOutTest, StoreFailuresChangeNothingMore) {
  store_->put(entry_, "{\"v\":1," + kBody + "}");
  store_->fail_reads(true);
  auto unread = shared_sign_out(context());
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().kind, SigninError::Kind::NoVault);
  EXPECT_EQ(marker(), 0);

  // Reads work again, so the second attempt gets as far as the removal and fails there. The marker
  // staying at 0 shows that it is raised only after the entry has been deleted.
  store_->fail_reads(false);
  store_->fail_removes(true);
  auto undeleted = shared_sign_out(context());
  ASSERT_FALSE(undeleted);
  EXPECT_EQ(undeleted.error().kind, SigninError::Kind::NoVault);
  EXPECT_TRUE(store_->entry(entry_));
  EXPECT_EQ(marker(), 0);
  // A failed sign-out must still give the lock back, or other programs would have to wait for it
  // to turn stale.
  EXPECT_FALSE(fs::exists(tmp_.path() / "signin" / "device.lock"));
}

TEST_F(SignOutTest, BusyLockTouchesNothing) {
  store_->put(entry_, "{\"v\":1," + kBody + "}");
  // Held by this same process, which is enough because the lock is not re-entrant; the sign-out
  // waits its 200 ms and gives up before it reaches the vault.
  auto holder = acquire_device_lock(tmp_.path() / "signin", 0ms);
  ASSERT_TRUE(holder);
  auto result = shared_sign_out(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().word(), "busy");
  EXPECT_TRUE(store_->entry(entry_));
  EXPECT_EQ(store_->removes(), 0);
  EXPECT_EQ(marker(), 0);
}

// ---- addresses ------------------------------------------------------------------------------

TEST(AddressTest, PercentEncodeComponent) {
  struct Case {
    std::string in, out;
  };
  // Letters, digits and the four marks - . _ ~ stay as they are; other bytes become a percent sign
  // and two upper-case hex digits. Encoding goes byte by byte, so the two UTF-8 bytes of one
  // accented letter give %C3%A9. A percent sign is encoded too, so applying this twice changes the
  // text again.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c", "a%20b%2Fc"},
      {"\xC3\xA9", "%C3%A9"},
      {"?&=#%+", "%3F%26%3D%23%25%2B"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode_component(c.in), c.out) << c.in;
}

TEST(AddressTest, NextPath) {
  struct Case {
    std::string in, out;
  };
  const std::string origin = "https://panel.example";
  // Drops the scheme, host and port and keeps path, query and fragment. Leading slashes shrink to
  // one, because a result such as //evil/x would be read by a browser as another host. The first
  // :// ends the scheme, so the later one in the query stays. Without a scheme, what precedes the
  // first slash still goes: app/x gives /x, and text with no path gives /.
  const Case cases[] = {
      {"", "/"},
      {origin, "/"},
      {"nothing-here", "/"},
      {origin + "?x=1", "/?x=1"},
      {origin + "#f", "/#f"},
      {origin + "//evil/x", "/evil/x"},
      {origin + "////x", "/x"},
      {origin + "/a/b?c#d", "/a/b?c#d"},
      {"app/x", "/x"},
      {"/", "/"},
      {"//", "/"},
      {" \u00a0" + origin + "/p\u2003\n", "/p"},
      {origin + ":8443/p?q=a://b", "/p?q=a://b"},
      {"https://panel.example/app/quorvantis?standalone=1&sv=1.0.0.14",
       "/app/quorvantis?standalone=1&sv=1.0.0.14"},
  };
  for (const Case& c : cases) EXPECT_EQ(next_path(c.in), c.out) << c.in;
}

TEST(AddressTest, HandoffUrl) {
  // Both values are encoded as query components. A raw plus sign in the ticket could be read as a
  // space, and raw separators in the path could be taken for parts of the outer query.
  EXPECT_EQ(session_handoff_url("tk+1/=", "/app/x?y=1"),
            std::string(SIGNIN_SERVER_ORIGIN) +
                "/api/sso/session?ticket=tk%2B1%2F%3D&next=%2Fapp%2Fx%3Fy%3D1");
  // The two literals are joined at compile time, so VOREL_PANEL_HOST has to be a macro that
  // expands to a string literal. The origin ends without a slash, since the handoff path brings
  // its own.
  EXPECT_EQ(SIGNIN_SERVER_ORIGIN, "https://" VOREL_PANEL_HOST);
}

}  // namespace
}  // namespace vorel::signin
