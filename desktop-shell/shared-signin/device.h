// What the shells of one device share besides the record: the switch, the
// sign-in directory, the device lock and the sign-out marker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/posix.h"

namespace vorel::signin {

// Off only when VOREL_SHARED_SIGNIN is "0" after trimming white space.
bool shared_signin_enabled();

// VOREL_SIGNIN_DIR when set and not empty; else XDG_RUNTIME_DIR (or the
// temporary directory) joined with "vorel-signin-" and a hash of HOME.
// Creates nothing.
std::filesystem::path signin_dir();

// The 8-digit suffix that signin_dir derives from a HOME value.
std::string signin_dir_suffix(std::string_view home_bytes);

inline constexpr std::chrono::seconds kLockStaleAge{20};
inline constexpr std::chrono::milliseconds kLockPoll{40};

struct DeviceLockError {
  enum class Kind { Busy, Io };
  Kind kind;
  // The system's error message for Io.
  std::string message;
};

// The held device lock; releases it when it ends.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

  // Renews the lock file's modification time, so that a holder that works
  // longer than the stale age keeps the lock. Call it before each server call
  // and each vault write. False when the file is no longer this lock's.
  bool heartbeat();

  // Removes the lock file, but only while it is still the one this lock
  // created. A second call does nothing.
  void release();

 private:
  friend std::expected<DeviceLock, DeviceLockError> acquire_device_lock(
      const std::filesystem::path&, std::chrono::milliseconds);
  DeviceLock(std::filesystem::path path, int fd, dev_t dev, ino_t ino);
  bool still_ours() const;

  std::filesystem::path path_;
  bool held_ = false;
  posix::UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Takes the lock file "device.lock" in the directory (created when missing),
// polling every 40 ms for at most `wait`; a lock file last touched more than
// 20 s ago is taken over at once.
std::expected<DeviceLock, DeviceLockError> acquire_device_lock(const std::filesystem::path& dir,
                                                               std::chrono::milliseconds wait);

void release_device_lock(DeviceLock& lock);

// Creates the directory and its missing parents (mode 0700). Where it lies in
// a directory that others can write to (a shared temporary directory), it must
// be a real directory of this user that nobody else can write to.
std::expected<void, std::string> ensure_signin_dir(const std::filesystem::path& dir);

// The value of the marker text: optional sign and digits, surrounded by white
// space; 0 for anything else.
std::int64_t parse_signed_out_at(std::string_view text);

// Longest marker file that is read; a longer one reads as 0.
inline constexpr std::size_t kMaxMarkerBytes = 256;

// The value of "signed-out-at" in the directory; 0 when missing, unreadable,
// not a regular file, longer than kMaxMarkerBytes, or in a directory that
// ensure_signin_dir would refuse.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Writes the larger of now_ms() and the previous value plus 1 (wrapping) to
// "signed-out-at", replacing the file in one step. Gives the value written,
// or nothing when it could not be written. Also removes temporary marker files
// that crashed writers left more than the stale age ago.
std::optional<std::int64_t> raise_signed_out_marker(const std::filesystem::path& dir);

// Test seam: runs when a lock file has been judged stale, before it is taken.
void set_stale_lock_hook(std::function<void()> hook);

}  // namespace vorel::signin
