/*
 * Runs the input step in two passes over the shared State. The first settles the file names, opens
 * the report, turns a GVD line into scratch statements and data, has the statements parsed, and
 * reads the data once to check it, count the complete records and find the ranges. The second
 * hands the data to one of three builders and prints the summary. RecordReader serves both: if the
 * values fit the capacity they stay in st.records and are replayed, otherwise the file is read
 * again. Unit 2 is the statements, 3 the report, 7 the scratch statements and 8 the data.
 */
#include "data/input.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "data/cat2.h"
#include "data/gen3.h"
#include "data/gvd_reader.h"
#include "data/mvar2.h"
#include "driver/messages.h"
#include "language/parser.h"
#include "language/stack.h"
#include "shared/filenames.h"
#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "shared/run_files.h"

namespace nivostat {

namespace {

using engines::UnitTable;

// A console answer: ten unusable (blank) answers or the end of input end the run.
std::string ask(State& st, const std::string& prompt) {
  for (int tries = 0; tries < 10; ++tries) {
    st.units.writeLine(6, "  " + prompt);
    st.units.flush(6);
    std::string line;
    // End of input stops the asking at once, without using up the ten tries.
    if (!st.units.readLine(5, line)) break;
    // The same test as blank5: a name that starts after column five counts as no answer.
    if (trim(line).size() >= 1 && line.find_first_not_of(' ') < 5) return line;
  }
  out(st, " NO PROPER RESPONSE: THE RUN IS STOPPED");
  erstop(st);
}

// An empty string counts as blank, and text that starts at column six or later does too.
bool blank5(const std::string& s) { return s.substr(0, std::min<size_t>(5, s.size())).find_first_not_of(' ') == std::string::npos; }

// A keyword as a word followed by "=" at `key` of the upper-cased line.
bool keywordAt(const std::string& up, size_t key, const char* what) {
  // Blanks may stand before the "=", but a letter, digit or underscore directly before the word
  // rules it out: "MODEL =" matches, "MYMODEL=" and "DUMMY1=" do not.
  const size_t eq = up.find_first_not_of(' ', key + std::strlen(what));
  if (eq == std::string::npos || up[eq] != '=') return false;
  return key == 0 || !(std::isalnum(static_cast<unsigned char>(up[key - 1])) || up[key - 1] == '_');
}

// First statements scan: the id flag, DUMMY=, PREFIX= and whether a MODEL= paragraph names a
// curve model.
void firstScan(State& st, DummyRequest& dummy, bool& curveModel) {
  std::string line;
  while (st.units.readLine(2, line)) {
    const size_t f = line.find_first_not_of(' ');
    if (f == std::string::npos) continue;
    const std::string adj = trim(line.substr(f));
    if (adj.compare(0, 2, "/*") == 0) break;
    if (adj[0] == '!') continue;
    const std::string up = upper(adj);
    for (const char* w : {"ID3", "ID1", "RANDOM3", "RANDOM1", "SUBPOP"}) {
      const size_t p = up.find(w);
      // Adds the position counted from 1, so that a keyword at the start of the line also makes
      // the flag nonzero; readgvdfile tests it against zero.
      if (p != std::string::npos) st.idFlag += static_cast<int>(p + 1);
    }
    // the keyword counts only as a word followed by "=" (so that FIXED = dummy1 ... is no
    // second DUMMY= entry)
    auto between = [&](size_t key, const char* what, std::string& value) {
      if (!keywordAt(up, key, what)) return false;
      const size_t eq = up.find('=', key);
      const size_t semi = up.find(';', eq + 1);
      // Without a semicolon DUMMY= stops the run, while PREFIX= counts as given with an empty
      // value.
      if (semi == std::string::npos) {
        if (std::string(what) == "DUMMY") {
          out(st, "    Missing ; in DUMMY= paragraph");
          out(st, " " + adj);
          erstop(st);
        }
        value.clear();
        return true;
      }
      // Positions are found in the upper-cased text but the value is cut from the original, which
      // keeps its letter case.
      std::string text = adj.substr(eq + 1, semi - eq - 1);
      std::string v;
      // The reader is given this one text and then told there is no more, so an empty value cannot
      // draw in the next statement line.
      engines::ListReader reader([&, done = false](std::string& l) mutable {
        if (done) return false;
        l = text;
        done = true;
        return true;
      });
      try {
        reader.readText(v);
      } catch (const engines::IoError&) {
        v.clear();
      }
      value = field(v, 8);
      return true;
    };
    for (size_t m = up.find("MODEL"); m != std::string::npos && !curveModel; m = up.find("MODEL", m + 1))
      curveModel = keywordAt(up, m, "MODEL");
    if (const size_t d = up.find("DUMMY"); d != std::string::npos) {
      std::string v;
      if (between(d, "DUMMY", v)) {
        dummy.active = 1;
        dummy.name = v;
      }
    }
    // PREFIX= is looked at once a DUMMY= was found, on the same line or an earlier one.
    if (dummy.active == 1)
      if (const size_t p = up.find("PREFIX"); p != std::string::npos) {
        std::string v;
        if (between(p, "PREFIX", v)) {
          dummy.prefixFlag = 1;
          dummy.prefix = v;
        }
      }
  }
}

// The GVD line: "SY" and ".GVD"; returns the file name or "".
std::string gvdName(const std::string& line) {
  // The name runs from the first "=" to the end of the last ".GVD": " SY='demo.gvd';" gives
  // demo.gvd. The closing quote lies beyond that end, so the opening one alone has to be removed.
  const std::string up = upper(line);
  if (up.find("SY") == std::string::npos) return "";
  const size_t p = up.rfind(".GVD");
  if (p == std::string::npos) return "";
  const size_t eq = line.find('=');
  if (eq == std::string::npos || eq > p) return "";
  std::string name = line.substr(eq + 1, p + 4 - eq - 1);
  const size_t f = name.find_first_not_of(' ');
  name = f == std::string::npos ? "" : name.substr(f);
  if (!name.empty() && name[0] == '\'') name.erase(0, 1);
  return name;
}

std::string statementsFolder(const State& st) { return st.folder; }

// The files the statements name for reading (INFILE=, CONTRAST= and a GVD line), both as written
// and relative to the statements' folder; read before anything is opened for writing.
std::vector<std::pair<std::string, std::string>> namedInputs(const std::string& statements, const std::string& folder) {
  // Works on the raw text, because it is needed before the parser has run. A statements file that
  // cannot be opened gives an empty list.
  std::vector<std::pair<std::string, std::string>> found;
  std::ifstream in(statements, std::ios::binary);
  auto add = [&](const std::string& name, const std::string& use) {
    if (name.empty()) return;
    found.emplace_back(name, use);
    // A relative name is listed twice, as it may be found from the current folder or from the
    // statements' folder.
    if (name[0] != '/' && !folder.empty()) found.emplace_back(folder + name, use);
  };
  for (std::string line; std::getline(in, line);) {
    const std::string up = upper(line);
    for (const auto& [key, use] : {std::pair<std::string, std::string>{"INFILE", "data file"}, {"CONTRAST", "contrast file"}})
      for (size_t at = up.find(key); at != std::string::npos; at = up.find(key, at + 1)) {
        size_t eq = at + key.size();
        while (eq < up.size() && up[eq] == ' ') ++eq;
        // The word without a following "=" is not a file statement; the search goes on behind it.
        if (eq >= up.size() || up[eq] != '=') continue;
        // Without a semicolon on this line the rest of the line is taken as the name.
        const size_t semi = line.find(';', eq + 1);
        std::string name;
        for (char c : line.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1))
          if (c != ' ' && c != '\'' && c != '\r' && c != '\t') name += c;
        add(name, use);
      }
    add(gvdName(line), "GVD data file");
  }
  return found;
}

// The result files the options ask for, named from the report's name (or fixed names in the
// current folder for a curve model), with their uses.
std::vector<std::pair<std::string, std::string>> derivedOutputs(const State& st, bool curveModel) {
  std::vector<std::pair<std::string, std::string>> v;
  const int output = st.opti.output;
  // A curve model returns here, so the names built from pathnam further down do not apply to it.
  if (curveModel) {
    v.emplace_back("theta.par", "parameter file");
    v.emplace_back("thetai.map", "estimates file");
    v.emplace_back("thetai.est", "estimates file");
    if (output == 3) v.emplace_back("NLINFIL.OBS", "observations file");
    return v;
  }
  // Drops the last character of pathnam: "run1." gives run1.RES but run1_fixed.acm. The empty case
  // is kept apart because size() - 1 would wrap around.
  const std::string base = st.pathnam.empty() ? "" : st.pathnam.substr(0, st.pathnam.size() - 1);
  if (output == 1 || output == 3) v.emplace_back(st.pathnam + "RES", "residual file");
  if (output == 2 || output == 3) {
    v.emplace_back(st.pathnam + "BA3", "level-3 Bayes estimates file");
    v.emplace_back(st.pathnam + "BA2", "level-2 Bayes estimates file");
  }
  if (output == 4) v.emplace_back(st.pathnam + "FRQ", "frequency table file");
  if (output == 5) v.emplace_back("tempfile.obs", "raw data file");
  if (st.summary.acm == 1) {
    v.emplace_back(base + "_fixed.acm", "fixed-part covariance file");
    v.emplace_back(base + "_random.acm", "random-part covariance file");
  }
  if (st.summary.covbw == 1) {
    v.emplace_back(base + "_between.cov", "between covariance file");
    v.emplace_back(base + "_within.cov", "within covariance file");
  }
  return v;
}

// No result file may be one of the run's inputs or the report: refused before any is opened, and
// in the first problem the earlier report is given back untouched.
void checkDerivedOutputs(State& st, bool curveModel) {
  // The inputs are registered first, then each result name is tried against them; a nonempty
  // answer is the message of the clash.
  engines::RunFiles files;
  if (st.summary.continuation == 0) {
    files.input(st.statementsName, "statements file");
    for (const auto& [name, use] : namedInputs(st.statementsName, st.folder)) files.input(name, use);
  }
  // With a GVD file the data name is the scratch file's, so it is left out here; the GVD file
  // itself comes in through namedInputs.
  if (st.gvdfile == 0 && !trim(st.dataName).empty()) files.input(trim(st.dataName), "data file");
  files.input(st.outputName, "output file");
  for (const auto& [name, use] : derivedOutputs(st, curveModel))
    if (const std::string clash = files.output(name, use); !clash.empty()) {
      // The staged report is dropped before the throw, so that it cannot take the place of the
      // earlier one.
      st.units.discardStaged();
      throw engines::IoError(clash);
    }
}

// x in three significant digits, the exponent without "+" and leading zeros (1e308)
std::string shortReal(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", x);
  std::string r = buf;
  // 123456 prints as 1.23e+05 and becomes 1.23e5. The size test keeps one digit of the exponent,
  // and negative exponents stay as they are.
  if (const size_t e = r.find("e+"); e != std::string::npos) {
    r.erase(e + 1, 1);
    while (r.size() > e + 2 && r[e + 1] == '0') r.erase(e + 1, 1);
  }
  return r;
}

// The order matters: the input files are checked before the report is opened, the GVD line is
// replaced before the parser runs, and the result names are checked after it, when the options are
// known.
void pass1(State& st) {
  // names
  if (blank5(st.statementsName) && st.windowMode == 0) st.statementsName = ask(st, "Name of model statements file ?  ");
  if (blank5(st.outputName) && st.windowMode == 0) st.outputName = ask(st, "Name of program output file   ?  ");
  // Reached with a blank name in window mode, where nobody is asked; ask itself does not return a
  // blank one.
  if (blank5(st.statementsName)) st.statementsName = "nivost.inp";
  if (blank5(st.outputName)) st.outputName = "nivost.out";
  st.statementsName = trim(st.statementsName);
  st.outputName = trim(st.outputName);
  // A continued problem keeps the folder of the first one, against which relative names are
  // resolved.
  if (st.summary.continuation == 0) st.folder = engines::directoryPart(st.statementsName);

  if (st.summary.continuation == 0) {
    // the statements are read only from a regular file (a pipe without a writer would block, a
    // device would never end); refused before anything is opened
    if (const std::string why = engines::notRegularFile(st.statementsName); !why.empty())
      throw engines::IoError(why);
    // no output may be one of the run's inputs: refused before anything is opened for writing
    engines::RunFiles files;
    files.input(st.statementsName, "statements file");
    for (const auto& [name, use] : namedInputs(st.statementsName, st.folder)) files.input(name, use);
    if (const std::string clash = files.output(st.outputName, "output file"); !clash.empty())
      throw engines::IoError(clash);
  }

  // the report: the earlier file stays until the new one is complete
  if (!st.units.connected(3)) {
    // A continued problem adds to the end of the report instead of staging a new one.
    if (st.summary.continuation)
      st.units.open(3, st.outputName, UnitTable::Form::Text, UnitTable::Status::Unknown, UnitTable::Position::Append);
    else
      st.units.openStaged(3, st.outputName, UnitTable::Form::Text);
  }
  try {
    st.units.open(2, st.statementsName, UnitTable::Form::Text, UnitTable::Status::Old);
  } catch (const engines::IoError& e) {
    std::error_code ec;
    out(st, " " + std::string(46, '*'));
    // Tells a file that exists but could not be opened, with its reason, from one that is not
    // there.
    out(st, std::filesystem::exists(st.statementsName, ec) ? " " + std::string(e.what())
                                                          : " NO FILE EXISTS WITH NAME:" + trim(st.statementsName));
    out(st, " " + std::string(46, '*'));
    erstop(st);
  }

  out(st, "    ");
  if (st.summary.continuation == 0) {
    mlevelhead(st);
    out(st, "");
    out(st, " The following lines were read from file ");
    out(st, " " + trim(st.statementsName));
    out(st, "");
  }
  out(st, "    ");

  DummyRequest dummy;
  bool curveModel = false;
  // firstScan adds to this flag, so a count left from an earlier problem must be cleared first.
  st.idFlag = 0;
  firstScan(st, dummy, curveModel);

  // second scan: the GVD line among the first five significant lines
  st.units.rewind(2);
  st.gvdfile = 0;
  std::vector<std::string> buffered;
  std::string line;
  while (st.units.readLine(2, line)) {
    // A line that is all comment goes to the report but does not count towards the five lines.
    const size_t bang = line.find('!');
    if (bang != std::string::npos && line.find_first_not_of(' ') == bang) {
      out(st, " " + trim(line));
      continue;
    }
    if (trim(line).empty()) continue;
    const std::string kept = bang == std::string::npos ? line : line.substr(0, bang);
    buffered.push_back(kept);
    const std::string name = gvdName(kept);
    if (!name.empty()) {
      st.gvdfile = 1;
      const std::string tempStatements = st.scratchDir() + kTempStatements;
      // Unit 7 must be open before readgvdfile, which adds its statements to it.
      st.units.open(7, tempStatements, UnitTable::Form::Text, UnitTable::Status::Replace);
      // Copies the lines before the GVD line and leaves out the line itself: the INFILE and INPUT
      // statements of readgvdfile take its place.
      for (size_t i = 0; i + 1 < buffered.size(); ++i) {
        st.units.writeLine(7, trim(buffered[i]));
        out(st, " " + trim(buffered[i]));
      }
      out(st, " " + trim(kept));
      std::string gvdPath;
      try {
        gvdPath = engines::resolveName(name, statementsFolder(st));
      } catch (const engines::IoError& e) {
        out(st, "");
        out(st, "");
        out(st, "*** The file: " + trim(name) + " does not exist ***");
        erstop(st);
      }
      if (const std::string why = engines::notRegularFile(gvdPath); !why.empty()) {
        out(st, "");
        out(st, "");
        out(st, "*** " + why + " ***");
        erstop(st);
      }
      readgvdfile(st, gvdPath, st.scratchDir() + kTempData, dummy, st.idFlag, curveModel);
      break;
    }
    // Comes after the name test, so a GVD line in fifth place is still found.
    if (buffered.size() == 5) break;
  }

  if (st.gvdfile == 1) {
    // the rest of the statements into the scratch copy
    bool echo = true, afterEnd = false;
    // Carries on directly behind the GVD line: unit 2 must not be rewound between the scan and
    // this loop.
    while (st.units.readLine(2, line)) {
      if (line.compare(0, 2, "/*") == 0) {
        echo = false;
        afterEnd = true;
      }
      const size_t bang = line.find('!');
      std::string text = line;
      if (bang != std::string::npos) {
        if (line.find_first_not_of(' ') == bang) {
          if (!afterEnd) continue;
        } else if (!afterEnd) {
          text = line.substr(0, bang);
        }
      }
      st.units.writeLine(7, trim(text));
      if (echo) out(st, " " + trim(text));
    }
    st.units.close(7);
    st.units.close(2);
    // Unit 2 now stands for the scratch copy, so setup reads the same unit with or without a GVD
    // file.
    st.units.open(2, st.scratchDir() + kTempStatements, UnitTable::Form::Text, UnitTable::Status::Unknown);
  } else {
    st.units.rewind(2);
  }

  // The lines below take their numbers from iws and rws and the data file's name from st.dataName,
  // so they must stay behind this call.
  setup(st);
  st.responses = st.iws[8];
  st.missing = st.rws[1];
  st.missingDep = st.rws[2];
  if (st.gvdfile == 0 && !trim(st.dataName).empty()) {
    try {
      st.dataName = engines::resolveName(st.dataName, statementsFolder(st));
    } catch (const engines::IoError&) {
      // a drive part: the open below fails with the message
    }
  }

  checkDerivedOutputs(st, curveModel);

  const size_t selected = static_cast<size_t>(st.iws[25]);
  // The starting values lie outside the expected range in the wrong direction, so that the first
  // value replaces both.
  st.minVals.assign(selected, 1.0E+20);
  st.maxVals.assign(selected, -1.0E+20);

  if (st.gvdfile == 0) {
    if (const std::string why = engines::notRegularFile(trim(st.dataName)); !why.empty()) {
      out(st, " " + std::string(47, '*'));
      out(st, "  " + why);
      out(st, " " + std::string(47, '*'));
      erstop(st);
    }
  }
  if (st.gvdfile == 0) {
    // the statements cannot be read as their own data
    const auto data = engines::fileIdentity(trim(st.dataName));
    // Compares the files themselves, not their names, so another path to the same file is caught.
    // The first test keeps two files without an identity from counting as equal.
    if (data && data == engines::fileIdentity(st.statementsName)) {
      out(st, " " + std::string(47, '*'));
      out(st, "  " + st.statementsName + " is the statements file of this run and cannot also be the data file");
      out(st, " " + std::string(47, '*'));
      erstop(st);
    }
  }
  if (!openData(st)) {
    const std::string why = noDataFile(st);
    out(st, " " + std::string(47, '*'));
    out(st, why.empty() ? "  NO FILE EXISTS WITH NAME " + trim(st.dataName) : "  " + why);
    out(st, " " + std::string(47, '*'));
    erstop(st);
  }
  const size_t nvals = static_cast<size_t>(st.iws[27]);
  std::vector<double> rec;
  // Cleared before the reader is made: values still held from an earlier problem would otherwise
  // be replayed in place of the file.
  st.records = {};
  RecordReader reader(st, 8);
  st.ncases = 0;
  auto& held = st.records;
  bool holding = true;
  // room for the file's values (a text value with its separator takes two bytes or more, a
  // binary one eight): reserved, not touched, so the held records are not moved as they come
  {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(
        st.gvdfile == 1 ? st.scratchDir() + kTempData : trim(st.dataName), error);
    if (!error) {
      // A text file of 1000 bytes reserves 500 values plus one record, the latter for a last value
      // without a separator; the capacity is the upper limit.
      const long long values = static_cast<long long>(bytes / (st.gvdfile == 1 ? 8 : 2)) + static_cast<long long>(nvals);
      held.values.reserve(static_cast<size_t>(std::min(values, st.capacity)));
    }
  }
  auto invalid = [&st]() {
    box(st, 2, 40,
        {" " + std::string("     INVALID NUMERIC INPUT IN LINE "),
         " " + std::to_string(st.ncases + 1) + " OF YOUR RAW DATA"});
    erstop(st);
  };
  // the data-file columns of the ID paragraphs given
  std::vector<std::pair<int, int>> ids;
  for (int level = 1; level <= 3; ++level) {
    if (st.iws[static_cast<size_t>(level)] != 1) continue;
    // Two steps: iws[8 + level] is the place in iws where the column number stands. A column
    // outside the record is skipped, so the check below cannot read past rec.
    const int col = st.iws[static_cast<size_t>(st.iws[static_cast<size_t>(8 + level)])];
    if (col > 0 && static_cast<size_t>(col) <= nvals) ids.emplace_back(level, col);
  }
  // the weight columns: the largest weight of a level, where it stands, and the sum of the others
  struct Dominant {
    // The weight's column in the record, counted from 1; 0 means that this level has no weight to
    // watch.
    size_t col = 0;
    long long n = 0;
    // For weights 2, 5, 5, 1 these end as most 5, others 8 and least 1: a tie with the largest
    // goes to the others.
    double most = 0.0, others = 0.0, least = 0.0;
    // The largest weight as the file writes it, and its place, kept for the message.
    std::string as, where;
  };
  std::array<Dominant, 3> dominant{};
  for (size_t l = 0; l < 3; ++l) {
    if (st.weights.count[l] != 1) continue;
    // the weight's index counts the selected columns of the record
    int k = 0;
    const int index = st.iws[static_cast<size_t>(st.weights.iwsPos[l])];
    // With columns 1, 3 and 4 selected, index 2 means the second selected one and gives column 3.
    for (size_t v = 0; v < nvals && dominant[l].col == 0; ++v)
      if (st.iws[51 + v] == 1 && ++k == index) dominant[l].col = v + 1;
  }
  for (;;) {
    try {
      if (!reader.next(rec, nvals)) break;
    } catch (const engines::EndOfInput& end) {
      // The loop ends as at a normal end, but the message is kept: the replay in the second pass
      // throws it once the whole records are used up.
      held.shortEnd = end.what();
      break;
    } catch (const engines::IoError&) {
      invalid();
    }
    // a unit number that is not a finite number would make every record a unit of its own
    for (const auto& [level, col] : ids) {
      const double x = rec[static_cast<size_t>(col - 1)];
      if (std::isfinite(x)) continue;
      std::string as = reader.written(static_cast<size_t>(col - 1));
      // There is no text for a binary record or one that spans lines, so the value is named by its
      // kind.
      if (as.empty()) as = std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf";
      const std::string where = reader.binary() ? "case " + std::to_string(reader.records()) + " of the GVD file"
                                                : "line " + std::to_string(reader.recordLine());
      const std::string why = "the ID" + std::to_string(level) + " value " + as + " in " + where + " is not a number";
      box(st, 2, 56, {"      " + why});
      erstop(st);
    }
    bool complete = true;
    size_t k = 0;
    for (size_t v = 0; v < nvals && complete; ++v) {
      if (st.iws[51 + v] != 1) continue;
      // One missing value in a selected column takes the whole record out of the case count and
      // the weights; its values are still held for the second pass.
      if (rec[v] == st.missing) {
        complete = false;
        break;
      }
      // an infinite or undefined value (one beyond the range of a real, "INF", "NAN") cannot be fitted
      if (!std::isfinite(rec[v])) invalid();
      st.minVals[k] = std::min(st.minVals[k], rec[v]);
      st.maxVals[k] = std::max(st.maxVals[k], rec[v]);
      ++k;
    }
    if (complete) ++st.ncases;
    for (auto& d : dominant) {
      if (!complete || d.col == 0) continue;
      const double x = rec[d.col - 1];
      d.least = d.n == 0 ? x : std::min(d.least, x);
      ++d.n;
      // The count is tested first, so the first weight becomes the largest even if it is zero or
      // negative.
      if (d.n > 1 && x <= d.most) {
        d.others += x;
        continue;
      }
      // The former largest joins the others before it is replaced; at the first record there is
      // none to add.
      if (d.n > 1) d.others += d.most;
      d.most = x;
      d.as = reader.written(d.col - 1);
      d.where = reader.binary() ? "case " + std::to_string(reader.records()) + " of the GVD file"
                                : "line " + std::to_string(reader.recordLine()) + " of " + trim(st.dataName);
    }
    if (holding && static_cast<long long>(held.values.size() + nvals) <= st.capacity) {
      held.values.insert(held.values.end(), rec.begin(), rec.end());
    } else if (holding) {
      holding = false;
      // Swapping with an empty vector gives the memory back, which clear would not do. From here
      // on nothing is held, and the second pass reads the file.
      std::vector<double>().swap(held.values);
    }
  }
  // This flag decides whether the next RecordReader on unit 8 replays the values or reads the
  // file.
  held.held = holding;
  st.units.close(8);
  // a weight beside which the others vanish in the arithmetic leaves one record with all the weight
  for (size_t l = 0; l < 3; ++l) {
    const Dominant& d = dominant[l];
    // Stops when the largest weight times epsilon exceeds the sum of the others. With 1e20 against
    // three weights of 1, 1e20 * 2.2e-16 is about 22000, far above 3, and the message gives the
    // ratio to their mean, 1e20. A single record or a negative weight is not judged here.
    if (d.n < 2 || d.least < 0.0 || !(d.others > 0.0) ||
        !(d.most * std::numeric_limits<double>::epsilon() > d.others))
      continue;
    const std::string by = "the others by " + shortReal(d.most / (d.others / static_cast<double>(d.n - 1)));
    const std::string name = trim(st.cws[static_cast<size_t>(st.weights.cwsPos[l])]);
    box(st, 2, 56,
        {"   the level-" + std::to_string(l + 1) + " weights are not usable: " + name + " = " +
         (d.as.empty() ? shortReal(d.most) : d.as) + " in " + d.where + " outweighs " + by});
    erstop(st);
  }
  if (st.ncases == 0) {
    out(st, "");
    out(st, "");
    out(st, "  " + std::string(58, '*'));
    out(st, "  NO RECORDS FOUND IN RAW DATA FILE: ");
    out(st, "  " + field(st.dataName, 60));
    out(st, "  THIS MAY BE AS A RESULT OF OPERATION ON MISSING " + std::string("VALUES"));
    out(st, "  " + std::string(58, '*'));
    erstop(st);
  }
}

// v as "%8d" writes it: right-justified in eight characters, wider when it needs more
void appendInt8(std::string& l, int v) {
  char buf[16];
  char* const e = buf + sizeof buf;
  char* p = e;
  const bool neg = v < 0;
  // Widened before the sign is turned, because the smallest int has no positive counterpart in an
  // int.
  unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(v)) : static_cast<unsigned long long>(v);
  // The digits are written backwards from the end of the buffer; the loop runs at least once, so 0
  // gives one digit.
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (neg) *--p = '-';
  const size_t len = static_cast<size_t>(e - p);
  if (len < 8) l.append(8 - len, ' ');
  l.append(p, len);
}

