// DesignFit: the survey generalized-linear-model engine.
#include <string>
#include <vector>

#include "designfit.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return designfit::MAIN(args);
}
