#include "driver/galvi.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "asymptotic/asymptotic.h"
#include "data/wrtgvd.h"
#include "driver/files.h"
#include "driver/messages.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "factor/efa.h"
#include "factor/scores.h"
#include "language/lexicon.h"
#include "language/recode.h"
#include "moments/resample.h"
#include "passes/first_pass.h"
#include "passes/moments.h"
#include "passes/raw.h"
#include "state.h"
#include "print/pmsl.h"
#include "shared/bytestream.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

std::string fmt(const char* format, long long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

void line(State& st, const std::string& text) { report(st, text); }

// Report heading of a problem: date, time and the program's name.
void heading(State& st) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t{};
  localtime_r(&now, &t);
  char date[128], time[128];
  std::snprintf(date, sizeof date, "%31s DATE: %02d/%02d/%04d", "", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  std::snprintf(time, sizeof time, "%33s TIME: %02d:%02d", "", t.tm_hour, t.tm_min);
  line(st, "");
  line(st, date);
  line(st, time);
  line(st, "");
  line(st, std::string(25, ' ') + "      G A L V I R  2.72");
  line(st, std::string(25, ' ') + "   Data Preparation Program");
}

bool beginsStatement(const std::string& text) {
  const std::string head = upcase(text.substr(0, std::min<size_t>(3, text.size())));
  return head.compare(0, 2, "DA") == 0 || head.compare(0, 2, "SP") == 0 || head == "SY=";
}

bool isKorvelFile(const std::string& text) {
  const std::string u = upcase(text);
  return (u.find("OBSERVED") != std::string::npos && u.find(" VARIA") != std::string::npos) ||
         (u.find("SYSTEM") != std::string::npos && u.find(" FILE") != std::string::npos);
}

// The report of the imputation job, copied into the report and deleted.
void copyImputationReport(State& st) {
  const std::string path = engines::findExisting(st.curdir.text + "imputed_data.out");
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char buf[1100];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    line(st, rtrim(l));
  }
  std::fclose(f);
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// End of run: the no-data-file message when it applies.
void endOfRun(State& st) {
  if (st.lda.file[0].unit == 0 && st.gvd_info.ncases == 0 && st.para.ni > 0) {
    line(st, " F_A_T_A_L  E_R_R_O_R: NO DATA FILE SPECIFIED. PROGRAM STOPPED.");
    line(st, std::string(23, ' ') + errorCode(405));
    scp(st, "F_A_T_A_L  E_R_R_O_R: NO DATA FILE SPECIFIED.");
    line(st, " The following" + fmt("%5lld", st.para.ni) + " Variable Labels have been read:");
    std::string row;
    for (int i = 1; i <= st.para.ni; ++i) {
      const std::string l = static_cast<size_t>(i) <= st.prob.labels.size() ? st.prob.labels[static_cast<size_t>(i - 1)]
                                                                             : defaultLabel(i);
      row += "  " + rjust(l);
      if (i % 8 == 0 || i == st.para.ni) {
        line(st, row);
        row.clear();
      }
    }
    st.fatalStop = 1;
  }
}

// Warnings of asymptotic outputs that cannot be formed without bootstrapping.
void asymptoticChecks(State& st) {
  if (st.memread.bs != 0) return;
  auto warn = [&](const char* what, bool byKind, int code) {
    line(st, "");
    line(st, std::string(" W_A_R_N_I_N_G: The asymptotic ") + what);
    line(st, std::string(16, ' ') +
                 (byKind ? (code == 210 ? "is not available when MA=OM,TM or RM."
                                        : "is not available when MA=OM,TM OR RM.")
                         : "can only be estimated under listwise deletion."));
    line(st, std::string(16, ' ') + "ERROR CODE" + fmt("%4lld", code) + ".");
  };
  if (st.prob.files[5] != 0 || st.para.pa != 0) {
    if (st.para.ma > 5) {
      warn("covariance matrix of estimated coefficients", true, 210);
      st.prob.files[5] = 0;
      st.para.pa = 0;
    } else if (st.para.tr == 0) {
      warn("covariance matrix of estimated coefficients", false, 209);
      st.prob.files[5] = 0;
      st.para.pa = 0;
    }
  }
  if (st.prob.files[6] != 0 || st.para.pv != 0) {
    if (st.para.ma > 5) {
      warn("variances of estimated coefficients", true, 212);
      st.prob.files[6] = 0;
      st.para.pv = 0;
    } else if (st.para.tr == 0) {
      warn("variances of estimated coefficients", false, 211);
      st.prob.files[6] = 0;
      st.para.pv = 0;
    }
  }
}

// Units of file slots 2 to 11 at the end of a problem; the matrix and raw-data output files
// (slots 3 and 4) stay open, the bootstrap scratch files are deleted, the other outputs are
// held until the run ends.
void closeProblemFiles(State& st) {
  if (st.fatalStop != 0) st.units.discardStaged(st.lunits.report);
  for (int slot = 2; slot <= 11; ++slot) {
    if (slot == 3 || slot == 4) continue;
    const int u = st.prob.files[slot];
    if (u == 0 || !st.units.connected(u) || st.heldOutputs.contains(u)) continue;
    const std::string name = st.units.name(u);
    const std::string base = std::filesystem::path(name).filename().string();
    if (base == "SCRATCH" || base == "MSCRATCH")
      st.units.close(u, true);
    else if (st.outputPaths.contains(name) && u != st.lunits.report)
      holdOutput(st, u);
    else
      st.units.close(u);
  }
}

enum class Outcome { Done, TooSmall, NextProblem, Fatal };

// Packed lower triangle of the matrix on the matrix output file, three values to a line with
// the 17 significant digits that give a double back.
void writeMatrixFile(State& st, int unit, const std::vector<double>& matrix) {
  std::vector<engines::FItem> items(matrix.begin(), matrix.end());
  if (items.empty()) return;
  for (const std::string& l : engines::fwrite(kFullDigitsD, items)) st.units.writeLine(unit, l);
}

// Opens a binary output of the run that keeps its earlier file until it is complete; an input
// of the run is never written over.
void stagedOutput(State& st, int unit, const std::string& name, const std::string& what) {
  if (st.heldOutputs.contains(unit)) releaseHeld(st, unit);  // an earlier problem's file
  if (st.units.connected(unit)) return;
  const std::string path = filePath(st, name);
  if (st.units.unitOf(path) == st.lunits.report) throw ReportNamedAsOutput(st.runFiles.conflict(path, what + " " + name));
  // a later problem writes the file again
  if (const std::string clash = st.runFiles.written(path) ? std::string() : st.runFiles.output(path, what + " " + name);
      !clash.empty()) {
    // The GVD file may replace the data file the run read (a recode of a data sheet in place): the
    // cases are all in memory by now, and the staged file replaces the data only when complete.
    const bool replacesData = unit == kGvdUnit && clash.find("is the input file ") != std::string::npos;
    if (!replacesData) throw std::runtime_error(clash);
  }
  st.units.openStaged(unit, path, engines::UnitTable::Form::Binary);
  st.outputPaths.insert(path);
}

// The GVD data file and the raw-data output file of the problem.
void writeDataFiles(State& st) {
  if (st.memread.bs > 0 && st.simul.isim == 0) return;  // a bootstrap run writes no data file
  // a GVD file is written only where the user asked for one (-GVDFILE, RA=name.GVD): the data
  // file a regression reads stays as it is
  const Pass& p = st.pass;
  GvdCases in;
  in.ni = st.para.ni;
  in.iwe = st.para.iwe;
  in.no = st.para.no;
  in.names = st.prob.labels;
  in.catLabels = p.catLabels;
  in.catInt = p.type;
  in.catValues = p.catValues;
  in.xmiss = st.para.xmiss;
  in.rawFormat = p.rawFormat;
  in.rawUnit = st.prob.files[4];
  in.nd = st.para.nd;
  in.write = st.gvdf.write;
  in.carry = st.gvdf.carry;
  if (st.para.tr == 0) st.lagvar.lost = 0;  // pairwise: no cases count as lost to lags
  const std::string gvdName = rtrim(st.gvdf.name).empty() ? siblingName(st.inputName, "GVD") : rtrim(st.gvdf.name);
  if (in.write != 0) stagedOutput(st, kGvdUnit, gvdName, "GVD file");
  if (in.write == 0 && in.rawUnit == 0) return;
  // Ordinal variables are held as category numbers.
  std::vector<double> row;
  in.cases.reserve(p.store.size());
  for (int c = 0; c < p.stored; ++c) {
    const auto at = p.store.begin() + static_cast<std::ptrdiff_t>(c) * p.width;
    row.assign(at, at + p.width);
    int drop = 0;
    missca(st, row, st.para.ni, 1.0, kMissReplace, 0, drop);
    in.cases.insert(in.cases.end(), row.begin(), row.end());
  }
  const int written = wrtgvd(st, kGvdUnit, in);
  if (in.write != 0) {
    holdOutput(st, kGvdUnit);
    std::string said = " The data of this problem are written to the GVD file " + gvdName + ": " +
                       std::to_string(written) + " cases";
    if (p.incomplete > 0 && st.mispat.listwise != 0)
      said += " (listwise deletion left out the " + std::to_string(p.incomplete) + " cases with missing values)";
    line(st, "");
    line(st, said + ".");
  }
}

// Steps after the first pass: missing-value tables, the moment pass, the system data file, the
// GVD file and the printed results.
//   needed <--> workspace the problem needs (doubles), grown by the asymptotic matrices
Outcome dataSteps(State& st, long long workspace, long long& needed) {
  const int ni = st.para.ni;
  const long long pairs = static_cast<long long>(ni) * (ni + 1) / 2;
  if (st.prob.files[5] != 0 || st.para.pa != 0) needed += pairs * (pairs + 1) / 2;
  if (st.prob.files[6] != 0 || st.para.pv != 0) needed += pairs;
  if (needed > workspace) return Outcome::TooSmall;

  // Percentages are of all cases read, the incomplete ones that listwise deletion dropped too.
  std::vector<double> counts = st.pass.missing, percent;
  double total = 0.0;
  for (size_t j = static_cast<size_t>(pairs); j < counts.size(); ++j) total += counts[j];
  mistab(st, ni, static_cast<int>(total + 0.5), counts, percent);
  // Pairwise deletion: a pair without a case that has both values has no moment at all.
  if (st.para.tr == 0 && st.mispat.flag == 0 && ni >= 1) {
    bool any = false;
    for (int i = 1; i <= ni && !any; ++i)
      for (int j = 1; j <= i && !any; ++j)
        if ((i != j || ni == 1) && counts[static_cast<size_t>(i * (i - 1) / 2 + j - 1)] > 0.0) any = true;
    if (!any) {
      line(st, "");
      line(st, " F_A_T_A_L  E_R_R_O_R: no case has both values of any pair (pairwise deletion). PROBLEM NOT RUN.");
      scp(st, "F_A_T_A_L  E_R_R_O_R: no case has both values of any pair.");
      return Outcome::Fatal;
    }
  }
  if (st.mispat.flag != 0 && ni < 32) miscat(st);
  std::vector<int> offsets;
  int position = 1, start = 0;
  alltab(ni, st.pass.type, offsets, position, start, st.para.ma);
  if (st.memread.memLimit > 0.0 && static_cast<double>(needed) >= st.memread.memLimit) {
    st.memread.memFlag = 1;
    if (fmtrd(st, 0) != 0) return Outcome::Fatal;
  }
  if (st.memread.bs < 0)
    st.memread.bs = ni < 12 ? 200 : static_cast<int>(1.5 * ni * (ni + 1));
  if (st.memread.bs > 0) {
    if (st.prob.files[10] == 0 && lfile(st, scratchFile(st, "SCRATCH"), st.prob.files[10], 10) != 0) return Outcome::Fatal;
    if (st.prob.files[7] == 0 && lfile(st, scratchFile(st, "MSCRATCH"), st.prob.files[7], 7) != 0) return Outcome::Fatal;
  }

  const int status = poly(st);
  if (status == 1) return Outcome::Fatal;
  if (status == 2) return Outcome::NextProblem;
  Moments& m = st.moments;

  // System data file for the structural-equation engine, one block per repetition.
  constexpr int kDsfUnit = 79;
  if (!st.units.connected(kDsfUnit))  // first block of the run: an older file is replaced whole
    stagedOutput(st, kDsfUnit, siblingName(st.inputName, "dsf"), "system data file");
  const int acUnit = st.prob.files[5];
  writeDsf(st, kDsfUnit, st.para.no, ni, st.prob.labels, m.matrix, m.means, acUnit != 0 ? st.para.ma : 0,
           acUnit != 0 ? st.units.name(acUnit) : std::string());

  writeDataFiles(st);

  // Printed results.
  if (st.pvtab.count[0] > 0.0f && st.simul.isim == 0) {
    static const char* const levels[3] = {"0.5%", "1.0%", "5.0%"};
    for (int k = 0; k < 3; ++k) {
      const double pct = 100.0 * st.pvtab.count[static_cast<size_t>(k + 1)] / st.pvtab.count[0];
      line(st, " " + std::string(10, ' ') + "Percentage of Tests Exceeding " + levels[k] + " Significance Level:" +
                   engines::fwrite("(F5.1)", {engines::FItem(pct)}).front() + "%");
    }
  }
  if (st.mispat.flag == 0 && st.iregr.ireg != 0 && (st.para.ma <= 6 || st.para.ma == 9 || st.para.ma == 10)) {
    line(st, "");
    // a bootstrap run has no pass over the data as they are: its matrix is the last sample's
    if (st.memread.bs > 0 && st.simul.isim == 0)
      pmsl(st, ni, m.matrix, {}, printedTitle(st.para.ma) + " of the Last Bootstrap Sample", st.prob.labels,
           kPrintMatrix, 80);
    else
      pmsl(st, ni, m.matrix, {}, printedTitle(st.para.ma), st.prob.labels, kPrintMatrix);
  }
  if (st.simul.isim == 0) {
    if (st.para.ma != 5)
      for (int i = 0; i < ni; ++i) m.sd[static_cast<size_t>(i)] = std::sqrt(std::max(m.matrix[static_cast<size_t>(i) * (i + 3) / 2], 0.0));
    std::vector<double> x = m.means;
    x.insert(x.end(), m.sd.begin(), m.sd.end());
    if (st.memread.bs > 0 && m.sampleMeans.size() == static_cast<size_t>(ni)) {
      // a bootstrap run: the matrix printed is the last sample's, and so are the means and the
      // standard deviations printed beside it
      std::vector<double> last = m.sampleMeans;
      last.insert(last.end(), m.sd.begin(), m.sd.end());
      pmesd(st, st.prob.labels, ni, x, st.para.wp, st.prob.files[7], st.prob.files[8], &last,
            " of the Last Bootstrap Sample");
    } else {
      pmesd(st, st.prob.labels, ni, x, st.para.wp, st.prob.files[7], st.prob.files[8]);
    }
    if (st.efap.nf != 0 || st.efap.nc != 0) efapsub(st);
    if (st.efap.ifs != 0) cmpfsc(st);
    if (st.prob.files[3] != 0) writeMatrixFile(st, st.prob.files[3], m.matrix);
    if (st.memread.bs <= 0) asymptoticOutputs(st);
  }
  if (st.memread.bs > 0) cmpw(st);  // summary of the bootstrap or simulated samples
  return Outcome::Done;
}

int clockSeed() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto tt = system_clock::to_time_t(now);
  std::tm t{};
  localtime_r(&tt, &t);
  const long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  const long seed = ((t.tm_hour * 60L + t.tm_min) * 60L + t.tm_sec) * 100L + ms;
  return seed == 0 ? 1 : static_cast<int>(seed);  // a zero seed would stay zero
}

}  // namespace

