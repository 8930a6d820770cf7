#pragma once
// Self-update: the panel streams an installer in base64 pieces into a private file under the
// user's temporary directory, then asks for it to be started; the application ends shortly
// after the installer has been started.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/main/commands.h"

namespace vorel::app {

// The one download in progress.
struct UpdateDownload {
  std::filesystem::path path;
  uint64_t total = 0;     // declared size; 0 when none was declared
  uint64_t received = 0;  // decoded bytes appended so far
};

// Application-wide; filled or replaced by vorel_update_begin, never emptied again.
struct UpdateDownloadSlot {
  std::mutex mutex;
  std::optional<UpdateDownload> download;
};

// Payload of "vorel://update-progress".
struct UpdateProgress {
  uint64_t received = 0;
  uint64_t total = 0;
  int32_t percent = -1;
};

inline constexpr std::string_view kUpdateProgressEvent = "vorel://update-progress";
inline constexpr std::string_view kUpdateDirName = "vorel-update";

// Registers the application-wide update-download slot (holding no download) unless one is.
void register_update_slot(shell::App& app);
void vorel_update_begin(shell::Invocation inv);
void vorel_update_chunk(shell::Invocation inv);
void vorel_update_install(shell::Invocation inv);

// The installer name kept from the page's file name: "bad installer name" or
// "unsupported installer kind" when none can be kept.
std::expected<std::string, std::string> installer_name(std::string_view filename);

// -1 without a declared total, else received/total in whole percent, at most 100.
int32_t update_percent(uint64_t received, uint64_t total);
shell::Json update_progress_json(const UpdateProgress& progress);
shell::Status emit_update_progress(shell::App& app, const UpdateProgress& progress);

// Body of the exit thread started after an installer launch: sleeps 900 ms, then asks the
// application to end with code 0.
void exit_after_installer_launch(shell::App& app);
// Thread entry; `arg` is the shell::App*.
void* installer_exit_thread_main(void* arg);

}  // namespace vorel::app
