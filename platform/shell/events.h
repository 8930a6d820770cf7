#pragma once
// Which page handlers listen to which event, per web view. A web view's listeners belong
// to its current document and are forgotten when another document replaces it.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorel::shell {

// Event names: letters, digits and "-", "/", ":", "_" (e.g. "vorel://update-progress").
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  void listen(std::string_view webview, std::string_view event, uint64_t handler);
  void unlisten(std::string_view webview, std::string_view event, uint64_t handler);
  // Forgets every listener of the web view (its document was replaced or it is gone).
  void clear(std::string_view webview);
  // The handlers of `event` in `webview`, in the order they were registered.
  std::vector<uint64_t> handlers(std::string_view webview, std::string_view event) const;
  // Every web view with a handler of `event`, each with its handlers.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> targets(std::string_view event) const;

 private:
  using Key = std::pair<std::string, std::string>;  // web view, event
  mutable std::mutex mutex_;
  std::map<Key, std::vector<uint64_t>, std::less<>> listeners_;
};

}  // namespace vorel::shell
