#include "factor/efa.h"

#include <algorithm>

#include "driver/files.h"
#include "driver/messages.h"
#include "factor/ordinal.h"
#include "print/pmsl.h"
#include "shared/efa.h"

namespace galvir {

namespace {

constexpr int kMaxOrdinalCategories = 9;

// The system file of a solution on the unit of /FSCORE/ word 1 (a new file each time).
void writeSystemFile(State& st, int k, std::span<const double> lambda, std::span<const double> phi,
                     std::span<const double> v, int mode) {
  if (st.fscore.iufs != 0) st.units.close(st.fscore.iufs);
  st.fscore.iufs = 0;
  // a work file of the run: in its scratch folder, never beside the command file
  st.fscore.iufs = st.units.lowestFree(10);
  st.lunmax.highest = std::max(st.lunmax.highest, st.fscore.iufs);
  st.units.open(st.fscore.iufs, scratchFile(st, "temp.msf"), engines::UnitTable::Form::Binary,
                engines::UnitTable::Status::Replace);
  const std::vector<char> bytes = engines::wrtmsfp(st.para.ni, st.para.no, k, lambda, phi, v, mode);
  st.units.writer(st.fscore.iufs).bytes(bytes.data(), bytes.size());
  st.units.flush(st.fscore.iufs);
}

// The ordinal analysis needs every variable ordinal with at most nine categories.
bool ordinalFit(State& st, int& nf, std::vector<double>& loadings) {
  const std::string model = st.ioun.iub == 1 ? "UBN" : st.ioun.ipom == 1 ? "POM" : "NOR";
  for (int kind : st.mw.kind) {
    if (kind >= 0) {
      report(st, " Factor Analysis with " + model + " is only available when all variables are ordinal.");
      st.fscore.iufsc = 0;
      return false;
    }
    if (-kind > kMaxOrdinalCategories) {
      if (st.ioun.model != 0 && st.units.connected(st.ioun.model))
        st.units.writeLine(st.ioun.model, " Number of Categories Must not Exceed 9 ");
      st.fscore.iufsc = 0;
      return false;
    }
  }
  return orfiml(st, nf, loadings) == 0;
}

}  // namespace

int efapsub(State& st) {
  Moments& m = st.moments;
  const int p = st.para.ni;
  if (p <= 0 || m.matrix.size() < static_cast<size_t>(p) * (p + 1) / 2) return 0;
  engines::EfaOptions o;
  o.p = p;
  o.mnN = st.para.no;
  o.matrixKind = st.para.ma;
  o.wide = st.para.wp == 1 ? 1 : 0;
  o.nd = st.para.nd;
  o.minres = st.efap.imr == 1;
  o.ordinal = st.efap.iml == 1;
  o.subsample = st.mw.sample;
  o.iterations = st.efap.it;
  o.labels = st.prob.labels;
  o.report = [&st](std::string_view l) { report(st, l); };
  o.printPacked = [&st](int k, std::span<const double> a, std::string_view title,
                        const std::vector<std::string>& labels) {
    pmsl(st, k, std::vector<double>(a.begin(), a.end()), {}, std::string(title), labels, kPrintMatrix);
  };
  o.failed = [&st](int k) {
    // a solution that did not converge is no result: the run ends with status 1 and keeps
    // none of its result files
    report(st, " F_A_T_A_L  E_R_R_O_R: NO FACTOR SOLUTION. PROBLEM NOT COMPLETED.");
    st.fatalStop = 1;
    // no scores from an analysis that failed
    st.fscore.iufs = 0;
    st.efap.ifs = 0;
    if (k == 0) st.fscore.iufsc = 0;
  };
  o.ordinalFit = [&st](int& nf, std::vector<double>& loadings) { return ordinalFit(st, nf, loadings); };
  // a solution that is no maximum of the likelihood: its estimates are printed, the run ends
  // with status 1 and keeps none of its result files
  o.finalPointFailed = [&st](std::string_view reason) {
    scp(st, reason);
    st.fatalStop = 1;
    st.fscore.iufs = 0;
    st.efap.ifs = 0;
  };

  if (st.efap.nc != 0) {
    if (st.fscore.iupsc != 0)
      o.systemFile = [&st](int k, std::span<const double> l, std::span<const double> phi,
                           std::span<const double> v, int mode) { writeSystemFile(st, k, l, phi, v, mode); };
    int none = 0;
    engines::efapsub(m.matrix, none, st.efap.nc, o);
  }
  if (st.efap.nf == 0) return 0;
  o.systemFile = nullptr;
  if (st.efap.ifs == 1)
    o.systemFile = [&st](int k, std::span<const double> l, std::span<const double> phi,
                         std::span<const double> v, int mode) { writeSystemFile(st, k, l, phi, v, mode); };
  int nf = st.efap.nf > 0 ? st.efap.nf : 0;
  // MINRES and the ordinal models choose the number themselves and print the solution
  if (nf == 0 && !o.minres && !o.ordinal) {
    if (engines::efapsub(m.matrix, nf, 0, o) != 0 || nf == 0) return 0;
  }
  engines::efapsub(m.matrix, nf, 0, o);
  return 0;
}

}  // namespace galvir