std::string row(const char* label, const std::vector<int>& values) {
  std::string l = label;
  for (int v : values) appendInt8(l, v);
  return l;
}

// Rows of eight: unit numbers and their sizes, each block followed by an empty line.
void unitRows(State& st, const char* label, const char* sizeLabel, const std::vector<int>& sizes,
              const char* sizeLabel2 = nullptr, const std::vector<int>* sizes2 = nullptr) {
  const size_t n = sizes.size();
  // Twenty units give blocks of 8, 8 and 4. A second list of sizes must be as long as the first,
  // as it is read with the same index.
  for (size_t b = 0; b < n; b += 8) {
    std::vector<int> ids, s1, s2;
    for (size_t k = b; k < std::min(n, b + 8); ++k) {
      ids.push_back(static_cast<int>(k + 1));
      s1.push_back(sizes[k]);
      if (sizes2) s2.push_back((*sizes2)[k]);
    }
    out(st, row(label, ids));
    out(st, row(sizeLabel, s1));
    if (sizes2) out(st, row(sizeLabel2, s2));
    out(st, "");
  }
}

std::string count8(int n) {
  std::string l;
  appendInt8(l, n);
  return l;
}

void pass2(State& st) {
  // Set before the builder runs, as the summary below tests whether the model is then kShifted or
  // kCurve.
  st.model = kGeneral;
  st.iselect.clear();
  st.labels.clear();
  if (st.iws[32] > 0)
    input_cat2(st);
  else if (st.responses > 1)
    input_mvar2(st);
  else
    input_gen3(st);
  // The builder is done with the held values, so their memory is given back before the run goes
  // on.
  st.records = {};
  st.minVals.clear();
  st.maxVals.clear();

  out(st, "");
  out(st, "                           +--------------+ ");
  out(st, "                           | DATA SUMMARY | ");
  out(st, "                           +--------------+ ");
  out(st, "");
  const int u = st.n3;
  auto slice = [](const std::vector<int>& v, size_t from, size_t n) {
    return std::vector<int>(v.begin() + static_cast<std::ptrdiff_t>(from),
                            v.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  if (st.model == kShifted || st.model == kCurve) {
    // In these models the units counted in n3 are shown as level 2 and those in nlev2Units as
    // level 1.
    out(st, " NUMBER OF LEVEL 2 UNITS : " + count8(u));
    out(st, " NUMBER OF LEVEL 1 UNITS : " + count8(st.nlev2Units));
    out(st, "");
    if (st.summary.summary == 1) unitRows(st, " N2  :", " N1  :", slice(st.nlev2, 1, static_cast<size_t>(u)));
  } else if (u == 1) {
    out(st, " NUMBER OF LEVEL 2 UNITS : " + count8(st.nlev2Units));
    out(st, " NUMBER OF LEVEL 1 UNITS : " + count8(st.ncases));
    out(st, "");
    if (st.summary.summary == 1)
      unitRows(st, " N2  :", " N1  :", slice(st.nlev1, 1, static_cast<size_t>(st.nlev2Units)));
  } else {
    out(st, " NUMBER OF LEVEL 3 UNITS : " + count8(u));
    out(st, " NUMBER OF LEVEL 2 UNITS : " + count8(st.nlev2Units));
    out(st, " NUMBER OF LEVEL 1 UNITS : " + count8(st.ncases));
    out(st, "");
    if (st.summary.summary == 1) {
      const auto n2 = slice(st.nlev2, 1, static_cast<size_t>(u));
      // nlev2 holds two lists one after the other, starting at index 1: for three units the
      // level-2 counts are at 1 to 3 and the level-1 counts at 4 to 6.
      const auto n1 = slice(st.nlev2, static_cast<size_t>(u) + 1, static_cast<size_t>(u));
      unitRows(st, " ID3 :", " N2  :", n2, " N1  :", &n1);
    }
  }
  out(st, "      ");
  out(st, " " + std::string(71, '='));
}

}  // namespace

RecordReader::RecordReader(State& st, int unit) : st_(st), unit_(unit) {
  // Replay is limited to the data unit and to a first pass in which all values fitted; otherwise
  // the unit itself is read.
  if (unit == 8 && st.records.held) held_ = &st.records.values;
}

// Delivers one record of n values from memory, a binary unit or a text unit, and returns false
// when none is left. Faulty text stops the run from in here instead of returning.
bool RecordReader::next(std::vector<double>& rec, size_t n) {
  if (held_) {
    if (at_ + n > held_->size()) {
      // the file's last record was cut short: the data step stops where a read would
      if (!st_.records.shortEnd.empty()) throw engines::EndOfInput(st_.records.shortEnd);
      return false;
    }
    if (rec.size() == n)
      std::copy_n(held_->data() + at_, n, rec.data());
    else
      rec.assign(held_->begin() + static_cast<std::ptrdiff_t>(at_), held_->begin() + static_cast<std::ptrdiff_t>(at_ + n));
    // The position moves by n, so a replay must ask for the same record length with which the
    // values were stored.
    at_ += n;
    ++records_;
    return true;
  }
  if (rec.size() == n)
    std::fill(rec.begin(), rec.end(), 0.0);
  else
    rec.assign(n, 0.0);
  if (st_.units.form(unit_) == UnitTable::Form::Binary) {
    auto& r = st_.units.reader(unit_);
    // The end is asked for between records, not within one: false means that the file ended on a
    // record boundary.
    if (r.atEnd()) return false;
    for (size_t i = 0; i < n; ++i) rec[i] = r.f64();
    ++records_;
    return true;
  }
  // one list-directed read: starts on a new line, may span lines
  std::string& first = line_;
  do {
    if (!st_.units.readLine(unit_, first)) return false;
    // Blank lines are skipped but counted, so that the messages give the line number an editor
    // shows.
    ++lineNumber_;
  } while (std::all_of(first.begin(), first.end(), engines::isDataBlank));
  recordLine_ = lineNumber_;
  ++records_;
  // the usual record: a line of plain numbers, as many as INPUT names
  values_.resize(first.size() / 2 + 1);
  // The quick way. A value and its separator take two characters or more, so half the line's
  // length plus one is room enough: "1 2 3" has five characters and three values.
  const double* const end =
      engines::plainRecord(first.data(), first.data() + first.size(), first.data() + first.size(), values_.data());
  const auto taken = end == nullptr ? size_t{0} : static_cast<size_t>(end - values_.data());
  // A line with fewer values, or one that is not plain numbers, goes on to the slower list read,
  // which may take in further lines.
  if (end != nullptr && taken == n) {
    std::copy_n(values_.data(), n, rec.data());
    return true;
  }
  if (end != nullptr && taken > n) surplusStop(taken, n);
  // Both checks come before the list read, so that the message can name the place of the fault in
  // the line.
  emptyFieldStop(first);
  fieldStop(first);
  // The first line was already read above, so the list reader is given that one first and draws
  // new lines afterwards.
  bool pending = true;
  size_t given = 0;  // values of the lines after the first
  engines::ListReader reader([&](std::string& line) {
    if (!pending) {
      if (!st_.units.readLine(unit_, line)) return false;
      ++lineNumber_;
      emptyFieldStop(line);
      fieldStop(line);
      given += engines::listValues(line);
      return true;
    }
    line = first;
    pending = false;
    return true;
  });
  // A record runs over lines only to the end of a line: values a read would pass over at the end
  // of the line it ran on to, or a file that ends inside a record, mean the values are not a
  // whole number of records (a line one value short shifts every record after it).
  const auto name = [this] { return trim(st_.dataName); };
  const auto record = [this] { return "record " + std::to_string(records_); };
  try {
    reader.readReals(rec.data(), n);
  } catch (const engines::EndOfInput&) {
    // Counts what the unfinished record did get, over all its lines; the record itself is already
    // in records_, hence the minus one for the whole ones.
    const size_t held = engines::listValues(first) + given;
    box(st_, 2, 56,
        {"      " + name() + " ends inside " + record() + ": the file holds " + std::to_string(records_ - 1) +
             (records_ == 2 ? " record and " : " records and ") + std::to_string(held) +
             (held == 1 ? " value" : " values") + "; INPUT names " + std::to_string(n)});
    erstop(st_);
  }
  if (lineNumber_ == recordLine_) {
    // a line holds one record
    if (reader.valuesLeftInLine() > 0) surplusStop(engines::listValues(first), n);
    return true;
  }
  // With three names, the lines "1 2" and "3" make one record, but "1 2" and "3 4" leave the 4
  // over and stop the run.
  if (const size_t left = reader.valuesLeftInLine(); left > 0) {
    box(st_, 2, 56,
        {"      line " + std::to_string(recordLine_) + " of " + name() + " holds " +
             std::to_string(engines::listValues(first)) + " values; INPUT names " + std::to_string(n) + ":",
         "      " + record() + " runs on into line " + std::to_string(lineNumber_) + " and ends there with " +
             std::to_string(left) + (left == 1 ? " value" : " values") + " of the line left over,",
         "      so the values are not a whole number of records"});
    erstop(st_);
  }
  return true;
}

// False during a replay, even if the held values came from a binary file.
bool RecordReader::binary() const { return !held_ && st_.units.form(unit_) == UnitTable::Form::Binary; }

// Finds value v, counted from 0, in the last line read: for "4, 7.50 9" and v = 1 it gives 7.50.
// The answer is empty for a replayed record or one that ran over several lines, because line_
// keeps just the first of them.
std::string RecordReader::written(size_t v) const {
  if (held_ || lineNumber_ != recordLine_) return "";
  size_t at = 0;
  for (size_t k = 0;; ++k) {
    at = line_.find_first_not_of(" ,\t\r", at);
    if (at == std::string::npos) return "";
    const size_t end = std::min(line_.find_first_of(" ,\t\r", at), line_.size());
    if (k == v) return line_.substr(at, end - at);
    at = end;
  }
}

void RecordReader::emptyFieldStop(const std::string& line) {
  const int column = engines::emptyFieldColumn(line);
  // Columns count from 1, so 0 means that no field is empty.
  if (column == 0) return;
  box(st_, 2, 56,
      {"      EMPTY FIELD IN LINE " + std::to_string(lineNumber_) + ", COLUMN " + std::to_string(column) +
           " OF YOUR RAW DATA",
       "      (GIVE EVERY VALUE, A MISSING ONE AS THE MISSING-VALUE CODE)"});
  erstop(st_);
}

void RecordReader::fieldStop(const std::string& line) {
  // Asks for the first field that is no list value; the list read then does not have to report it.
  const auto refused = engines::refusedField(line, engines::isListValue);
  if (!refused) return;
  box(st_, 2, 40,
      {"      " + refused->where(trim(st_.dataName), lineNumber_), "      INVALID NUMERIC INPUT IN LINE ",
       " " + std::to_string(records_) + " OF YOUR RAW DATA"});
  erstop(st_);
}

// Called for a record that lies on one line, so recordLine_ is the line with too many values.
void RecordReader::surplusStop(size_t values, size_t n) {
  box(st_, 2, 56,
      {"      line " + std::to_string(recordLine_) + " of " + trim(st_.dataName) + " holds " + std::to_string(values) +
           " values; INPUT names " + std::to_string(n) + ":",
       "      a line holds one record, so the values are not a whole number of records"});
  erstop(st_);
}

bool openData(State& st) {
  // Cleared first, so that noDataFile cannot give the reason of an earlier attempt.
  st.dataOpenFailure.clear();
  try {
    if (st.gvdfile == 1)
      st.units.open(8, st.scratchDir() + kTempData, UnitTable::Form::Binary, UnitTable::Status::Old);
    else
      st.units.open(8, trim(st.dataName), UnitTable::Form::Text, UnitTable::Status::Old);
  } catch (const engines::IoError& e) {
    st.dataOpenFailure = e.what();
    return false;
  }
  return true;
}

std::string noDataFile(State& st) {
  std::error_code ec;
  // An empty answer tells the caller to write its own message that no such file exists; otherwise
  // the reason kept by openData is given.
  if (st.gvdfile == 1 || !std::filesystem::exists(trim(st.dataName), ec)) return "";
  return st.dataOpenFailure;
}

void input(State& st, int pass) {
  // Pass 1 must come first: the second pass relies on the parsed statements, the case count and
  // the records it leaves in st. Values other than 1 run the second pass.
  if (pass == 1)
    pass1(st);
  else
    pass2(st);
}

}  // namespace nivostat