const std::string& matrixTitle(int kind) {
  static const std::string titles[9] = {"Moment Matrix",
                                        "Covariance Matrix",
                                        "Correlation Matrix",
                                        "Augmented Moment Matrix",
                                        "Correlation Matrix",
                                        "Correlation Matrix (Optimal Scores)",
                                        "Correlation Matrix (Kendall's Tauc)",
                                        "Bootstrap Covariance Matrix",
                                        "Correlation Matrix (Spearman's Rank)"};
  return titles[std::clamp(kind, 1, 9) - 1];
}

const std::string& printedTitle(int ma) {
  if (ma == 9) return matrixTitle(7);
  if (ma == 10) return matrixTitle(9);
  return matrixTitle(ma);
}

int comini(State& st) {
  const int problem = st.memread.problem;
  const int ix = st.memread.ix;
  st.para = Para{};
  st.lda = Lda{};
  st.tech = Tech{};
  st.memread = Memread{};
  st.memread.problem = problem;
  st.memread.ix = st.rep.irep == 1 ? clockSeed() : ix;
  const int irep = st.rep.irep;
  st.rep = Rep{};
  st.rep.irep = irep;
  st.reg = Reg{};
  st.nwar = Nwar{};
  st.efap = Efap{};
  st.fscore = Fscore{};
  st.weighting = Weighting{};
  st.spss_info = SpssInfo{};
  st.cp = Cp{};
  st.mispat = Mispat{};
  st.numbd = Numbd{};
  st.iregr = Iregr{};
  st.ioun = Ioun{};
  st.wpar = Wpar{};
  st.fspor = Fspor{};
  st.lagvar = Lagvar{};
  st.gvd_info = GvdInfo{};
  st.simul = Simul{};
  st.altpar = Altpar{};
  st.lags = Lags{};
  st.pass = Pass{};
  st.moments = Moments{};
  st.prob = ProblemLists{};
  st.prob.files[1] = st.lunits.input;
  st.prob.format.assign(127, ' ');
  return 0;
}

