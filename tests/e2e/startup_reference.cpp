// The yardstick of the start-up bench: a C++ program that clears the screen
// and waits for its input to end, and nothing else.
#include <iostream>
#include <string>

int main() {
  std::cout << "\x1b[H\x1b[2J" << std::flush;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
