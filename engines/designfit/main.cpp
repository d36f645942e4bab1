// DesignFit: the survey generalized-linear-model engine.
#include <iostream>
#include <string>
#include <vector>

#include "designfit.h"
#include "shared/usage.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  constexpr const char* kUsage = "DesignFit SYNTAX [OUT] [-WIN]";
  // help asked for is a request, answered on standard output
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::cout << "usage: " << kUsage << "\n";
      return 0;
    }
  }
  const int status = engines::checkCommandLine(args, "DesignFit", kUsage, {"WIN", "NWIN"});
  if (status >= 0) return status;
  return designfit::MAIN(args);
}
