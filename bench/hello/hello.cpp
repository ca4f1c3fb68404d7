// The start-up benchmark's yardstick: a C++ hello, compiled and linked with
// the program's own build settings.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
