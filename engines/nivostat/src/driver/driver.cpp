#include "driver/driver.h"

#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include "data/input.h"
#include "data/weights.h"
#include "driver/messages.h"
#include "driver/post.h"
#include "driver/spss2gal.h"
#include "driver/firm.h"
#include "linear/igls.h"
#include "linear/optim.h"
#include "nonlinear/nonlinear.h"
#include "shared/cpu_time.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/scan.h"
#include "shared/scratch_folder.h"

namespace nivostat {

namespace {

using engines::UnitTable;


void endBoxes(State& st, double seconds) {
  for (const auto& l : engines::fwrite(
           "(/,\"                +--------------------------------------+ \",/,"
           "\"                |  CPU TIME (SECONDS) :\",1X,F12.3,\"   |\",/,"
           "\"                +--------------------------------------+ \",/)",
           {seconds}))
    out(st, l);
  out(st, "                      |==================| ");
  out(st, "                      |  END OF ANALYSIS | ");
  out(st, "                      |==================| ");
  out(st, "");
  out(st, "");
  out(st, std::string(2, ' ') + std::string(71, '='));
  out(st, std::string(6, ' '));
}

std::string counted(long long n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// A variance needs two units at its level, and a level-2 variance beside a level-1 one a unit of
// two records or more: otherwise the fit would end at a boundary it cannot leave, with standard
// errors of 0.
void estimableRandomPart(State& st) {
  if (st.model != kGeneral && st.model != kShifted) return;
  const bool shifted = st.model == kShifted;
  const long long records = shifted ? st.nlev2Units : st.ncases;
  const long long units2 = shifted ? st.n3 : st.nlev2Units;
  const int random1 = shifted ? st.nr2 : st.nr1, random2 = shifted ? st.nr3 : st.nr2;
  if (random2 == 0 || (units2 >= 2 && (random1 == 0 || units2 < records))) return;
  std::string why = counted(records, "record") + " in " + counted(units2, "level-2 unit");
  if (!shifted && st.iws[3] == 1) why += " and " + counted(st.n3, "level-3 unit");
  why += ": the variances cannot be estimated";
  box(st, 2, 56, {"   " + why});
  erstop(st);
}

// One problem: input, data step and summary, the end boxes.
void problem(State& st) {
  const double startTime = engines::cpuse();
  input(st, 1);
  input(st, 2);
  st.tables = {true, {}, {}};
  st.weights.on = (st.weights.count[0] + st.weights.count[1] + st.weights.count[2]) > 0 ? 1 : 0;
  if (st.weights.on) st.files[4] = 27;
  if (st.gvdfile == 1) st.units.close(8, true);
  if (st.model == kCurve) {
    // a curve model is the last problem of its run
    non_linear(st);
    for (const auto& l : engines::fwrite("(/,/,\"     Time used, Nonlinear procedure (seconds) :\",1X,F15.2)",
                                         {engines::cpuse() - startTime}))
      out(st, l);
    return;
  }
  if (st.model != kCurve) {
    if (st.weights.on == 1 && st.iws[8] > 1) {
      // the records of several responses no longer hold the input columns a weight is taken from
      box(st, 2, 52, {" " + std::string("  SAMPLING WEIGHTS ARE NOT USED WITH MORE THAN ONE"),
                      " " + std::string("  RESPONSE: REMOVE THE WEIGHTn= PARAGRAPHS")});
      erstop(st);
    }
    if (st.weights.on == 1) {
      // the shifted two-level model weights its two levels through WEIGHT1 and WEIGHT2 only
      if (scalingCase(st.model, st.weights.count[0], st.weights.count[1], st.weights.count[2]) == 0) {
        box(st, 2, 52, {" " + std::string("   WEIGHT3= IS NOT USED BY A TWO-LEVEL MODEL:"),
                        " " + std::string("   GIVE THE WEIGHTS IN WEIGHT1= OR WEIGHT2=")});
        erstop(st);
      }
    }
    estimableRandomPart(st);
    if (st.weights.on == 1 || st.opti.output == 5) weightsData(st);
    Estimation e;
    prepare(st, e);
    const bool contrasts = static_cast<unsigned char>(st.contrastName[0]) != 224;
    if (contrasts) contrastScan(st, e.p);
    initial(st, e);
    optim(st, e);
    if (st.summary.effects == 1) effectSizes(st, e);
    compareModels(st);
    if (contrasts) contrastTests(st, e);
    st.units.close(16);
  }
  endBoxes(st, engines::cpuse() - startTime);
}

// The text after a "/*" line of the statements file, or nothing.
std::vector<std::string> continuation(State& st) {
  // the statements unit is read again from its start up to the "/*" line of this problem
  std::vector<std::string> rest;
  if (!st.units.connected(2)) return rest;
  st.units.rewind(2);
  std::string line;
  bool marker = false;
  while (st.units.readLine(2, line)) {
    if (!marker) {
      marker = line.compare(0, 2, "/*") == 0;
      continue;
    }
    rest.push_back(trim(line));
  }
  return rest;
}

int runModel(State& st) {
  st.summary.continuation = 0;
  int problems = 0;
  for (;;) {
    ++problems;
    problem(st);
    if (st.model == kCurve) break;
    std::vector<std::string> rest = continuation(st);
    if (rest.size() <= 1) break;
    st.units.close(12, true);
    st.units.close(11, true);
    st.units.close(10, true);
    st.tables = {};
    st.summary.altDeviance = st.summary.deviance;
    st.summary.altNfree = st.summary.nfree;
    st.summary.continuation = 1;
    const std::string name = st.scratchDir() + kContinuation;
    st.units.close(2, st.gvdfile == 1);
    st.units.open(113, name, UnitTable::Form::Text, UnitTable::Status::Replace);
    for (const auto& l : rest) st.units.writeLine(113, l);
    st.units.close(113);
    st.statementsName = name;
  }
  if (st.gvdfile == 1) st.units.close(2, true);
  return st.limitReached != 0 ? 1 : 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& os) {
  State st;
  st.units.setConsole(&in, &os);
  // the files of the run replace their earlier ones together (an interrupt gives them all back;
  // the table settles them as the run ends)
  st.units.holdStagedOutputs();
  std::vector<std::string> words;
  std::vector<int> cut;
  const int n = engines::fgetcmd(args, words, PATH_MAX, &cut);
  if (!cut.empty()) {
    os << " Command-line argument " << cut.front() << " is longer than " << PATH_MAX << " characters\n";
    return 1;
  }
  st.windowMode = 1;
  auto isSwitch = [](const std::string& w) {
    for (const char* s : {"-NWIN", "-SPSS", "-CATF", "-CONF"})
      if (w.find(s) != std::string::npos) return true;
    return false;
  };
  if (!isSwitch(words[0])) st.statementsName = trim(words[0]);
  if (!isSwitch(words[1])) st.outputName = trim(words[1]);
  int spss = 0, catf = 0, conf = 0;
  // a mode switch counts in the last argument only
  for (int i = 0; i < n; ++i) {
    const std::vector<std::string> one{trim(words[static_cast<size_t>(i)])};
    if (engines::ichkarg(one, 1, "NWIN", 4) == 1) st.windowMode = 0;
    spss = engines::ichkarg(one, 1, "SPSS", 4);
    catf = engines::ichkarg(one, 1, "CATF", 4);
    conf = engines::ichkarg(one, 1, "CONF", 4);
  }
  st.console = st.windowMode == 1 ? -1 : 6;
  if (spss == 1 || catf == 1 || conf == 1) {
    if (const std::string why = engines::notRegularFile(trim(words[0])); !why.empty()) {
      std::cerr << " " << why << "\n";
      return 1;
    }
    try {
      const int status = spss == 1 ? spss2gal(st, trim(words[0])) : cat_confirm(st, catf == 1 ? 1 : 2, trim(words[0]));
      st.units.closeAll();
      return status;
    } catch (const engines::IoError& e) {
      std::cerr << " " << e.what() << "\n";
      return 1;
    }
  }
  if (const size_t dot = st.outputName.rfind('.'); dot != std::string::npos)
    st.pathnam = st.outputName.substr(0, dot + 1);
  try {
    const engines::ScratchFolder scratch = engines::ScratchFolder::whenAsked("nivostat", "");
    st.scratch = &scratch;
    auto closeQuietly = [&] {
      try {
        st.units.closeAll();
      } catch (const engines::IoError&) {
        // the run's status stands
      }
    };
    try {
      const int status = runModel(st);
      st.units.closeAll();
      return status;
    } catch (const ErrorStop& stop) {
      closeQuietly();
      return stop.status;
    } catch (const engines::IoError& e) {
      // the report itself may be the file that failed: then the console gets the reason
      const std::string reason = e.what();
      bool reported = false;
      try {
        if (st.units.connected(3)) {
          out(st, "");
          out(st, " " + reason);
          st.units.flush(3);
          reported = true;
        }
      } catch (const engines::IoError&) {
        reported = false;
      }
      if (!reported) {
        // the stop box would send the reader to a report that does not hold the reason
        std::cerr << " " << reason << "\n";
        closeQuietly();
        return 1;
      }
      try {
        erstop(st);
      } catch (const ErrorStop& stop) {
        closeQuietly();
        return stop.status;
      } catch (const engines::IoError&) {
        closeQuietly();
        return 1;
      }
    }
  } catch (const engines::IoError& e) {
    std::cerr << " " << e.what() << "\n";
  }
  return 1;
}

}  // namespace nivostat
