// nivostat7: the multi-level regression engine.
#include <iostream>
#include <string>
#include <vector>

#include "driver/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return nivostat::run(args, std::cin, std::cout);
}