int galvi(State& st, long long workspace) {
  const int cmd = st.lunits.input;
  std::string text;  // the line buffer
  std::string buf;
  int pos = 1, len = 0;
  long problemStart = 0;
  st.rep.irep = 1;

  for (;;) {
    // Repetitions from XO + 1 on write their report to the null device.
    if (st.rep.irep == st.rep.xo + 1) {
      st.units.close(st.lunits.report);
      st.units.open(st.lunits.report, "nul", engines::UnitTable::Form::Text);
    }
    comini(st);
    ++st.memread.problem;
    if (st.memread.problem > 1) {
      if (st.rep.irep == 1) problemStart = st.reader.lines[cmd];
      if (!nextLine(st, cmd, text)) return 0;
    } else {
      text.clear();
    }

    heading(st);
    if (st.imputedata.mode != 0) {
      copyImputationReport(st);
      if (st.imputedata.mode < 0) return 0;
    }
    line(st, "");
    line(st, " The following lines were read from file " + st.inputName + ":");
    line(st, "");
    if (st.memread.problem > 1) line(st, " " + rtrim(text));

    // Title lines.
    bool endOfFile = false;
    for (;;) {
      if (isKorvelFile(text)) {
        st.units.close(cmd);
        st.units.close(st.lunits.report);
        scp(st, "    Calling KORVEL:");
        scp(st, rtrim(text));
        throw KorvelCommandFile{rtrim(text)};
      }
      if (beginsStatement(text)) break;
      if (!nextLine(st, cmd, text)) {
        endOfFile = true;
        break;
      }
      line(st, " " + rtrim(text));
    }
    if (endOfFile) {
      if (st.memread.problem == 1) {
        // not one statement in the whole file: nothing was run
        line(st, " F_A_T_A_L  E_R_R_O_R: NO PROBLEM FOUND IN THE COMMAND FILE " + st.inputName + ".");
        scp(st, "F_A_T_A_L  E_R_R_O_R: NO PROBLEM FOUND IN THE COMMAND FILE " + st.inputName + ".");
        st.fatalStop = 1;
      }
      endOfRun(st);
      return 0;
    }

    // Statements up to OU.
    scp(st, "Reading INPUT file");
    cutStatement(st, text, buf, pos, len, cmd);
    insub(st, buf, pos, len);
    if (st.prob.errors == -10) {
      st.fatalStop = 1;
      endOfRun(st);
      return 0;
    }
    const int setup = init1(st, buf, pos, len);
    if (setup == kSetupNoLabelRoom || setup == kSetupRefused) {
      st.fatalStop = 1;
      return 0;
    }
    if (setup == kSetupCannotRun) {
      st.fatalStop = 1;
      endOfRun(st);
      return 0;
    }

    if (st.reg.nreg > 0 && st.iregr.ireg == 0) {
      st.para.ma = 2;
      st.iregr.ireg = 5;
    }
    if (st.efap.imr == 1) st.para.ma = 5;
    if (st.rep.rp > 1) {
      scp(st, "Repetition Number" + fmt("%4lld", st.rep.irep));
      scp(st, "Reading INPUT file");
    }

    long long needed = allo(st);
    bool fits = needed <= workspace;
    if (fits) {
      if (const int seedUnit = st.prob.files[12]; seedUnit != 0) {
        using engines::FItem;
        if (st.rep.rp > 1)
          for (const auto& l : engines::fwrite("(I5,I15)", {FItem(int64_t{st.rep.irep}), FItem(int64_t{st.memread.ix})}))
            st.units.writeLine(seedUnit, l);
        if (st.memread.bs > 1)
          for (const auto& l : engines::fwrite("(I5,I15)", {FItem(int64_t{1}), FItem(int64_t{st.memread.ix})}))
            st.units.writeLine(seedUnit, l);
      }
      st.mispat.listwise = st.para.tr;
      if (st.para.ma == 7) {
        st.para.ma = 2;
        st.para.tr = 0;
        st.mispat.flag = 1;
      } else {
        st.iregr.ireg = st.para.ma;
      }
      st.pass.capacity = workspace - needed;  // the case store takes the rest of the workspace
      if (init(st) != 0) {
        st.fatalStop = 1;
        endOfRun(st);
        return 0;
      }

      // Errors found while setting up stop the run.
      if (st.prob.errors > 0) {
        line(st, " F_A_T_A_L  E_R_R_O_R: SYNTAX ERROR(S) FOUND. PROBLEM NOT RUN. ERROR CODE 301.");
        scp(st, "F_A_T_A_L  E_R_R_O_R: SYNTAX ERROR(S) FOUND. PROBLEM NOT RUN.");
        st.fatalStop = 1;
        endOfRun(st);
        return 0;
      }
      if (st.prob.transErrors > 0) {
        const long long count = -st.prob.transErrors;
        line(st, " F_A_T_A_L  E_R_R_O_R:" + fmt("%5lld", count) + " TRANSFORMATION ERROR(S) OCCURED");
        line(st, std::string(23, ' ') + "PROBLEM NOT RUN. " + errorCode(303));
        scp(st, "F_A_T_A_L  E_R_R_O_R:" + fmt("%3lld", count) + " TRANSFORMATION ERROR(S) OCCURED");
        scp(st, "                     PROBLEM NOT RUN. " + errorCode(303));
        st.fatalStop = 1;
        endOfRun(st);
        return 0;
      }
      if (st.para.no < 4) {
        line(st, " F_A_T_A_L  E_R_R_O_R: TOO FEW CASES SELECTED. PROBLEM NOT RUN.");
        line(st, std::string(23, ' ') + errorCode(305));
        scp(st, "F_A_T_A_L  E_R_R_O_R: TOO FEW CASES SELECTED. PROBLEM NOT RUN.");
        st.fatalStop = 1;
        endOfRun(st);
        return 0;
      }
      if (st.para.ma == 3) st.para.ma = 5;
      asymptoticChecks(st);
      const Outcome outcome = dataSteps(st, workspace, needed);
      if (outcome == Outcome::Fatal) {
        st.fatalStop = 1;
        endOfRun(st);
        return 0;
      }
      if (outcome == Outcome::NextProblem) {
        closeProblemFiles(st);
        clearLine(st, cmd);
        st.rep.irep = 1;
        continue;
      }
      fits = outcome != Outcome::TooSmall;
    }

    // Workspace report.
    line(st, "");
    if (!fits) {
      line(st, " F_A_T_A_L  E_R_R_O_R: THE PROBLEM REQUIRES A WORKSPACE OF AT LEAST " + fmt("%8lld", needed * 8));
      line(st, std::string(23, ' ') + "BYTES, ONLY " + fmt("%8lld", workspace * 8) + " AVAILABLE. " + errorCode(308));
    } else {
      const double share = workspace > 0 ? 100.0 * static_cast<double>(needed) / static_cast<double>(workspace) : 0.0;
      const auto pct = engines::fwrite("(F4.1)", {engines::FItem(share)});
      line(st, std::string(10, ' ') + "The Problem used " + fmt("%9lld", needed * 8) + " Bytes (=" +
                   (pct.empty() ? std::string() : pct[0]) + "% of available workspace)");
    }
    if (st.memread.re != 0)
      for (const DataFile& f : st.lda.file)
        if (f.unit != 0 && st.units.connected(f.unit)) st.units.close(f.unit);

    // Next repetition, or next problem.
    ++st.rep.irep;
    if (st.rep.irep <= st.rep.rp) {
      rewindUnit(st, cmd);
      for (long i = 0; i < problemStart; ++i) nextLine(st, cmd, text);
      continue;
    }
    closeProblemFiles(st);
    clearLine(st, cmd);
    st.rep.irep = 1;
  }
}

std::string siblingName(const std::string& input, std::string_view extension) {
  return engines::stemOf(input) + "." + std::string(extension);
}

void writeDsf(State& st, int unit, int no, int ni, const std::vector<std::string>& names,
              const std::vector<double>& matrix, const std::vector<double>& means, int acovKind,
              const std::string& acovName) {
  engines::ByteWriter& out = st.units.writer(unit);
  out.text("KORVEL SYSTEM DATA FILE", 64);
  out.i32(no);
  out.i32(ni);
  // (8 bytes of a label: its whole characters that fit in them)
  for (int i = 0; i < ni; ++i) out.text(engines::fieldInBytes(rjust(names.at(static_cast<size_t>(i))), 8), 8);
  const size_t nel = static_cast<size_t>(ni) * static_cast<size_t>(ni + 1) / 2;
  for (size_t k = 0; k < nel; ++k) out.f64(matrix.at(k));
  for (int i = 0; i < ni; ++i) out.f64(means.at(static_cast<size_t>(i)));
  out.i32(acovKind);
  out.text(acovName, 192);
}

}  // namespace galvir
