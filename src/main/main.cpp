#include "src/main/shell_main.h"

int main(int argc, char** argv) {
  vorel::app::shell_main(argc, argv);
}
