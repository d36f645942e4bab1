// The survey design of DesignFit.
#include "dfitdata.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "dfitparser.h"
#include "dfitutils.h"
#include "shared/filenames.h"
#include "shared/io_error.h"

namespace designfit {

namespace fs = std::filesystem;
using engines::UnitTable;

namespace {
int distinct(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return static_cast<int>(std::unique(v.begin(), v.end()) - v.begin());
}

// Lengths of the runs of equal keys of rows [from, to) of the sorted order.
std::vector<int32_t> runs(const std::vector<double>& key, const std::vector<size_t>& order, size_t from, size_t to) {
  std::vector<int32_t> out;
  for (size_t i = from; i < to;) {
    size_t j = i + 1;
    while (j < to && key[order[j]] == key[order[i]]) ++j;
    out.push_back(static_cast<int32_t>(j - i));
    i = j;
  }
  return out;
}
}  // namespace

int numberofstrata(const std::vector<double>& strata) { return distinct(strata); }
int numberofpsus(const std::vector<double>& psu) { return distinct(psu); }

void surveysort(Run& run, int ncol, int n, int stratumCol, int psuCol) {
  std::vector<double> rows(static_cast<size_t>(ncol) * n);
  run.units.rewind(kWork);
  engines::ByteReader& in = run.units.reader(kWork);
  for (double& x : rows) x = in.f64();
  std::vector<double> stratum(n), psu(n);
  for (int i = 0; i < n; ++i) {
    stratum[i] = rows[static_cast<size_t>(i) * ncol + stratumCol - 1];
    psu[i] = rows[static_cast<size_t>(i) * ncol + psuCol - 1];
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return stratum[a] < stratum[b] || (stratum[a] == stratum[b] && psu[a] < psu[b]);
  });
  const std::vector<int32_t> strata = runs(stratum, order, 0, n);
  engines::ByteWriter& design = run.units.writer(kDesign);
  design.i32(static_cast<int32_t>(strata.size()));
  size_t from = 0;
  for (size_t h = 0; h < strata.size(); ++h) {
    const std::vector<int32_t> sizes = runs(psu, order, from, from + strata[h]);
    design.i32(static_cast<int32_t>(h + 1));
    design.i32(static_cast<int32_t>(sizes.size()));
    design.i32(strata[h]);
    for (int32_t s : sizes) design.i32(s);
    from += strata[h];
  }
  run.units.rewind(kWork);
  engines::ByteWriter& out = run.units.writer(kWork);
  for (size_t i : order)
    for (int j = 0; j < ncol; ++j) out.f64(rows[i * ncol + j]);
  run.units.flush(kWork);
}

void gzlmdata(Run& run, const Model& model, Data& d) {
  const int* iws = model.iws.data();
  const int n = iws[41], ncol = iws[42], k = iws[3], m = iws[4];
  if (model.residuals == 1) {
    const std::string base = run.stempos > 0 ? run.stemname.substr(0, run.stemname.size() - 1) : std::string();
    run.units.open(kResCsv, base + "_RES.CSV", UnitTable::Form::Text, UnitTable::Status::Replace);
  }
  if (iws[49] == 1 || iws[49] == 2) {
    const std::string name = trimmed(iws[49] == 1 ? model.samplingFile : model.populationFile);
    std::string file = engines::toSlashes(name);
    if (!engines::hasDrivePart(name) && !file.empty() && file[0] != '/' && !run.syntaxDir.empty())
      file = run.syntaxDir + file;
    try {
      if (engines::hasDrivePart(name) || !fs::is_regular_file(file)) throw engines::IoError("no file");
      run.units.open(kGvd, file, UnitTable::Form::Text, UnitTable::Status::Old);
    } catch (const engines::IoError&) {
      fail(run, name, "The file above does not exist");
    }
  }
  run.units.rewind(kWork);
  run.units.rewind(kDesign);
  surveysort(run, ncol, n, k + m + 5, k + m + 6);
  run.units.rewind(kWork);
  run.units.rewind(kDesign);

  d = Data{};
  d.n = n;
  d.k = k;
  d.m = m;
  d.Y.resize(static_cast<size_t>(n) * k);
  d.X.resize(static_cast<size_t>(n) * m);
  for (auto* v : {&d.N, &d.O, &d.F, &d.W, &d.STRATA, &d.PSU}) v->resize(n);
  engines::ByteReader& in = run.units.reader(kWork);
  std::vector<double> rec(ncol);
  for (int i = 0; i < n; ++i) {
    for (double& x : rec) x = in.f64();
    for (int j = 0; j < k; ++j) d.Y[static_cast<size_t>(j) * n + i] = rec[j];
    d.N[i] = rec[k];
    d.O[i] = rec[k + 1];
    for (int j = 0; j < m; ++j) d.X[static_cast<size_t>(j) * n + i] = rec[k + 2 + j];
    d.F[i] = rec[k + m + 2];
    d.W[i] = rec[k + m + 3];
    d.STRATA[i] = rec[k + m + 4];
    d.PSU[i] = rec[k + m + 5];
    if (model.dist == BIN)
      for (int j = 0; j < k; ++j) d.Y[static_cast<size_t>(j) * n + i] /= d.N[i];
  }
  d.label = k == 1 ? model.cws[1] : model.cws[1].substr(0, 5);
}

}  // namespace designfit
