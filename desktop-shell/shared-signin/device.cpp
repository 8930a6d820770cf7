#include "desktop-shell/shared-signin/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "desktop-shell/shared-signin/record.h"
#include "platform/base/posix.h"
#include "platform/text/utf.h"

namespace vorel::signin {
namespace {

namespace fs = std::filesystem;

const char kLockName[] = "device.lock";
const char kMarkerName[] = "signed-out-at";

using posix::errno_text;
using posix::write_all;

bool valid_utf8(std::string_view bytes) {
  return text::sanitize_utf8(bytes) == bytes;
}

const char* env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::int64_t to_ns(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Outcome of one look at an existing lock file.
enum class Existing { Stale, Fresh };

bool older_than_stale_age(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t age = to_ns(now) - to_ns(st.st_mtim);
  // A time in the future is never stale.
  return age > std::chrono::nanoseconds(kLockStaleAge).count();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name beside the lock file that no other taker picks.
fs::path aside_name(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(getpid()),
                counter.fetch_add(1), static_cast<unsigned>(random()));
  return path.parent_path() / ("." + path.filename().string() + suffix);
}

std::function<void()> g_stale_judged_hook;

Existing examine(const fs::path& path) {
  struct stat judged {};
  if (lstat(path.c_str(), &judged) != 0) return Existing::Fresh;  // just removed, or unreadable
  if (!older_than_stale_age(judged)) return Existing::Fresh;
  // unlink could never remove it: wait it out like a fresh one.
  if (S_ISDIR(judged.st_mode)) return Existing::Fresh;
  // A copy, so that the hook may replace itself.
  if (auto hook = g_stale_judged_hook) hook();

  // Another shell may have judged the same file, replaced it and now hold a
  // fresh lock at this path. Moving the file aside first shows which file was
  // taken, so only the one judged stale is ever removed.
  fs::path aside = aside_name(path);
  if (rename(path.c_str(), aside.c_str()) != 0)
    return errno == ENOENT ? Existing::Stale : Existing::Fresh;
  struct stat taken {};
  if (lstat(aside.c_str(), &taken) != 0) return Existing::Stale;
  if (same_file(taken, judged) && older_than_stale_age(taken)) {
    unlink(aside.c_str());
    return Existing::Stale;
  }
  // A live holder's file: give it back unless the path was taken meanwhile
  // (link never replaces), in which case that holder has lost it anyway.
  link(aside.c_str(), path.c_str());
  unlink(aside.c_str());
  return Existing::Stale;
}

std::expected<void, std::string> make_dirs(const fs::path& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_text(ENOTDIR));
    return {};
  }
  if (errno != ENOENT) return std::unexpected(errno_text(errno));
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = make_dirs(parent); !made) return made;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

bool shared_signin_enabled() {
  const char* value = std::getenv("VOREL_SHARED_SIGNIN");
  if (!value || !valid_utf8(value)) return true;
  return text::trim_white_space(value) != "0";
}

std::string signin_dir_suffix(std::string_view home_bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : home_bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash & 0xffffffffU));
  return digits;
}

fs::path signin_dir() {
  if (const char* dir = env_nonempty("VOREL_SIGNIN_DIR")) return fs::path(dir);
  fs::path base;
  if (const char* runtime = env_nonempty("XDG_RUNTIME_DIR"))
    base = runtime;
  else if (const char* tmp = env_nonempty("TMPDIR"))
    base = tmp;
  else
    base = "/tmp";
  const char* home = std::getenv("HOME");
  std::string_view home_bytes = home && valid_utf8(home) ? std::string_view(home) : "";
  return base / ("vorel-signin-" + signin_dir_suffix(home_bytes));
}

