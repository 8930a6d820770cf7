// The shell with a short wait for the server's response, so the end-to-end test of a server
// that never answers sees the time-out in seconds.
#include "src/main/shell_main.h"

int main(int argc, char** argv) {
  vorel::app::shell_main(argc, argv, {.response_timeout = std::chrono::seconds(3)});
}
