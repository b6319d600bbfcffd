// Process entry of the main program.
#include <cstdio>

int main() {
  std::puts("orvelane-rireririv");
  return 0;
}
