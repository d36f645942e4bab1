#include "driver/driver.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "driver/cmdline.h"
#include "driver/dump.h"
#include "driver/files.h"
#include "driver/ready.h"
#include "driver/text_lines.h"
#include "estimation/korest.h"
#include "estimation/nonlinear_constraints.h"
#include "estimation/start_values.h"
#include "input/korinp.h"
#include "input/msf_input.h"
#include "input/readli.h"
#include "input/talmore/talinp.h"
#include "missing/fiml.h"
#include "output/korout.h"
#include "output/messages.h"
#include "output/title.h"
#include "estimation/automatic.h"
#include "regression/regression.h"
#include "twolevel/multilevelsem.h"
#include "shared/filenames.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/list_input.h"
#include "shared/scan.h"
#include "shared/scratch_folder.h"
#include "state.h"
#include "workarray/partition.h"

namespace korvel {

namespace {

namespace fs = std::filesystem;

constexpr int kLabelEntries = 5096;
constexpr int64_t kRetryStep = 524288;  // doubles
constexpr int kEarlyScanUnit = 4;
constexpr int kFor114Unit = 114;
constexpr int kMsfUnit = 77;
constexpr int kDsfUnit = 78;
constexpr int kCasesUnit = 87;
constexpr char kNul[] = "nul";

std::string rtrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string ltrim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return std::string(s.substr(b));
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

float cpuSeconds() { return static_cast<float>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

// Copies the first group's statements of the command file to "for114.tmp" and picks up the
// missing-value code, the weighting and the multi-level keyword. Titles and labels are text:
// they are neither copied nor read for keywords.
void earlyScan(State& st, const std::string& input) {
  const std::string path = engines::hasPath(input) ? engines::toSlashes(input)
                                                    : st.curdir.text + input;
  std::error_code ec;
  if (engines::hasDrivePart(input) || !fs::is_regular_file(path, ec)) return;
  st.units.open(kEarlyScanUnit, path, engines::UnitTable::Form::Text,
                 engines::UnitTable::Status::Old);
  st.units.open(kFor114Unit, scratchFile(st, "for114.tmp"), engines::UnitTable::Form::Text,
                 engines::UnitTable::Status::Replace);
  st.outp.missingCode = -999.999999;
  st.korvelMsem.w(6) = 0;
  int groups = 0, observed = 0, das = 0;
  TextLines lines;
  std::string raw;
  while (st.units.readLine(kEarlyScanUnit, raw)) {
    if (raw.size() > static_cast<size_t>(st.limits.line)) raw.resize(st.limits.line);
    const std::string copy = upper(rtrim(ltrim(raw)));
    if (copy.empty() || copy[0] == '!') continue;
    const std::string written = " " + rtrim(raw);
    // titles and labels are text: no keyword is taken from them and they are not copied
    const TextLines::Kind kind = lines.next(raw);

    if (kind == TextLines::Kind::Statement) {
      // the missing-value and weighting sentences of the plain language begin their line
      if (copy.rfind("MISSING", 0) == 0) {
        if (size_t c = copy.find("CODE"); c != std::string::npos) {
          const std::string rest = copy.substr(c + 4);
          bool given = false;
          engines::ListReader lr([&](std::string& out) {
            if (given) return false;
            given = true;
            out = rest;
            return true;
          });
          double v = st.outp.missingCode;
          try {
            if (lr.readReals(&v, 1) == 1) st.outp.missingCode = v;
          } catch (const std::exception&) {
            // nothing readable after CODE: the code stays as it was
          }
        }
      }
      if ((copy.rfind("WEIGHT", 0) == 0 || copy.rfind("CASEWEIGHT", 0) == 0) &&
          weightingWord(ltrim(raw)))
        st.weighting.w(3) = 1;
      if (copy.find("$CLUSTER") != std::string::npos) {
        st.korvelMsem.w(6) = 1;
        st.units.writeLine(kFor114Unit, written);
        continue;
      }
    }
    int* counter = nullptr;
    if (copy == "GROUP")
      counter = &groups;
    else if (copy.rfind("OBSERVED", 0) == 0)
      counter = &observed;
    else if (copy == "DA")
      counter = &das;
    if (counter != nullptr && ++*counter == 2) break;
    if (kind != TextLines::Kind::Text) st.units.writeLine(kFor114Unit, written);
  }
  st.units.close(kEarlyScanUnit);
  st.units.flush(kFor114Unit);
}

namespace {

// Where the run goes next: the steps of a problem and of the run.
enum class Go { Problem, InputDone, Estimate, AfterProblem, NextProblem, EndOfInput, EndOfRun };

class Run {
public:
  Run(State& st, const std::vector<std::string>& args, std::ostream& err)
      : st_(st), args_(args), err_(err) {}

  int execute();

private:
  int run();
  void setRunDefaults();
  bool allocateWorkArray();
  bool startFiles();
  void deriveNames();
  void problems();
  Go problemStart();
  Go msfProblem();
  Go commandProblem();
  Go inputDone();
  Go estimate();
  Go afterProblem();
  Go nextProblem();
  Go endOfInput();
  Go memoryFailure();
  void skipFailedProblem();
  void writeReadyFile();

public:
  // Puts the ready file of the run in place (its status 8 when the outputs were given back).
  void leaveReadyFile(bool outputsKept);

private:
  bool secondPass();
  void closing(bool timeLine = true);
  std::string timeText() const;
  void message(const std::string& text);
  std::string unfinishedFit() const;
  void emMomentsNote();
  bool reopenReport(const std::string& name, engines::UnitTable::Position pos);

  State& st_;
  const std::vector<std::string>& args_;
  std::ostream& err_;

  // names
  std::string input_, output_, savedInput_, msfName_;
  std::string readyPath_;                // the ready file to leave ("" none)
  std::vector<std::string> readyLines_;  // and its lines
  engines::ScratchFolder scratch_;
  // the work array requested, in doubles
  int64_t requested_ = 0;
  // run flags
  bool nwin_ = false, noiter_ = false, nostart_ = false;
  int autoRan_ = 0, mlWarning_ = 0;
  bool failed_ = false;
  int problemsRead_ = 0;     // problems whose first line was read
  bool inputFailed_ = false;  // the problem stopped while its lines were read
  // problem flags
  int msfInput_ = 0, talmore_ = -1, estimate_ = 0, lineCounter_ = 0, records_ = 0,
      modelMode_ = 0, startFailure_ = 0, nonIdent_ = 0, runStatus_ = 0, ridge_ = 0,
      lineKind_ = 0, dataUnit_ = 2, unusedWord_ = 0;
  int64_t ntot_ = 0, balance_ = 0, ix_ = 0;
  int priorDf_ = 0;
  double priorChisq_ = -1.0, fit_ = 0.0;
  // buffers
  std::string line_, line2_, nameBuffer_;
  int pos_ = 1, len_ = 0;
  // integer arrays
  std::vector<int32_t> selection_, ivpar_;
};

int Run::execute() {
  try {
    return run();
  } catch (const ErrorStop& e) {
    // the stop ends the run where it is: no time line, no ready file
    try {
      closing(false);
    } catch (const std::exception& x) {
      err_ << x.what() << '\n';
    }
    return e.status == 0 ? 1 : e.status;
  } catch (const engines::IoError& e) {
    message(e.what());
  } catch (const engines::FormatError& e) {
    message(e.what());
  }
  try {
    closing();
  } catch (const std::exception& e) {
    err_ << e.what() << '\n';
  }
  return 1;
}

void Run::message(const std::string& text) {
  try {
    if (st_.units.connected(st_.lunits.report)) {
      st_.units.writeLine(st_.lunits.report, "");
      st_.units.writeLine(st_.lunits.report, " F_A_T_A_L E_R_R_O_R : " + text);
    }
  } catch (const std::exception&) {
  }
  err_ << text << '\n';
}

void Run::setRunDefaults() {
  st_.parm = Parm{};
  st_.weighting = Weighting{};
  st_.mlmiss.pass() = 0;
  st_.msemfiles.third.clear();
  st_.msemfiles.word146 = 0;
  st_.limits.line = 1024;
  st_.limits.name = 192;
  st_.lunits = Lunits{};
  st_.wfile.name1.clear();
  st_.means = Means{};
  st_.rep = Rep{};
  st_.rep.w(1) = 1;
  st_.rep.w(2) = 1;
  st_.lunmax.highest = 0;
  st_.constr = Constr{};
  st_.constr.w(3) = 1;
  st_.dataformat = Dataformat{};
  st_.missfile.w(1) = 0;
  st_.galvir.w(1) = 0;
  st_.outp.missingCode = -999.999999;
  st_.korvelMsem.w(6) = 0;
}

int Run::run() {
  // start-up
  st_.xtime.start = cpuSeconds();
  setRunDefaults();
  growhandles(64);
  if (!st_.labels.allocate(kLabelEntries)) {
    err_ << "Not enough memory to run KORVEL\n";
    return 1;
  }

  const CommandLine cl = readCommandLine(args_);
  if (cl.sizeError) {
    // the report is not open yet
    err_ << " Value for -SIZE=parameter should be an integer\n"
         << " This value should follow immediately after the equal sign:\n";
    err_ << timeText() << '\n';
    return 1;
  }
  if (cl.nameTooLong) {
    err_ << "File name longer than 192 characters on the command line\n";
    return 1;
  }
  requested_ = cl.requestedDoubles();

  st_.opts.w(1) = 0;
  input_ = cl.input;
  output_ = cl.output;
  savedInput_ = input_;
  st_.msemfiles.input = input_;
  st_.msemfiles.output = output_;
  st_.msemfiles.third.clear();
  applySwitches(st_, cl);
  nwin_ = cl.nwin;
  noiter_ = cl.noiter;
  // until the run has put its results in place, the ready file says that it did not finish
  if (!nwin_ && !ltrim(input_).empty()) {
    try {
      placeReady(readyFileName(input_), unfinishedLines());
    } catch (const engines::IoError& e) {
      err_ << e.what() << '\n';
    }
  }
  nostart_ = cl.nostart;

  st_.curdir.text = ltrim(input_).empty() ? std::string()
                                          : engines::directoryPart(engines::toSlashes(input_));
  // the scratch files live in a folder of the run's own: in TMPDIR, else beside the report
  {
    const std::string beside = engines::directoryPart(engines::toSlashes(rtrim(ltrim(output_))));
    scratch_ = engines::ScratchFolder("korvel", beside.empty() ? std::string("./") : beside);
    st_.scratch = scratch_.path();
  }
  if (!ltrim(input_).empty()) earlyScan(st_, input_);

  // start-up from the work array on; the second pass of a missing-data or multi-level
  // problem comes back here
  for (;;) {
    if (!allocateWorkArray()) {
      memoryFailure();
    } else if (startFiles()) {
      problems();
    }
    // end of the run
    writeReadyFile();
    for (int u : {kMsfUnit, kDsfUnit, 79})
      if (st_.units.connected(u)) st_.units.close(u);
    if (st_.mlmiss.pass() == 1 && !failed_) {
      if (secondPass()) continue;
    }
    closing();
    return failed_ ? 1 : 0;
  }
}

bool Run::allocateWorkArray() {
  int64_t count = requested_;
  if (st_.korvelMsem.w(6) == 0) {
    if (!st_.work.allocated()) {
      // lower the request step by step until it can be had
      if (count > WorkArray::kMaxCount)
        count -= ((count - WorkArray::kMaxCount + kRetryStep - 1) / kRetryStep) * kRetryStep;
      while (!st_.work.allocate(count)) {
        count -= kRetryStep;
        if (count <= kRetryStep) return false;
      }
    }
  } else {
    requested_ /= 2;
    count = requested_;
    if (!st_.work.allocated() && !st_.work.allocate(count)) return false;
  }
  st_.work.zero(1, std::min<int64_t>(st_.work.size(), 2048));
  st_.ibmMemory.count = st_.work.size();
  return true;
}

// Banner, command file and report; the names derived from the input name.
bool Run::startFiles() {
  int flag = 0;
  if (logo(st_, st_.work.size(), input_, output_, flag) != 0) {
    failed_ = true;
    return false;
  }
  if (flag == 1) msfInput_ = 1;
  st_.msemfiles.input = input_;
  st_.msemfiles.output = output_;
  if (msfInput_ == 0 && st_.mlmiss.pass() == 0 && output_ != "CONSOLE") {
    // every run starts a new report; a file of that name is kept aside until the run ends, so
    // that an input named as the report is still there when the run refuses it
    st_.units.close(st_.lunits.report);
    st_.units.openStaged(st_.lunits.report, output_, engines::UnitTable::Form::Text);
  }
  deriveNames();
  st_.rep.w(8) = -1;
  return true;
}

void Run::deriveNames() {
  const std::string in = rtrim(input_);
  const size_t slash = in.find_last_of("/\\");
  const size_t dot = in.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExt ? in.substr(0, dot) : in;
  const std::string ext = hasExt ? in.substr(dot + 1, 3) : std::string();
  // A project's path diagram (stem.PTH) belongs to the application, which writes it from the
  // system files after a run; the run leaves it untouched.
  msfName_ = stem + ".MSF";
  if (static_cast<int>(msfName_.size()) > st_.limits.name)
    throw engines::IoError("File name longer than 192 characters: " + msfName_);
  if (upper(ext) == "MSF") msfInput_ = 1;
  st_.wfile.name2 = msfName_.substr(0, msfName_.rfind(".MSF")) + ".DSF";
}

void Run::problems() {
  Go go = Go::Problem;
  while (go != Go::EndOfRun) {
    switch (go) {
      case Go::Problem: go = problemStart(); break;
      case Go::InputDone: go = inputDone(); break;
      case Go::Estimate: go = estimate(); break;
      case Go::AfterProblem: go = afterProblem(); break;
      case Go::NextProblem: go = nextProblem(); break;
      case Go::EndOfInput: go = endOfInput(); break;
      case Go::EndOfRun: break;
    }
  }
}

Go Run::problemStart() {
  int parm2 = 0, parm3 = 0, ntot = 0;
  comini(st_, unusedWord_, ntot, lineCounter_, records_, parm2, parm3, st_.labels,
         st_.labels.size() - 9);
  ntot_ = ntot;
  st_.parm.w(2) = parm2;
  st_.parm.w(3) = parm3;
  line_.clear();
  line2_.clear();
  if (nostart_) st_.outp.w(10) = 1;

  // the repetitions after the first /REP/ word 8 ones write no report
  if (st_.rep.w(2) == st_.rep.w(8) + 1) reopenReport(kNul, engines::UnitTable::Position::Rewind);

  // per-problem resets
  st_.lineof.endOfInput = 0;
  st_.lineof.word2 = 0;
  st_.lineof.problemEnd = 0;
  inputFailed_ = false;
  st_.rep.w(3) = 0;
  st_.rep.w(4) = 0;
  st_.form.w(10) = 0;
  st_.parfix.w(2) = 0;
  st_.constr.w(1) = 0;
  st_.constr.w(2) = 0;
  st_.constr.w(4) = 0;
  st_.nlcon = Nlcon{};
  st_.units.close(kConstraintUnit, true);  // an abandoned problem's "constr.fil"
  st_.neq.w(1) = 0;
  st_.synerr.count = 0;
  ridge_ = 0;
  ix_ = 0;
  modelMode_ = 0;
  estimate_ = 0;
  lineKind_ = 0;
  talmore_ = -1;
  dataUnit_ = st_.lunits.command;
  pos_ = 1;

  return msfInput_ != 0 ? msfProblem() : commandProblem();
}

Go Run::msfProblem() {
  if (st_.mlmiss.pass() != 2) header(st_, st_.lunits.report);
  auto& r = st_.units.reader(kMsfUnit);
  priorDf_ = r.i32();
  priorChisq_ = r.f64();
  st_.ppath.diagram = r.i32();
  if (readmsf(st_, 1, selection_, ivpar_) != 0) {
    failed_ = true;
    return Go::EndOfRun;
  }
  openbin(st_, kDsfUnit, st_.wfile.name2);

  // exact sizes
  const Dim& d = st_.dim;
  selection_.assign(static_cast<size_t>(std::max(0, d.slot(slot::IP) + d.slot(slot::IQ))), 0);
  int64_t n0 = 1;
  int kilo = st_.group.w(2);
  allo(st_, n0, kilo);
  st_.group.w(2) = kilo;
  ntot_ = n0;
  const int64_t t = (static_cast<int64_t>(d.slot(slot::IPPQ)) + 10 + d.slot(slot::M) +
                     d.slot(slot::N)) * d.slot(slot::NG);
  const int64_t count = msfWorkCount(d, n0);
  if (!st_.work.allocate(count) || !st_.labels.allocate(d.slot(slot::NOI) + t)) {
    memoryFailure();
    return Go::EndOfRun;
  }
  st_.ibmMemory.count = count;
  st_.work.zero(1, count);
  ivpar_.assign(static_cast<size_t>(5 * std::max(0, d.slot(slot::NPRG))), 0);

  if (readmsf(st_, 3, selection_, ivpar_) != 0) {
    failed_ = true;
    return Go::EndOfRun;
  }
  dump(st_, "After  READMSF  ");
  estimate_ = 1;
  st_.lineof.endOfInput = 1;

  st_.units.rewind(kMsfUnit);
  st_.idump.w(1) = r.i32();
  // the report name of the run that wrote the file: a rerun writes where its own command line
  // says, so that a model file never chooses where a report goes
  (void)r.text(192);
  priorDf_ = r.i32();
  priorChisq_ = r.f64();
  st_.ppath.diagram = r.i32();
  if (readmsf(st_, 2, selection_, ivpar_) != 0) {
    failed_ = true;
    return Go::EndOfRun;
  }
  st_.units.rewind(kMsfUnit);
  if (st_.conv.w(5) == 0 && st_.mlmiss.pass() == 0) st_.conv.w(5) = -1;
  st_.outp.w(10) = 0;
  return Go::Estimate;
}

Go Run::commandProblem() {
  const int cmd = st_.lunits.command;
  // the first line that is not blank
  std::string raw;
  for (;;) {
    bool end = !st_.units.connected(cmd) || !st_.units.readLine(cmd, raw);
    if (!end && !raw.empty() && raw[0] == '\x1a') end = true;
    if (end) {
      if (problemsRead_ == 0 && st_.mlmiss.pass() == 0 && st_.units.connected(cmd)) {
        // a command file without a single line is an error, not a finished run
        er(st_, 2, 0, "The command file " + rtrim(input_) + " holds no problem.");
        failed_ = true;
      }
      return Go::EndOfInput;
    }
    if (!rtrim(ltrim(raw)).empty()) break;
  }
  ++problemsRead_;
  const bool tooLong = raw.size() > static_cast<size_t>(st_.limits.line);
  if (tooLong) raw.resize(st_.limits.line);
  line_ = rtrim(ltrim(raw));
  len_ = static_cast<int>(line_.size());
  pos_ = 1;

  lineCounter_ = 1;
  if (st_.mlmiss.pass() == 0) header(st_, st_.lunits.report);
  if (output_ == "CONSOLE") {
    st_.lunits.report = 6;
    st_.lunits.console = -1;
  }
  for (const auto& rec :
       engines::fwrite("(/,' The following lines were read from file ',2A,/,/,' ',A)",
                       {rtrim(input_), std::string(":"), line_}))
    st_.units.writeLine(st_.lunits.report, rec);
  scp(st_, "Reading input from file " + rtrim(input_));
  if (tooLong) {
    er(st_, 2, 0, "A line of the command file is longer than 1024 characters.");
    er(st_, 2, 3, "Please split it into lines of at most 1024 characters.");
    failed_ = true;
    inputFailed_ = true;
    return Go::AfterProblem;
  }

  // classification of the first lines
  for (;;) {
    int kind = 0, dunit = cmd;
    int rc = readli(st_, {}, 0, kind, line_, pos_, len_, dunit, cmd, 0);
    if (rc == kReadliEnd) return Go::EndOfInput;
    if (rc == kReadliNotOpened) {
      failed_ = true;
      return Go::NextProblem;
    }
    if (kind == sentence::Observed || kind == sentence::SystemFile ||
        (kind == sentence::RawData &&
         upper(line_.substr(0, std::min<size_t>(line_.size(), len_))).find(".GVD") !=
             std::string::npos)) {
      // the plain language
      st_.outp.w(6) = 0;
      talmore_ = 1;
      if (st_.dim.slot(slot::NG) == 0) st_.dim.slot(slot::NG) = 1;
      dataUnit_ = dunit;
      int64_t ntot = ntot_;
      if (talinp(st_, ntot, ridge_, balance_, kind, line_, pos_, len_, dataUnit_, records_,
                 modelMode_, estimate_, ix_) != 0) {
        failed_ = true;
        inputFailed_ = true;
        return Go::AfterProblem;
      }
      ntot_ = ntot;
      if (records_ <= 0) estimate_ = 0;
      if (modelMode_ == 1) st_.outp.w(10) = 1;
      if (balance_ < 0) {
        er(st_, 2, 0, "Insufficient workspace. The problem requires at least");
        const int64_t missing = 8 * (balance_ < 0 ? -balance_ : balance_);
        er(st_, 2, 3, ltrim(engines::fwrite("(I10)", {missing})[0]) +
                          " more bytes. Program stopped.");
        failed_ = true;
        return Go::AfterProblem;
      }
      return Go::InputDone;
    }
    if (kind == sentence::Title) {
      if (pos_ <= len_) {
        line_ = line_.substr(static_cast<size_t>(pos_ - 1),
                             static_cast<size_t>(len_ - pos_ + 1));
        line_ = rtrim(line_);
        len_ = static_cast<int>(line_.size());
        pos_ = 1;
      } else {
        rc = readli(st_, {}, 0, kind, line_, pos_, len_, dunit, cmd, 0);
        if (rc == kReadliEnd) return Go::EndOfInput;
        if (rc == kReadliNotOpened) {
          failed_ = true;
          return Go::NextProblem;
        }
      }
    }
    const std::string text = line_.substr(0, std::min<size_t>(line_.size(), std::max(len_, 0)));
    if (lineCounter_ == 1) {
      int ng = st_.dim.slot(slot::NG);
      title(st_, st_.labels.size() - 10 * (static_cast<int64_t>(ng) + 1) + 1, ng, text);
      st_.dim.slot(slot::NG) = ng;
    }
    ++lineCounter_;
    if (kind == sentence::Title || kind == sentence::Group) {
      pos_ = len_ + 1;
      continue;
    }
    const std::string head = upper(text.substr(0, 3));
    if (kind == 0 && (head.rfind("DA", 0) == 0 || head == "SY=" || head == "SP=")) {
      // the matrix language
      talmore_ = 0;
      int64_t ntot = ntot_;
      if (korinp(st_, ntot, ridge_, estimate_, len_, line_, nameBuffer_) != 0) {
        failed_ = true;
        inputFailed_ = true;
        return Go::AfterProblem;
      }
      ntot_ = ntot;
      return Go::InputDone;
    }
    pos_ = len_ + 1;  // a further title line
  }
}

Go Run::inputDone() {
  st_.form.w(9) += st_.constr.ncon();
  std::string format = "(F11.3)";
  format.resize(16, ' ');
  const int nd = std::clamp(st_.dim.slot(slot::ND), 0, 9);
  format[5] = static_cast<char>('0' + nd);
  st_.form.numberFormat = format;
  if (estimate_ == 0) return Go::Estimate;

  if (st_.rep.w(1) > 1 && st_.mlmiss.pass() == 0) st_.opts.w(1) = 1;
  if (st_.opts.w(1) == 1) st_.ppath.diagram = 0;
  if (st_.rep.w(2) == st_.rep.w(1) && st_.units.connected(kDsfUnit))
    st_.units.close(kDsfUnit);

  const Dim& d = st_.dim;
  const int nsel = std::max(0, d.slot(slot::IP) + d.slot(slot::IQ));
  setsel(st_.work, st_.work.size() - st_.parm.w(2), std::max<int64_t>(ix_, 1), selection_,
         talmore_ == 1 ? 1 : 0, nsel, st_.parm.w(3) + st_.parm.w(2));
  ivpar_.assign(static_cast<size_t>(5 * std::max(0, d.slot(slot::NPRG))), 0);
  setivpar(d, st_.work, st_.means, ivpar_);
  return Go::Estimate;
}

Go Run::estimate() {
  // a one-level model fitted by another method than ML analyses the EM moments as they are
  if (st_.mlmiss.pass() == 1 && st_.korvelMsem.w(6) == 0 && st_.outp.ime() % 10 != 0)
    st_.mlmiss.pass() = 0;
  // without a model the EM moments of incomplete data are the problem's result: no
  // full-information fit follows
  const bool emMomentsOnly = st_.mlmiss.pass() == 1 && st_.korvelMsem.w(6) == 0 && estimate_ == 0 &&
                             msfInput_ == 0 && st_.outp.ime() < 10;
  if (emMomentsOnly) st_.mlmiss.pass() = 0;
  if (st_.mlmiss.pass() != 2) {
    if (korsta(st_, talmore_, ridge_, estimate_, startFailure_, modelMode_, ivpar_) != 0) {
      failed_ = true;
      return Go::AfterProblem;
    }
    if (st_.factorAnalysisFailed) failed_ = true;
  }
  if (emMomentsOnly) emMomentsNote();
  if (st_.mlmiss.pass() == 1) reopenReport(kNul, engines::UnitTable::Position::Rewind);
  if (noiter_) {
    st_.conv.w(5) = 0;
    for (int s : {slot::LSE, slot::LTV, slot::LPC, slot::LMR, slot::LFS, slot::LFD, slot::LSS})
      st_.dim.slot(s) = 0;
    for (int w = 3; w <= 6; ++w) st_.outp.w(w) = 0;
    st_.outp.w(10) = 1;
  }
  if (estimate_ == 0 && msfInput_ == 0 && st_.outp.ime() < 10) {
    st_.ppath.diagram = 0;
    return Go::AfterProblem;  // nothing to estimate
  }
  runStatus_ = 0;
  nonIdent_ = 0;
  if (st_.ppath.diagram == 1 && st_.outp.w(6) == 0) st_.outp.w(6) = 1;

  for (;;) {
    if (korest(st_, ntot_, line_, fit_, runStatus_, startFailure_, nameBuffer_, msfInput_,
               ivpar_) != 0) {
      failed_ = true;
      return Go::AfterProblem;
    }
    if (mlWarning_ == 1 && st_.units.connected(st_.lunits.report)) {
      for (const auto& rec : engines::fwrite(
               "(/,/,A,/,A,/,A,/)",
               {std::string(" W_A_R_N_I_N_G:  KORVEL 8.72 uses Maximum Likelihood for Multilevel"),
                std::string(" SEM and for the analysis of missing data with continuous variables. "),
                std::string(" The method selected was therefore changed to the default ME=ML.")}))
        st_.units.writeLine(st_.lunits.report, rec);
    }
    if (st_.mlmiss.pass() == 1 && st_.outp.ime() != 0) {
      st_.outp.ime() = 0;
      mlWarning_ = 1;
    }
    // a function value that overflowed is a minimisation that failed
    if (runStatus_ == 0 && !std::isfinite(fit_)) runStatus_ = 2;
    // a cross-validation run reports the index of the calibration Sigma and nothing of its own
    // fit: how that fit ended does not decide the run's status, the index does
    if (st_.outp.ime() >= 10) {
      runStatus_ = 0;
      st_.finalPointRejected.clear();
    }
    std::string unfinished = unfinishedFit();
    if (korout(st_, ntot_, line_, line2_, fit_, runStatus_, nonIdent_, talmore_, output_,
               nameBuffer_, msfName_, selection_, msfInput_, priorDf_, priorChisq_, modelMode_,
               ivpar_) != 0) {
      failed_ = true;
      return Go::AfterProblem;
    }
    // (an independence model without a solution is found by the results phase)
    if (unfinished.empty() && runStatus_ == 0 && st_.mlmiss.pass() != 1 && !st_.independenceRejected.empty())
      unfinished = st_.independenceRejected;
    if (!unfinished.empty()) {
      // the report says so beside the estimates; the run ends with a failure status
      scp(st_, unfinished);
      if (st_.lunits.console <= 0) err_ << unfinished << '\n';
      failed_ = true;
    }
    if (st_.dauto.w(7) != 0 && st_.ppath.diagram == 0) {
      if (auto_(st_, ntot_) != 0) {
        failed_ = true;
        return Go::AfterProblem;
      }
      std::fill(ivpar_.begin(), ivpar_.end(), 0);
      setivpar(st_.dim, st_.work, st_.means, ivpar_);  // the freed position's new number
      msfInput_ = 1;
      st_.opts.w(1) = 1;
      autoRan_ = 1;
      continue;
    }
    break;
  }
  if (st_.rep.w(2) != st_.rep.w(1)) return Go::AfterProblem;
  if ((st_.msemfiles.window == 1 && st_.ppath.diagram == 1) || st_.mlmiss.pass() == 1)
    st_.lineof.endOfInput = 1;
  if (st_.lineof.endOfInput == 0) return Go::NextProblem;
  scp(st_, "");
  return Go::EndOfRun;
}

// The report and the console of a problem without a model whose raw data hold missing values
// say what its moments are; moments of an EM that did not converge end the run with a failure.
void Run::emMomentsNote() {
  const std::vector<std::string> note = {
      " NOTE: The raw data hold missing values and the problem has no model (no MO line): the",
      "       moments above are the EM estimates of the means and covariances (maximum likelihood),",
      "       not starting values. Give an MO line to fit a model to these data by full-information ML."};
  if (st_.units.connected(st_.lunits.report)) {
    st_.units.writeLine(st_.lunits.report, "");
    for (const std::string& line : note) st_.units.writeLine(st_.lunits.report, line);
  }
  scp(st_, "NOTE: The raw data hold missing values and the problem has no model (no MO line):");
  scp(st_, "      the report gives their EM estimates of the means and covariances.");
  if (st_.missing.emUnsettled) {
    const std::string text = "The EM algorithm did not converge: the moments are not its estimates.";
    scp(st_, text);
    if (st_.lunits.console <= 0) err_ << text << '\n';
    failed_ = true;
  }
}

// The console text of a fit that did not end normally (the first pass of a missing-data or
// two-level problem only gives start values); empty for a finished fit.
std::string Run::unfinishedFit() const {
  const int pass = st_.mlmiss.pass();
  if (pass == 1) return {};
  if (pass == 2 && st_.korvelMsem.w(6) == 0 && st_.mlmiss.limitReached)
    return "FIML did not converge within " + std::to_string(st_.mlmiss.iterations - 1) + " iterations.";
  if (pass == 2 && st_.korvelMsem.w(6) == 0 && st_.missing.emUnsettled)
    return "The EM algorithm did not converge: the chi-square is not given.";
  if (pass == 2 && twoLevelLimitReached())
    return "The two-level iterations did not converge within the iteration limit.";
  if (runStatus_ == 0 && !st_.finalPointRejected.empty()) return st_.finalPointRejected;
  switch (runStatus_) {
    case 2:
    case 3:
      return "Serious problems were encountered during minimization.";
    case 4:
      return "The solution has not converged within the iteration limit.";
    case 5:
      return "Time limit exceeded.";
    case 6:
      return "The solution was found non-admissible.";
    default:
      return {};
  }
}

Go Run::afterProblem() {
  // a repetition whose input failed (its data ended, say) ends the repetitions
  const bool repeatsEnd = inputFailed_;
  if (inputFailed_) skipFailedProblem();
  if (st_.regr.w(1) != 0) {
    const int ng = st_.dim.slot(slot::NG);
    for (int g = 1; g <= ng; ++g) {
      st_.group.w(1) = g;
      if (regres(st_, estimate_) != 0) {
        failed_ = true;
        break;
      }
    }
  } else {
    runStatus_ = 8;
  }

  if (!repeatsEnd && st_.mlmiss.pass() == 2 && st_.rep.w(2) < st_.rep.w(1)) {
    // a further repetition of a missing-data problem starts from the command file
    msfInput_ = 0;
    st_.mlmiss.pass() = 0;
    const int64_t nprg = std::max(0, st_.dim.slot(slot::NPRG));
    if (!st_.work.allocate(requested_) || !st_.labels.allocate(kLabelEntries)) {
      memoryFailure();
      return Go::EndOfRun;
    }
    st_.ibmMemory.count = requested_;
    ivpar_.assign(static_cast<size_t>(5 * nprg), 0);
    if (int u = st_.units.unitOf(st_.wfile.name2); u != 0) st_.units.close(u);
    if (!st_.units.connected(st_.lunits.command)) {
      input_ = savedInput_;
      st_.units.open(st_.lunits.command, input_, engines::UnitTable::Form::Text,
                     engines::UnitTable::Status::Old);
    }
  }

  if (st_.mlmiss.pass() == 0) ++st_.rep.w(2);
  if (!repeatsEnd && st_.rep.w(2) <= st_.rep.w(1)) {
    if (st_.lunits.command > 0 && st_.units.connected(st_.lunits.command))
      st_.units.rewind(st_.lunits.command);
    scp(st_, "Repetition no." + engines::fwrite("(I4)", {int64_t{st_.rep.w(2)}})[0]);
    if (st_.mlmiss.pass() == 0) return Go::Problem;
  }
  const bool modelLess = estimate_ == 0 && msfInput_ == 0 && st_.outp.ime() < 10;
  if (!modelLess) st_.lineof.endOfInput = 1;
  return Go::NextProblem;
}

Go Run::nextProblem() {
  if (autoRan_ == 1) msfInput_ = 0;
  if (st_.lineof.endOfInput == 0) {
    // the repetition count starts again for each problem
    st_.rep.w(1) = 1;
    st_.rep.w(2) = 1;
    return Go::Problem;
  }
  scp(st_, "");
  return Go::EndOfRun;
}

Go Run::endOfInput() {
  st_.lineof.endOfInput = 1;
  if (lineCounter_ != 0 && st_.mlmiss.pass() != 1) {
    er(st_, 2, 0, "A line 'Observed Variables' or a DA line");
    er(st_, 2, 3, "must follow immediately after title lines");
    failed_ = true;
  }
  return Go::NextProblem;
}

// After a problem stopped while its lines were read, its remaining lines up to the one that
// ends it (OU, End of Problem) are passed over, so that they are not read as a new problem.
void Run::skipFailedProblem() {
  inputFailed_ = false;
  if (st_.lineof.problemEnd != 0 || msfInput_ != 0) return;
  const int cmd = st_.lunits.command;
  if (!st_.units.connected(cmd)) return;
  std::string raw;
  while (st_.units.readLine(cmd, raw)) {
    const std::string text = upper(rtrim(ltrim(raw)));
    if (!text.empty() && text[0] == '\x1a') break;
    if (text.rfind(talmore_ == 1 ? "END OF PROBLEM" : "OU", 0) == 0) break;
  }
  st_.lineof.problemEnd = 1;
}

Go Run::memoryFailure() {
  scp(st_, "Not enough memory to run KORVEL");
  if (st_.lunits.console <= 0) err_ << "Not enough memory to run KORVEL\n";
  failed_ = true;
  return Go::EndOfRun;
}

// The record of the ready file as the run (or its first pass) ends; it is put in place by
// leaveReadyFile once the run's outputs have replaced their earlier files.
void Run::writeReadyFile() {
  if (st_.msemfiles.window != 1) return;
  // a run that ended on an error never reports success
  if (failed_ && runStatus_ == 0) runStatus_ = 8;
  // a full-information or two-level fit stopped by its iteration limit
  if (st_.mlmiss.pass() == 2 && (st_.mlmiss.limitReached || twoLevelLimitReached()) &&
      runStatus_ == 0)
    runStatus_ = 4;
  readyPath_ = readyFileName(input_);
  readyLines_ = readyLines(st_, runStatus_, nonIdent_, modelMode_);
}

void Run::leaveReadyFile(bool outputsKept) {
  if (readyPath_.empty()) return;
  std::vector<std::string> lines = readyLines_;
  // outputs that could not be written: the run stopped
  if (!outputsKept) {
    const std::vector<std::string> stopped = unfinishedLines();
    if (!lines.empty()) lines.front() = stopped.front();
  }
  try {
    placeReady(readyPath_, lines);
  } catch (const engines::IoError& e) {
    err_ << e.what() << '\n';
  }
}

// The second pass of a missing-data or multi-level problem: the estimator refits the model
// in the MSF file, which is then read back as the input. False when the estimator failed.
bool Run::secondPass() {
  reopenReport(output_, engines::UnitTable::Position::Append);
  int rc;
  if (st_.korvelMsem.w(6) == 0) {
    const int saved = st_.rep.w(1);
    st_.rep.w(1) = 1;
    int status = 0;
    rc = ml_miss(st_, msfName_, selection_, status);
    st_.rep.w(1) = saved;
  } else {
    rc = multilevelsem(st_, msfName_, selection_);
  }
  if (rc != 0) {
    failed_ = true;
    st_.mlmiss.pass() = 0;
    writeReadyFile();
    return false;
  }
  st_.outp.w(10) = 1;
  msfInput_ = 1;
  input_ = msfName_;
  st_.mlmiss.pass() = 2;
  st_.conv.w(5) = 0;
  if (st_.units.connected(kCasesUnit)) st_.units.close(kCasesUnit);
  return true;
}

bool Run::reopenReport(const std::string& name, engines::UnitTable::Position pos) {
  const int rep = st_.lunits.report;
  if (rep == 6) return false;  // the report is the standard output
  if (st_.units.connected(rep)) st_.units.close(rep);
  st_.units.open(rep, name, engines::UnitTable::Form::Text, engines::UnitTable::Status::Unknown,
                 pos);
  return true;
}

std::string Run::timeText() const {
  const double used = static_cast<double>(cpuSeconds() - st_.xtime.start);
  return engines::fwrite("(A,1X,F8.3,1X,A)",
                         {std::string("Time used:"), used, std::string("Seconds")})[0];
}

// Closes the run's files; the scratch files go.
void Run::closing(bool timeLine) {
  auto& u = st_.units;
  const std::string text = timeText();
  if (timeLine) scp(st_, text);
  if (st_.reportIsInput) {
    // the report named an input of the run: the file is given back as it was
    u.discardStaged();
  } else if (u.connected(st_.lunits.report)) {
    if (timeLine)
      for (const auto& rec : engines::fwrite("(/,27X,A)", {text}))
        u.writeLine(st_.lunits.report, rec);
    if (st_.lunits.report != 6) u.close(st_.lunits.report);
  }
  if (u.connected(3)) u.close(3);
  // The pattern and EM scratch files go with every run, also after a stop. Those not connected
  // are looked for only outside a scratch folder of the run's own, which goes whole.
  const bool ownFolder = !st_.scratch.empty();
  for (int k : {89, 90, 91, 92, 93, 94, 95, 96, 97, 101, 102, 103, 104, 105, 106}) {
    if (u.connected(k)) u.close(k, true);
    std::error_code ec;
    if (!ownFolder) fs::remove(scratchFile(st_, "for" + std::to_string(k) + ".tmp"), ec);
  }
  for (int k = 10; k <= st_.lunmax.highest; ++k)
    if (u.connected(k)) u.close(k);
  if (u.connected(kCasesUnit)) {
    u.close(kCasesUnit, true);
  } else if (!ownFolder) {
    const std::string cases = engines::findExisting(scratchFile(st_, "for87.tmp"));
    std::error_code ec;
    if (fs::is_regular_file(cases, ec)) fs::remove(cases, ec);
  }
  // the two-level result files (units 114 to 116) go too, also when the run stopped before
  // they were copied into the report
  auto closeRange = [&](int a, int b) {
    for (int k = a; k <= b; ++k)
      if (u.connected(k)) u.close(k, k >= kFor114Unit && k <= kFor114Unit + 2);
  };
  if (u.connected(kConstraintUnit)) u.close(kConstraintUnit, true);
  closeRange(89, 97);
  closeRange(101, 106);
  closeRange(112, 116);
  // the early scan's copy is scratch too, even when the unit was given up earlier
  if (!ownFolder) {
    std::error_code ec;
    fs::remove(scratchFile(st_, "for114.tmp"), ec);
  }
  for (int k : {st_.lunits.command, kEarlyScanUnit, kMsfUnit, kDsfUnit, 79, 80})
    if (u.connected(k)) u.close(k);
  if (u.connected(kRegressionUnit)) u.close(kRegressionUnit, true);  // "KORVEL.TMP"
  st_.work.release();
  st_.labels.release();
  selection_.clear();
  ivpar_.clear();
}

}  // namespace

int korvel87(const std::vector<std::string>& args) {
  return korvel87(args, std::cin, std::cout, std::cerr);
}

int korvel87(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  State st;
  st.units.setConsole(&in, &out);
  Run run(st, args, err);
  // the report, the system files and the other outputs of the run replace their earlier files
  // together, or none does
  st.units.holdStagedOutputs();
  int status = run.execute();
  try {
    // a report still connected is complete: the file it replaced goes
    if (st.units.connected(st.lunits.report)) st.units.close(st.lunits.report);
  } catch (const engines::IoError& e) {
    err << e.what() << '\n';
  }
  const bool kept = st.units.settleHeld();
  if (!kept) {
    err << "A file of the run could not be written: every output keeps its earlier file.\n";
    if (status == 0) status = 1;
  }
  // the ready file last, once the outputs are in place
  run.leaveReadyFile(kept);
  out.flush();
  return status;
}

}  // namespace korvel
