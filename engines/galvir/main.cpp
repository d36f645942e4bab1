// galvir27: the data-preparation engine.
#include <string>
#include <vector>

#include "driver/program.h"
#include "state.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  galvir::State state;
  return galvir::galvirMain(state, args);
}