namespace {

// Where the directory lies in a directory that others can write to (a shared
// temporary directory), anyone could have made its name first: it must be a
// real directory of this user that nobody else can write to.
std::expected<void, std::string> check_signin_dir(const fs::path& dir) {
  fs::path target = dir.has_filename() ? dir : dir.parent_path();
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  struct stat ps {};
  if (stat(parent.c_str(), &ps) != 0) return std::unexpected(errno_text(errno));
  bool parent_private =
      (ps.st_uid == geteuid() || ps.st_uid == 0) && (ps.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (parent_private) return {};

  struct stat ds {};
  if (lstat(target.c_str(), &ds) != 0) return std::unexpected(errno_text(errno));
  if (S_ISLNK(ds.st_mode)) return std::unexpected("the sign-in directory is a symbolic link");
  if (!S_ISDIR(ds.st_mode)) return std::unexpected(errno_text(ENOTDIR));
  if (ds.st_uid != geteuid())
    return std::unexpected("the sign-in directory belongs to another user");
  if (ds.st_mode & (S_IWGRP | S_IWOTH))
    return std::unexpected("the sign-in directory is writable by other users");
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_signin_dir(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(errno_text(ENOENT));
  if (auto made = make_dirs(dir); !made) return made;
  return check_signin_dir(dir);
}

DeviceLock::DeviceLock(fs::path path, int fd, dev_t dev, ino_t ino)
    : path_(std::move(path)), held_(true), fd_(fd), dev_(dev), ino_(ino) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      fd_(std::move(other.fd_)),
      dev_(other.dev_),
      ino_(other.ino_) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    fd_ = std::move(other.fd_);
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

DeviceLock::~DeviceLock() {
  release();
}

bool DeviceLock::still_ours() const {
  struct stat st {};
  return lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool DeviceLock::heartbeat() {
  if (!held_ || !still_ours()) return false;
  return futimens(fd_.get(), nullptr) == 0;
}

void DeviceLock::release() {
  if (!held_) return;
  held_ = false;
  // A lock taken over as stale now belongs to another shell: leave its file.
  if (still_ours()) unlink(path_.c_str());
  fd_.reset();
}

std::expected<DeviceLock, DeviceLockError> acquire_device_lock(const fs::path& dir,
                                                               std::chrono::milliseconds wait) {
  if (auto made = ensure_signin_dir(dir); !made)
    return std::unexpected(DeviceLockError{DeviceLockError::Kind::Io, made.error()});
  fs::path path = dir / kLockName;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_all(fd, std::to_string(getpid()) + "\n");
      struct stat st {};
      fstat(fd, &st);
      return DeviceLock(std::move(path), fd, st.st_dev, st.st_ino);
    }
    if (errno != EEXIST)
      return std::unexpected(DeviceLockError{DeviceLockError::Kind::Io, errno_text(errno)});
    if (examine(path) == Existing::Stale) continue;
    if (std::chrono::steady_clock::now() - start >= wait)
      return std::unexpected(DeviceLockError{DeviceLockError::Kind::Busy, {}});
    std::this_thread::sleep_for(kLockPoll);
  }
}

void release_device_lock(DeviceLock& lock) {
  lock.release();
}

std::int64_t parse_signed_out_at(std::string_view text) {
  std::string_view s = text::trim_white_space(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::string digits = negative ? "-" + std::string(s) : std::string(s);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

std::int64_t read_signed_out_at(const fs::path& dir) {
  if (dir.empty() || !check_signin_dir(dir)) return 0;
  // Non-blocking, so that a FIFO in the marker's place cannot stall the
  // caller (the start-up restore runs on the main thread).
  posix::UniqueFd fd(
      open((dir / kMarkerName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return 0;
  struct stat st {};
  char buffer[kMaxMarkerBytes + 1];
  size_t size = 0;
  bool ok = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size <= static_cast<off_t>(kMaxMarkerBytes);
  while (ok && size < sizeof buffer) {
    ssize_t n = read(fd.get(), buffer + size, sizeof buffer - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  fd.reset();
  // A file that grew past the bound since fstat is refused as well.
  if (!ok || size > kMaxMarkerBytes) return 0;
  std::string_view content(buffer, size);
  if (!valid_utf8(content)) return 0;
  return parse_signed_out_at(content);
}

namespace {

// Removes marker files of writers that ended between creating their file and
// renaming it; a writer at work has touched its file within the stale age.
void remove_abandoned_marker_files(const fs::path& dir) {
  const std::string prefix = std::string(".") + kMarkerName + ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && older_than_stale_age(st))
      unlink(it->path().c_str());
  }
}

}  // namespace

std::optional<std::int64_t> raise_signed_out_marker(const fs::path& dir) {
  if (!ensure_signin_dir(dir)) return std::nullopt;
  remove_abandoned_marker_files(dir);
  std::int64_t now = now_ms();
  std::int64_t previous = read_signed_out_at(dir);
  auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1);
  std::int64_t value = next > now ? next : now;

  // Written beside the marker and renamed over it, so a reader never sees a
  // half-written file and a crash never leaves it empty.
  std::string temp = (dir / (std::string(".") + kMarkerName + ".XXXXXX")).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = fchmod(fd, 0644) == 0 && write_all(fd, std::to_string(value) + "\n");
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), (dir / kMarkerName).c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return std::nullopt;
  }
  return value;
}

void set_stale_lock_hook(std::function<void()> hook) {
  g_stale_judged_hook = std::move(hook);
}

}  // namespace vorel::signin
