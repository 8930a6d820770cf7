/*
 * Keeps, in one map under one mutex, the handler ids listening to each pair of web view and event.
 * Lookups return copies, so callers use them without holding the lock.
 */
#include "platform/shell/events.h"

#include <algorithm>

namespace vorel::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

void EventHub::listen(std::string_view webview, std::string_view event, uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto& ids = listeners_[Key(webview, event)];
  // A repeated id keeps its first place: registering 7, 9, 7 leaves 7, 9.
  if (std::ranges::find(ids, handler) == ids.end()) ids.push_back(handler);
}

void EventHub::unlisten(std::string_view webview, std::string_view event, uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(Key(webview, event));
  if (it == listeners_.end()) return;
  std::erase(it->second, handler);
  // Empty lists are dropped, so targets() does not report a web view without handlers.
  if (it->second.empty()) listeners_.erase(it);
}

void EventHub::clear(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& kv) { return kv.first.first == webview; });
}

std::vector<uint64_t> EventHub::handlers(std::string_view webview, std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(Key(webview, event));
  if (it == listeners_.end()) return {};
  return it->second;
}

std::vector<std::pair<std::string, std::vector<uint64_t>>> EventHub::targets(
    std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::vector<uint64_t>>> out;
  // Keys sort by web view first, so one event's entries lie scattered and the whole map is walked.
  for (const auto& [key, ids] : listeners_)
    if (key.second == event) out.emplace_back(key.first, ids);
  return out;
}

}  // namespace vorel::shell
