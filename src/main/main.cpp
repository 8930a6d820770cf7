#include "src/main/shell_main.h"

int main() { vorel::app::shell_main(); }
