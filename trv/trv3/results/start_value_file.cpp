// The start-value file: #SIGMA2, #TAUPI, #TAUBETA and #GAMMA sections, each
// keyword line followed by its values.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "data/raw_data.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

// Only the first 31 characters of a matrix value reach the conversion; the scan still moves past
// the whole token, so the next value starts in the right place.
constexpr std::size_t value_capacity = 31;

// The file is read strictly forward, one line per call for keywords and single values, so calls
// must follow the order of the sections.
class StartValueReader {
 public:
  StartValueReader(Fit& f) : f_(f), in_(open_file(f.e, f.s.start_values_file, "r")) {}

  // The next line (whole) without its line end; false at the end of the file.
  bool line(std::string& text) { return in_.read_line(text); }

  // A section keyword line; the message and the stop when it is missing.
  void section(const char* keyword, const char* message) {
    std::string text;
    if (line(text)) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // Upper-casing and the prefix comparison let "#gamma" or "#GAMMA" with trailing text match;
      // leading blanks do not.
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
      if (text.compare(0, std::char_traits<char>::length(keyword), keyword) == 0) return;
    }
    stop(message);
  }

  // A missing line, or one that does not start with a number, gives 0.0 rather than a stop.
  double number() {
    std::string text;
    return line(text) ? std::atof(text.c_str()) : 0.0;
  }

  // Lower-triangle rows of the n x n matrix `tau`, mirrored.
  void triangle(int n, Vec& tau) {
    tau.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    std::string text;
    for (int i = 0; i < n; ++i) {
      // A missing row is treated as an empty line, so its elements become zero.
      if (!line(text)) text.clear();
      std::size_t at = 0;
      for (int j = 0; j <= i; ++j) {
        at = text.find_first_not_of(" \t", at);
        double v = 0.0;
        if (at != std::string::npos) {
          // With no blank after the value the search gives npos, which the minimum turns into the
          // line length.
          const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
          v = std::atof(text.substr(at, std::min(end - at, value_capacity)).c_str());
          at = end;
        }
        tau[static_cast<std::size_t>(i * n + j)] = v;
        tau[static_cast<std::size_t>(j * n + i)] = v;
      }
    }
  }

  // The caller sizes `gamma` first, because its size is the number of lines demanded.
  void gammas(Vec& gamma) {
    std::string text;
    for (std::size_t i = 0; i < gamma.size(); ++i) {
      if (!line(text)) {
        stop(format_text("There are not enough lines in the starting value file: %s\n"
                         "There should be %ld lines after the #GAMMA line.\n",
                         f_.s.start_values_file.c_str(), static_cast<long>(gamma.size())));
      }
      gamma[i] = std::atof(text.c_str());
    }
  }

 private:
  // Not returning matters to `section`, which has no other way out after a mismatch.
  [[noreturn]] void stop(const std::string& message) {
    con_printf(f_.e, "%s", message.c_str());
    error_stop(f_.e);
  }

  Fit& f_;
  FileTextSource in_;
};

}  // namespace

void read_start_values(Fit& f, double& sigma2) {
  StartValueReader in(f);
  in.section("#SIGMA2", "sigma2 value must be preceded with a line #SIGMA2\n");
  sigma2 = in.number();
  in.section("#TAUPI", "Tau(pi) values must be preceded with a line #TAUPI\n");
  in.triangle(f.Q, f.tau_pi);
  in.section("#TAUBETA", "Tau(beta) values must be preceded with a line #TAUBETA\n");
  in.triangle(f.P, f.tau_beta);
  in.section("#GAMMA", "gamma values must be preceded with a line #GAMMA\n");
  f.gamma.assign(static_cast<std::size_t>(f.F), 0.0);
  in.gammas(f.gamma);
}

}  // namespace trv::trv3
