// Runs TRVN in this process on the given MDM and command file, without the
// pause before the end, and prints the median elapsed time of the runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "settings.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s runs mdm-file command-file\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const trv::trvn::Variant& v = trv::trvn::trvn_variant();
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    trv::EngineParams params = trv::trvn::trvn_params(v);
    params.pause = [](int) {};
    trv::Engine e(params);
    std::FILE* null_out = std::fopen("/dev/null", "w");
    e.console.out = null_out;
    const auto start = std::chrono::steady_clock::now();
    const int status = trv::trvn::run_trvn(e, v, {"TRVN", argv[2], argv[3]});
    const auto end = std::chrono::steady_clock::now();
    e.console.out = stdout;
    std::fclose(null_out);
    if (status != 0) {
      std::fprintf(stderr, "TRVN ended with status %d\n", status);
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("TRVN: %.3f s (in process, median of %d runs)\n", seconds[seconds.size() / 2], runs);
  return 0;
}
