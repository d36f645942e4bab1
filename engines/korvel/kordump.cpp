// kordump MSF DMP: lists a model/moment system file as text. Every parameter record is one
// line "R group matrix row column number value t mi change standardized"; the other lines
// (the header before, the groups' variables, titles and labels after) begin otherwise.
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "output/msf_format.h"
#include "shared/io_error.h"
#include "shared/filenames.h"
#include "shared/interrupt_cleanup.h"
#include "shared/run_files.h"
#include "shared/units.h"
#include "shared/usage.h"

namespace {

// printf into a growing text
void appendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& text, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.append(small, static_cast<size_t>(n));
  } else if (n > 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    text.append(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Which chi-square the run kept for its fit indices: C1 under WLS, C3 with an asymptotic
// covariance matrix, otherwise C2.
std::string chiSquareName(const korvel::MsfModel& m) {
  constexpr size_t kMethodWord = 9 - 3;    // /OUTP/ word 9 among words 3 .. 19
  constexpr size_t kWeightOption = 2;      // /DIM/ W among LFI, MA, W, ...
  constexpr int kWls = 4;
  if (m.outp[kMethodWord] % 10 == kWls) return "C1";
  if (m.options[kWeightOption] != 0) return "C3";
  return "C2";
}

int dump(const std::string& msf, const std::string& dmp) {
  // an input that is no regular file (a folder, a pipe without a writer) is refused before it is opened
  const std::string problem = engines::notRegularFile(msf);
  if (!problem.empty()) throw engines::IoError(problem);
  engines::RunFiles files;
  files.input(msf, "model file");
  const std::string refused = files.output(dmp, "listing");
  if (!refused.empty()) throw engines::IoError(refused);
  // a file of another kind, or one that is no model, gets no listing
  korvel::MsfFile f;
  std::string fault;
  try {
    f = korvel::readMsfFile(msf);
    fault = korvel::msfModelFault(f);
  } catch (const engines::IoError& e) {
    // bytes that do not decode as a model file; other failures say what they are
    fault = e.what();
    if (fault.rfind("MSF file: ", 0) != 0) throw;
    fault.erase(0, 10);
  }
  if (!fault.empty()) throw engines::IoError(msf + " is not a model file (MSF): " + fault);
  std::string text;
  const korvel::MsfModel& m = f.model;
  appendf(text, "Model file %s\n", msf.c_str());
  appendf(text, "Output file %s\n", trimmed(f.header.output).c_str());
  appendf(text, "NY %d NX %d NE %d NK %d groups %d free parameters %d\n", m.ip, m.iq, m.m, m.n, m.ng, m.noi);
  appendf(text, "Chi-square %s %.10g degrees of freedom %d\n", chiSquareName(m).c_str(), f.header.chisq,
          f.header.df);
  appendf(text, "Records: group matrix row column number value t-value MI change standardized\n");
  const int64_t perGroup = korvel::msfElementsPerGroup(m);
  for (size_t k = 0; k < f.elements.size(); ++k) {
    const korvel::MsfElement& e = f.elements[k];
    appendf(text, "R %lld %d %d %d %d %.10g %.10g %.10g %.10g %.10g\n",
            static_cast<long long>(perGroup > 0 ? static_cast<int64_t>(k) / perGroup + 1 : 1), e.matrix, e.row,
            e.column, e.spec, e.value, e.t, e.mi, e.change, e.standardized);
  }
  for (size_t g = 0; g < f.groups.size(); ++g) {
    const korvel::MsfGroup& grp = f.groups[g];
    std::string title;
    for (const std::string& t : grp.title) title += t;
    appendf(text, "Group %zu: %s\n", g + 1, trimmed(title).c_str());
    appendf(text, "Variables");
    for (int32_t v : grp.variables) appendf(text, " %d", v);
    appendf(text, "\nLatent");
    for (const std::string& l : grp.latent) appendf(text, " %s", trimmed(l).c_str());
    appendf(text, "\n");
  }
  for (const korvel::MsfUnitFile& u : f.files) appendf(text, "Unit %d %s\n", u.unit, trimmed(u.name).c_str());
  // the earlier listing stays until this one is complete
  engines::UnitTable units;
  units.openStaged(10, dmp, engines::UnitTable::Form::Text);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    units.writeLine(10, std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  units.close(10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  engines::handleInterrupts();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = engines::checkCommandLine(args, "kordump", "kordump MSF DMP", {});
  if (status >= 0) return status;
  if (argc != 3) {
    std::fprintf(stderr, "usage: kordump MSF DMP\n");
    return 1;
  }
  try {
    return dump(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kordump: %s\n", e.what());
    return 1;
  }
}
