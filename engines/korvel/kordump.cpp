// kordump MSF DMP: lists a model/moment system file as text. Every parameter record is one
// line "R group matrix row column number value t mi change standardized"; the other lines
// (the header before, the groups' variables, titles and labels after) begin otherwise.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "output/msf_format.h"
#include "shared/io_error.h"
#include "shared/run_files.h"
#include "shared/usage.h"

namespace {

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

int dump(const std::string& msf, const std::string& dmp) {
  engines::RunFiles files;
  files.input(msf, "model file");
  const std::string refused = files.output(dmp, "listing");
  if (!refused.empty()) throw engines::IoError(refused);
  const korvel::MsfFile f = korvel::readMsfFile(msf);
  std::FILE* out = std::fopen(dmp.c_str(), "w");
  if (out == nullptr) throw engines::IoError("cannot open " + dmp + " for writing");
  const korvel::MsfModel& m = f.model;
  std::fprintf(out, "Model file %s\n", msf.c_str());
  std::fprintf(out, "Output file %s\n", trimmed(f.header.output).c_str());
  std::fprintf(out, "NY %d NX %d NE %d NK %d groups %d free parameters %d\n", m.ip, m.iq, m.m,
               m.n, m.ng, m.noi);
  std::fprintf(out, "Chi-square %.10g degrees of freedom %d\n", f.header.chisq, f.header.df);
  std::fprintf(out, "Records: group matrix row column number value t-value MI change standardized\n");
  const int64_t perGroup = korvel::msfElementsPerGroup(m);
  for (size_t k = 0; k < f.elements.size(); ++k) {
    const korvel::MsfElement& e = f.elements[k];
    std::fprintf(out, "R %lld %d %d %d %d %.10g %.10g %.10g %.10g %.10g\n",
                 static_cast<long long>(perGroup > 0 ? static_cast<int64_t>(k) / perGroup + 1 : 1),
                 e.matrix, e.row, e.column, e.spec, e.value, e.t, e.mi, e.change, e.standardized);
  }
  for (size_t g = 0; g < f.groups.size(); ++g) {
    const korvel::MsfGroup& grp = f.groups[g];
    std::string title;
    for (const std::string& t : grp.title) title += t;
    std::fprintf(out, "Group %zu: %s\n", g + 1, trimmed(title).c_str());
    std::fprintf(out, "Variables");
    for (int32_t v : grp.variables) std::fprintf(out, " %d", v);
    std::fprintf(out, "\nLatent");
    for (const std::string& l : grp.latent) std::fprintf(out, " %s", trimmed(l).c_str());
    std::fprintf(out, "\n");
  }
  for (const korvel::MsfUnitFile& u : f.files)
    std::fprintf(out, "Unit %d %s\n", u.unit, trimmed(u.name).c_str());
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) throw engines::IoError("cannot write " + dmp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
