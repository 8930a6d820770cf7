#include "src/main/update.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/posix.h"
#include "platform/process/process.h"
#include "platform/shell/args.h"
#include "platform/text/base64.h"
#include "platform/text/utf.h"

namespace vorel::app {

namespace fs = std::filesystem;

namespace {

using posix::errno_text;
using Fd = posix::UniqueFd;

constexpr std::size_t kMaxNameLength = 128;

// Paths in replies and error texts are shown as Unicode text.
std::string path_text(const fs::path& p) {
  return text::sanitize_utf8(p.native());
}

// ---- the private download directory ----

// A failure to open the download directory or file; `refused` when the directory exists but is
// unsafe to use.
struct OpenError {
  std::string text;
  bool refused = false;
};

OpenError refusal(const fs::path& dir, std::string_view why) {
  return {"refusing update directory " + path_text(dir) + ": " + std::string(why), true};
}

// Opens `dir` itself (never what a link points to) and checks that only we can change it.
std::expected<Fd, OpenError> open_private_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st;
    if (err == ELOOP || (err == ENOTDIR && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
      return std::unexpected(refusal(dir, "it is a symbolic link"));
    if (err == ENOTDIR) return std::unexpected(refusal(dir, "it is not a directory"));
    return std::unexpected(
        OpenError{"cannot open directory " + path_text(dir) + ": " + errno_text(err)});
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(
        OpenError{"cannot open directory " + path_text(dir) + ": " + errno_text(errno)});
  if (st.st_uid != ::geteuid()) return std::unexpected(refusal(dir, "it belongs to another user"));
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return std::unexpected(refusal(dir, "it is writable by group or others"));
  return fd;
}

fs::path temp_directory() {
  const char* env = std::getenv("TMPDIR");
  fs::path base = env && *env ? fs::path(env) : fs::path("/tmp");
  std::error_code ec;
  if (base.is_relative()) {
    if (auto abs = fs::absolute(base, ec); !ec) base = std::move(abs);
  }
  return base;
}

// Creates the download directory (0700) and any missing parents, then opens it checked.
std::expected<std::pair<fs::path, Fd>, std::string> make_update_directory() {
  const fs::path base = temp_directory();
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec)
    return std::unexpected("cannot create directory " + path_text(base) + ": " + ec.message());
  fs::path dir = base / kUpdateDirName;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create directory " + path_text(dir) + ": " + errno_text(errno));
  auto fd = open_private_dir(dir);
  if (!fd) return std::unexpected(fd.error().text);
  return std::pair{std::move(dir), std::move(*fd)};
}

// Opens the download file by its name inside its checked directory; a link is not followed.
std::expected<Fd, OpenError> open_download(const fs::path& path, int flags,
                                           std::string_view purpose = {}) {
  auto dir = open_private_dir(path.parent_path());
  if (!dir) return std::unexpected(dir.error());
  Fd fd(::openat(dir->get(), path.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd)
    return std::unexpected(OpenError{"cannot open " + path_text(path) + std::string(purpose) +
                                     ": " + errno_text(errno)});
  return fd;
}

// ---- starting the installer ----

// A detached thread with the default stack size that takes no process signals meant for the
// others (it inherits the mask in force at its creation).
bool start_detached_thread(void* (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, entry, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

std::expected<void, std::string> start_installer(Fd file, const struct stat& st,
                                                 const fs::path& path) {
  const std::string name = ascii::lower(path.filename().native());
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    process::Command cmd{"cmd", {"/C", "start", "", path.native(), "/S", "/UPDATE", "/R"}};
    cmd.out = cmd.err = process::Stdio::Null;
    auto started = process::spawn_detached(cmd);
    if (!started) return std::unexpected(started.error());
    return {};
  }
  if (name.ends_with(".appimage")) {
    // A download is written without execute permission; without it the image cannot start.
    if (!(st.st_mode & S_IXUSR) && ::fchmod(file.get(), (st.st_mode & 07777) | S_IXUSR) != 0)
      return std::unexpected("cannot make " + path_text(path) +
                             " executable: " + errno_text(errno));
    // The open file itself is run, so what starts is exactly what was checked; input is
    // inherited, output goes to the null device.
    process::Command cmd{path.native(), {}};
    cmd.out = cmd.err = process::Stdio::Null;
    cmd.exec_fd = file.get();
    auto started = process::spawn_detached(cmd);
    if (!started) return std::unexpected(started.error());
    return {};
  }
  process::Command cmd{"xdg-open", {path.native()}};
  cmd.out = cmd.err = process::Stdio::Null;
  auto started = process::spawn_detached(cmd);
  if (!started) return std::unexpected(started.error());
  return {};
}

// The data argument, borrowed in place when it is a string (chunks are large); any other case
// goes through the shell's reading for its error text.
std::expected<std::string_view, std::string> read_data(const shell::Invocation& inv,
                                                       std::string& owner) {
  if (const auto* body = std::get_if<shell::Json>(&inv.body); body && body->is_object()) {
    if (auto it = body->find("data"); it != body->end() && it->is_string())
      return std::string_view(it->get_ref<const std::string&>());
  }
  auto read = shell::args::required_string(inv, "data");
  if (!read) return std::unexpected(read.error());
  owner = std::move(*read);
  return std::string_view(owner);
}

}  // namespace

// ---- pure helpers ----

std::expected<std::string, std::string> installer_name(std::string_view filename) {
  const std::size_t sep = filename.find_last_of("/\\");
  const std::string_view segment =
      sep == std::string_view::npos ? filename : filename.substr(sep + 1);
  std::string name;
  name.reserve(segment.size());
  for (const char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_')
      name.push_back(c);
  }
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameLength) return std::unexpected("bad installer name");
  const std::string lower = ascii::lower(name);
  for (const std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"})
    if (lower.ends_with(suffix)) return name;
  return std::unexpected("unsupported installer kind");
}

int32_t update_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  const double p = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<int32_t>(std::min(p, 100.0));
}

shell::Json update_progress_json(const UpdateProgress& progress) {
  shell::Json j = shell::Json::object();
  j["received"] = progress.received;
  j["total"] = progress.total;
  j["percent"] = progress.percent;
  return j;
}

shell::Status emit_update_progress(shell::App& app, const UpdateProgress& progress) {
  return app.emit(kUpdateProgressEvent, update_progress_json(progress));
}

void exit_after_installer_launch(shell::App& app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  app.exit(0);
}

void* installer_exit_thread_main(void* arg) {
  exit_after_installer_launch(*static_cast<shell::App*>(arg));
  return nullptr;
}

// ---- commands ----

void register_update_slot(shell::App& app) {
  app.state().manage(std::make_shared<UpdateDownloadSlot>());
}

void vorel_update_begin(shell::Invocation inv) {
  auto slot = shell::args::state<UpdateDownloadSlot>(inv);
  if (!slot) return inv.reply.reject(slot.error());
  auto filename = shell::args::required_string(inv, "filename");
  if (!filename) return inv.reply.reject(filename.error());
  auto total = shell::args::optional_total(inv, "total");
  if (!total) return inv.reply.reject(total.error());

  auto name = installer_name(*filename);
  if (!name) return inv.reply.reject(name.error());

  auto dir = make_update_directory();
  if (!dir) return inv.reply.reject(dir.error());
  fs::path path = dir->first / *name;
  {
    Fd file(::openat(dir->second.get(), name->c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!file)
      return inv.reply.reject("cannot create " + path_text(path) + ": " + errno_text(errno));
  }

  {
    std::lock_guard lock((*slot)->mutex);
    (*slot)->download = UpdateDownload{path, total->value_or(0), 0};
  }
  inv.reply.resolve(path_text(path));
}

void vorel_update_chunk(shell::Invocation inv) {
  shell::App& app = shell::args::application(inv);
  auto slot = shell::args::state<UpdateDownloadSlot>(inv);
  if (!slot) return inv.reply.reject(slot.error());
  std::string owner;
  auto data = read_data(inv, owner);
  if (!data) return inv.reply.reject(data.error());

  const std::size_t room = data->size() / 4 * 3 + 3;
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(room);
  const auto decoded = text::decode_base64_lenient_into(*data, bytes.get());
  if (!decoded) return inv.reply.reject("bad base64");

  UpdateProgress progress;
  {
    std::lock_guard lock((*slot)->mutex);
    auto& download = (*slot)->download;
    if (!download) return inv.reply.reject("no download in progress");
    auto file = open_download(download->path, O_WRONLY | O_APPEND, " for appending");
    if (!file) return inv.reply.reject(file.error().text);
    if (!posix::write_all(file->get(),
                          std::string_view(reinterpret_cast<const char*>(bytes.get()), *decoded)))
      return inv.reply.reject("cannot write " + path_text(download->path) + ": " +
                              errno_text(errno));
    download->received += *decoded;
    progress.received = download->received;
    progress.total = download->total;
  }
  progress.percent = update_percent(progress.received, progress.total);
  (void)emit_update_progress(app, progress);
  inv.reply.resolve(progress.received);
}

void vorel_update_install(shell::Invocation inv) {
  shell::App& app = shell::args::application(inv);
  auto slot = shell::args::state<UpdateDownloadSlot>(inv);
  if (!slot) return inv.reply.reject(slot.error());

  UpdateDownload download;
  {
    std::lock_guard lock((*slot)->mutex);
    if (!(*slot)->download) return inv.reply.reject("no download in progress");
    download = *(*slot)->download;
  }

  // Checked and started through one open descriptor, so the file cannot be swapped between.
  auto file = open_download(download.path, O_RDONLY);
  if (!file) {
    // A refused directory says why; a missing or unreadable file is an incomplete download.
    if (file.error().refused) return inv.reply.reject(file.error().text);
    return inv.reply.reject("incomplete download");
  }
  struct stat st;
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<uint64_t>(st.st_size) != download.received)
    return inv.reply.reject("incomplete download");
  if (download.total != 0 && download.total != download.received)
    return inv.reply.reject("size mismatch");

  if (auto started = start_installer(std::move(*file), st, download.path); !started)
    return inv.reply.reject("Failed to start installer: " + started.error());

  const bool exit_planned = start_detached_thread(installer_exit_thread_main, &app);
  inv.reply.resolve(path_text(download.path));
  // The installer runs already and expects us gone: without the thread, end at once.
  if (!exit_planned) app.exit(0);
}

}  // namespace vorel::app
