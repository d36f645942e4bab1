/*
 * Turns the program arguments into a CommandLine record and carries part of it into the run's
 * state. readCommandLine takes the file names from the first two blank-padded words, then the size
 * and switches from the option words among the rest. applySwitches needs the filled record and
 * passes on only some switches; the driver takes noiter and nostart from the record itself.
 */
#include "driver/cmdline.h"

#include <span>

#include "shared/list_input.h"
#include "shared/scan.h"
#include "workarray/work_array.h"

namespace korvel {

namespace {

constexpr int kWordLength = 192;

std::string rtrim(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

struct Switch {
  const char* keyword;
  int length;
  bool CommandLine::*flag;
};

// the switch table, in the order the switches are read
constexpr Switch kSwitches[] = {
    {"DUMP    ", 4, &CommandLine::dump},     {"EMPTY   ", 5, &CommandLine::empty},
    {"NWIN    ", 4, &CommandLine::nwin},     {"NOITER  ", 6, &CommandLine::noiter},
    {"IP_TEST ", 7, &CommandLine::ipTest},   {"NOSTART ", 7, &CommandLine::nostart},
    {"NOSCALE ", 7, &CommandLine::noscale},  {"PLOTS   ", 5, &CommandLine::plots},
    {"NOCON   ", 5, &CommandLine::nocon},
};

// Reads "-SIZE=" from the option words; false when an option word holds it without an
// integer after the "=".
bool readSize(const std::vector<std::string>& options, int64_t& sizeK) {
  for (const auto& word : options) {
    const std::string w = rtrim(word);
    const size_t p = w.find("-SIZE=");
    if (p == std::string::npos) continue;
    const std::string rest = w.substr(p + 6);
    if (rest.empty()) return false;
    bool given = false;
    // The source hands over the text once and then reports its end, so a missing number cannot
    // draw in more input.
    engines::ListReader lr([&](std::string& out) {
      if (given) return false;
      given = true;
      out = rest;
      return true;
    });
    int64_t v = 0;
    try {
      if (lr.readInts(&v, 1) != 1) return false;
    } catch (const std::exception&) {
      return false;
    }
    sizeK = v;
    // The first option word holding "-SIZE=" decides; later ones are not looked at.
    return true;
  }
  return true;
}

}  // namespace

int64_t CommandLine::requestedDoubles() const {
  if (sizeK < 1) return 0;
  // Comparing with the quotient keeps the product below from overflowing; a sizeK of 8192 becomes
  // 8192 * 1024 = 8388608 doubles.
  if (sizeK > WorkArray::kMaxCount / 1024) return WorkArray::kMaxCount + 1;
  return sizeK * 1024;
}

CommandLine readCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<int> cut;
  cl.count = engines::fgetcmd(std::span<const std::string>(args), cl.words, kWordLength, &cut);
  // Exactly six words remain, so the fixed indexes below are valid even without arguments.
  cl.words.resize(6, std::string(kWordLength, ' '));
  for (int s : cut)
    if (s == 1 || s == 2) cl.nameTooLong = true;
  cl.input = rtrim(cl.words[0]);
  cl.output = rtrim(cl.words[1]);

  // option words: slots 3 to 6 that begin with "-"
  std::vector<std::string> options;
  for (size_t k = 2; k < cl.words.size(); ++k)
    if (!cl.words[k].empty() && cl.words[k][0] == '-') options.push_back(cl.words[k]);

  cl.sizeError = !readSize(options, cl.sizeK);

  const int n = static_cast<int>(options.size());
  for (const auto& sw : kSwitches) {
    // The table lists NWIN before NOCON, so cl.nwin is already set when this test runs.
    if (sw.flag == &CommandLine::nocon && !cl.nwin) continue;  // NOCON only with NWIN
    cl.*sw.flag = engines::ichkarg(options, n, sw.keyword, sw.length) == 1;
  }
  return cl;
}

void applySwitches(State& st, const CommandLine& cl) {
  if (cl.dump) st.idump.w(1) = 1;
  if (cl.empty) st.opts.w(2) = 1;
  if (cl.noscale) st.noscale.w(1) = 1;
  if (cl.plots) st.opts.w(4) = 1;
  st.msemfiles.window = cl.nwin ? 0 : 1;
  // Console unit 6 needs NWIN without NOCON; otherwise the unit is -1.
  if (st.msemfiles.window == 1)
    st.lunits.console = -1;
  else
    st.lunits.console = cl.nocon ? -1 : 6;
}

}  // namespace korvel
