/*
 * Writes the residual files of a fitted model, with a row per level-1 case or per unit, in
 * free-format, SYSTAT, SAS, SPSS or Stata form, and recomputes fitted values for other callers.
 * write_residual_files derives a Layout from the model, opens the requested files, writes the
 * headers and then streams records through an OutFile buffer. Headers and records come from
 * separate functions that agree only through the Layout and the model, so column order, widths and
 * skip conditions have to be changed on both sides together. Level-1 values are read back from
 * work file 1, while the level-2 part reads the matrix stores in unit order after rewinding them.
 */
#include "results/residual_files.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/distributions.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "base/names.h"
#include "estimation/pql.h"
#include "results/record_bytes.h"

namespace trv {

namespace {

// A negative argument turns into a huge index, which the checked .at() calls then reject.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major index: row 2, stride 3, column 1 gives 2*3 + 1 = 7.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// Internal mark for a statistic that has no value. It is assigned as this literal and not
// calculated, so the exact == tests on it are reliable. Text files other than free format print it
// as it stands; the binary kinds swap it for their own code.
constexpr double not_computed = -99.0;
constexpr double stata_missing = 8.98846567431158e307;  // 2^1023
constexpr int per_line = 7;

// Names, a line end after every seventh but the last, then a line end.
void append_names(std::string& out, const std::vector<std::string>& names) {
  for (std::size_t i = 1; i <= names.size(); ++i) {
    out += names[i - 1];
    if (i % per_line == 0 && i != names.size()) out.push_back('\n');
  }
  out.push_back('\n');
}

// Leading blanks removed, cut at the first blank.
std::string trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  // Without a further blank, find returns npos and substr keeps the whole rest.
  return std::string(text.substr(0, text.find(' ')));
}

// The characters of a 13-byte name record formatted with "%8.8s".
std::string name8(const NameField& n) { return format_text("%8.8s", n.data()); }

// The name left-justified in 8 characters.
std::string left8(NameField n) {
  justify_name_left(n);
  return format_text("%-8.8s", n.data());
}

// The columns of one file beside the fixed ones.
struct Layout {
  int kind = resfile_kind::free_format;
  bool numeric_ids = false;
  // P counts coefficient positions over all sets, so one set has P / sets of them.
  int r = 0, P = 0, Pp = 0, sets = 1;
  bool variance_columns = true;  // LNTOTVAR, OLSRSVAR, MDRSVAR
  bool pvc = true;               // `full_ml` is 0
  std::vector<int> l1_list, l2_list1, l2_list2;  // 1-based variable numbers
  // The record writers emit values in the order of these lists, without names, so a name added or
  // skipped here shifts the columns that follow it.
  std::vector<std::string> eb, ol, fv, ec, pv, pvc_names;  // generated names as the pattern gives them
  std::vector<std::string> eb_s, ol_s, fv_s, ec_s;          // Stata forms
};

// The generated names of the level-2 file.
void generated_names(const Engine& e, const ModelSpec& m, const UnitPassData& pass, const RandomLabels& labels,
                     Layout& l) {
  // Positions run set by set. With P = 6 and two sets, per_set is 3 and k = 4 means set 1,
  // position 1, whose names start with FV2 and EC2.
  const int per_set = l.P / l.sets;
  const bool multi = l.sets > 1;
  std::vector<std::string> coef(sz(l.P));
  for (int k = 0; k < l.P; ++k) {
    // design_columns describes a single set, hence the modulo: the sets repeat the same level-1
    // columns.
    const int column = pass.design_columns.at(sz(k % per_set));
    coef[sz(k)] = left8(e.mdm.l1_names.at(sz(column)));
  }
  for (int k = 0; k < l.r; ++k) {
    const std::string name = left8(labels.names.at(sz(k)));
    // A missing category label becomes an empty string, so the name merely loses its category
    // part.
    const std::string cat = multi && sz(k) < labels.categories.size() ? labels.categories[sz(k)] : std::string();
    if (multi) {
      // The name is cut to five characters here, and to six without a category, so that prefix,
      // one-character category and name fill eight. The Stata forms keep the uncut name because
      // their name field is 33 bytes wide.
      l.eb.push_back(format_text("EB%s%5.5s", cat.c_str(), name.c_str()));
      l.ol.push_back(format_text("OL%s%5.5s", cat.c_str(), name.c_str()));
      l.eb_s.push_back(format_text("EB%s%s", cat.c_str(), name.c_str()));
      l.ol_s.push_back(format_text("OL%s%s", cat.c_str(), name.c_str()));
    } else {
      l.eb.push_back(format_text("EB%6.6s", name.c_str()));
      l.ol.push_back(format_text("OL%6.6s", name.c_str()));
      l.eb_s.push_back("EB" + name);
      l.ol_s.push_back("OL" + name);
    }
  }
  for (int k = 0; k < l.P; ++k) {
    const int set = k / per_set, pos = k % per_set;
    // Positions without level-2 predictors get no FV or EC column. level2_records skips on the
    // same test; if the two differed, values would land under the wrong names.
    if (m.l2_predictors(set, pos)[0] == end_of_list) continue;
    const char* name = coef[sz(k)].c_str();
    if (multi) {
      l.fv.push_back(format_text("FV%d%5.5s", set + 1, name));
      l.ec.push_back(format_text("EC%d%5.5s", set + 1, name));
      l.fv_s.push_back(format_text("FV%d%s", set + 1, name));
      l.ec_s.push_back(format_text("EC%d%s", set + 1, name));
    } else {
      l.fv.push_back(format_text("FV%6.6s", name));
      l.ec.push_back(format_text("EC%6.6s", name));
      l.fv_s.push_back(format_text("FV%s", name));
      l.ec_s.push_back(format_text("EC%s", name));
    }
  }
  for (int i = 0; i < l.r; ++i) {
    const std::string cat = multi && sz(i) < labels.categories.size() ? labels.categories[sz(i)] : std::string();
    // Walks the lower triangle row by row, the order in which packed() emits the values: for r = 2
    // the pairs are (1,1), (2,1), (2,2).
    for (int k = 0; k <= i; ++k) {
      const std::string& a = labels.numbers.at(sz(i));
      const std::string& b = labels.numbers.at(sz(k));
      l.pv.push_back("PV" + cat + a + b);
      l.pvc_names.push_back("PVC" + cat + a + b);
    }
  }
}

// One open residual file and its bytes not yet written.
struct OutFile {
  // Stays null when the file was not requested; write_residual_files tests this to decide which
  // passes to run.
  std::FILE* f = nullptr;
  std::string name;
  std::string buffer;
  void flush(Engine& e) {
    // The buffer is emptied after the write, so each record is built from an empty string and the
    // whole file is never held in memory.
    if (!buffer.empty()) write_bytes(e, buffer.data(), buffer.size(), f);
    buffer.clear();
  }
};

std::vector<std::string> with_suffix(const std::vector<std::string>& names, const char* suffix) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(n + suffix);
  return out;
}

std::vector<std::string> var_names(const NameList& table, const std::vector<int>& list, const char* format) {
  std::vector<std::string> out;
  // Variable numbers index the name table directly, whereas the data arrays are read at v - 1,
  // because slot 0 of the names belongs to the intercept and has no data column.
  for (int v : list) out.push_back(format_text(format, table.at(sz(v)).data()));
  return out;
}

// --- Headers -------------------------------------------------------------

// The generated name lists of a SYSTAT or SAS level-2 header, each followed
// by `suffix`, then the level-2 variables in `format`; seven to a line.
void append_level2_name_lists(const Engine& e, const Layout& l, const char* suffix, const char* format,
                              std::string& out) {
  // An empty list still produces a line end here. The order of the lists must match the blocks of
  // append_level2_record.
  for (const auto* list : {&l.eb, &l.ol, &l.fv, &l.ec, &l.pv}) append_names(out, with_suffix(*list, suffix));
  if (l.pvc) append_names(out, with_suffix(l.pvc_names, suffix));
  if (!l.l2_list2.empty()) append_names(out, var_names(e.mdm.l2_names, l.l2_list2, format));
}

void free_format_header(const Engine& e, int level, const Layout& l, std::string& out) {
  std::string h;
  if (level == 1) {
    h = "L2ID,L1RESID,FITVAL,SIGMA,";
    for (int v : l.l1_list) h += trimmed(name8(e.mdm.l1_names.at(sz(v)))) + ",";
    for (int v : l.l2_list1) h += trimmed(name8(e.mdm.l2_names.at(sz(v)))) + ",";
  } else {
    h = "ID,NJ,CHIPCT,MDIST,";
    if (l.variance_columns) h += "LNTOTVAR,OLSRSVAR,MDRSVAR,";
    for (const auto* list : {&l.eb, &l.ol, &l.fv, &l.ec, &l.pv}) {
      for (const std::string& n : *list) h += trimmed(n) + ",";
    }
    if (l.pvc) {
      for (const std::string& n : l.pvc_names) h += trimmed(n) + ",";
    }
    for (int v : l.l2_list2) h += trimmed(name8(e.mdm.l2_names.at(sz(v)))) + ",";
  }
  // Turns the comma after the last name into the line end. The fixed names put at least one comma
  // into h, so back() is valid.
  h.back() = '\n';
  out += h;
}

// "%2ld*#11" per group with `sep` between groups and `after` after the last.
void systat_groups(std::string& out, std::size_t n, const char* sep, bool trailing) {
  // Nine values with "/" and `trailing` set give " 7*#11/ 2*#11/". Zero values give nothing, not
  // even the separator, so callers test for an empty list where that matters.
  const std::vector<long> g = groups_of(n);
  for (std::size_t i = 0; i < g.size(); ++i) {
    append(out, "%2ld*#11", g[i]);
    if (i + 1 < g.size() || trailing) out += sep;
  }
}

void systat_header(const Engine& e, int level, const Layout& l, std::string& out) {
  // A character ID is declared with "$" both after its name and in its format; a numeric one uses
  // "#" in the format only.
  const bool chars = !l.numeric_ids;
  out += "BASIC\nSAVE ";
  if (level == 1) {
    out += "RESFIL1\nINPUT (L2ID";
    if (chars) out += "$";
    out += ",L1RESID,FITVAL,SIGMA,\n";
    if (!l.l1_list.empty()) append_names(out, var_names(e.mdm.l1_names, l.l1_list, "%8.8s, "));
    if (!l.l2_list1.empty()) append_names(out, var_names(e.mdm.l2_names, l.l2_list1, "%8.8s, "));
    out += "),(";
    out += chars ? "$" : "#";
    out += "12,3*#11";
    // The slash moves the reader to the next data line, so it is written only when variables
    // follow the ID line.
    if (!l.l1_list.empty() || !l.l2_list1.empty()) out += "/,";
    out += "\n";
    if (!l.l1_list.empty()) {
      systat_groups(out, l.l1_list.size(), "/", !l.l2_list1.empty());
      out += ",\n";
    }
    if (!l.l2_list1.empty()) {
      systat_groups(out, l.l2_list1.size(), "/", false);
      out += ",\n";
    }
    out += ")\nRUN\n";
    return;
  }
  out += "RESFIL2\nINPUT (ID";
  if (chars) out += "$";
  out += ",NJ,CHIPCT,MDIST,";
  if (l.variance_columns) out += "LNTOTVAR,OLSRSVAR,MDRSVAR,";
  out += "\n";
  append_level2_name_lists(e, l, ",", "%8.8s, ", out);
  out += "),(";
  out += chars ? "$" : "#";
  // Describes the first line of a record: the ID in 12 columns, the case count in 5, then two or
  // five statistics of 11. append_level2_record prints the same widths.
  append(out, "12,#5,%d*#11/", l.variance_columns ? 5 : 2);
  for (std::size_t n : {l.eb.size(), l.ol.size(), l.fv.size(), l.ec.size()}) {
    for (long g : groups_of(n)) append(out, "%2ld*#11/", g);
    out += ",\n";
  }
  // The PV groups end in a slash only if another block of lines comes after them.
  const bool more = l.pvc || !l.l2_list2.empty();
  systat_groups(out, l.pv.size(), "/", more);
  if (l.pvc) {
    out += ",\n";
    systat_groups(out, l.pvc_names.size(), "/", !l.l2_list2.empty());
  }
  out += ",\n";
  if (!l.l2_list2.empty()) {
    systat_groups(out, l.l2_list2.size(), "/", false);
    out += ",\n";
  }
  out += ")\n";
  // The data lines carry -99 for values that could not be computed, and these commands make SYSTAT
  // turn them into its missing value while loading. Names are compared in the columns that can
  // hold the mark: the statistics and the OLS residuals.
  out += "if chipct=-99 then let chipct=.\n";
  out += "if mdist=-99 then let mdist=.\n";
  if (l.variance_columns) {
    out += "if lntotvar=-99 then let lntotvar=.\n";
    out += "if olsrsvar=-99 then let olsrsvar=.\n";
    out += "if mdrsvar=-99 then let mdrsvar=.\n";
  }
  for (const std::string& n : l.ol) append(out, "if %s=-99 then let %s=.\n", n.c_str(), n.c_str());
  out += "RUN\n";
}

// "#%d %2ld*<format> " per group with running line pointers, then a line end.
void sas_groups(std::string& out, std::size_t n, const char* format, int& pointer) {
  for (long g : groups_of(n)) append(out, "#%d %2ld*%s ", pointer++, g, format);
  out += "\n";
}

void sas_header(const Engine& e, int level, const Layout& l, std::string& out) {
  const bool chars = !l.numeric_ids;
  out += "libname dir \".\";\ndata dir.resfil";
  int pointer = 2;
  if (level == 1) {
    out += "1;\ninfile cards;\nINPUT (L2ID L1RESID FITVAL SIGMA\n";
    if (!l.l1_list.empty()) append_names(out, var_names(e.mdm.l1_names, l.l1_list, "%8.8s "));
    if (!l.l2_list1.empty()) append_names(out, var_names(e.mdm.l2_names, l.l2_list1, "%8.8s "));
    out += ") (";
    if (chars) out += "$";
    out += "12. 3*11.5 ";
    if (!l.l1_list.empty()) sas_groups(out, l.l1_list.size(), "11.5", pointer);
    if (!l.l2_list1.empty()) sas_groups(out, l.l2_list1.size(), "11.5", pointer);
    out += ");\ncards;\n";
    return;
  }
  out += "2;\ninfile cards;\nINPUT (ID NJ CHIPCT MDIST";
  if (l.variance_columns) out += " LNTOTVAR OLSRSVAR MDRSVAR";
  out += "\n";
  append_level2_name_lists(e, l, " ", "%8.8s ", out);
  out += ") (";
  if (chars) out += "$";
  append(out, "12. 5. %d*11.5 ", l.variance_columns ? 5 : 2);
  for (std::size_t n : {l.eb.size(), l.ol.size(), l.fv.size(), l.ec.size()}) sas_groups(out, n, "11.5", pointer);
  // PV and PVC are printed with six decimals, unlike the other blocks, so the informat must be
  // 11.6 here as well.
  sas_groups(out, l.pv.size(), "11.6", pointer);
  if (l.pvc) sas_groups(out, l.pvc_names.size(), "11.6", pointer);
  if (!l.l2_list2.empty()) sas_groups(out, l.l2_list2.size(), "11.5", pointer);
  out += ");\n";
  const std::string last_ol = l.ol.empty() ? std::string("MDIST") : l.ol.back() + " ";
  // The name range runs in data set order from NJ to the last OL column, so the recode of -99
  // reaches the statistics and OLS residuals but not FV, EC, PV or PVC, where -99 could only be a
  // real value.
  append(out, "array v NJ -- %s;\ndo over v;\nif v=-99 then v=.;\nend;\n", last_ol.c_str());
  out += "cards;\n";
}

void spss_variable(std::string& out, std::int32_t type, bool missing, std::int32_t format, std::string_view name) {
  // Declares the same code that residual_missing_code returns for SPSS, so the values written as
  // missing are recognized on reading.
  trv::spss_variable(out, type, missing, format, name, missing_value);
}

void spss_header(const Engine& e, int level, const Layout& l, long cases, std::string& out) {
  std::vector<std::pair<std::string, std::int32_t>> numeric;  // name, format
  if (level == 1) {
    for (const char* n : {"L1RESID", "FITVAL", "SIGMA"}) numeric.emplace_back(n, spss_numeric_format);
    for (int v : l.l1_list) numeric.emplace_back(left8(e.mdm.l1_names.at(sz(v))), spss_numeric_format);
    for (int v : l.l2_list1) numeric.emplace_back(left8(e.mdm.l2_names.at(sz(v))), spss_numeric_format);
  } else {
    // NJ is listed apart from the others because it is displayed as a whole number.
    numeric.emplace_back("NJ", spss_count_format);
    std::vector<std::string> names{"CHIPCT", "MDIST"};
    if (l.variance_columns) names.insert(names.end(), {"LNTOTVAR", "OLSRSVAR", "MDRSVAR"});
    for (const auto* list : {&l.eb, &l.ol, &l.fv, &l.ec, &l.pv}) names.insert(names.end(), list->begin(), list->end());
    if (l.pvc) names.insert(names.end(), l.pvc_names.begin(), l.pvc_names.end());
    for (const std::string& n : names) numeric.emplace_back(pad_name(n, 8), spss_numeric_format);
    for (int v : l.l2_list2) numeric.emplace_back(pad_name(e.mdm.l2_names.at(sz(v)).view(), 8), spss_numeric_format);
  }
  // A slot is 8 bytes. A character ID is padded to 16 bytes and takes two slots, a numeric one
  // takes one. With character IDs and one extra level-1 variable, the count is 4 + 2 = 6.
  const int slots = static_cast<int>(numeric.size()) + (l.numeric_ids ? 1 : 2);
  spss_file_header(out, e.params.name.c_str(), static_cast<double>(e.mdm.version), slots, cases, e.run.start_time);
  if (l.numeric_ids) {
    spss_variable(out, 0, false, spss_count_format, "L2ID");
  } else {
    spss_variable(out, 12, false, spss_id_format, "L2ID");
    // Continuation record for the second slot of the 12-character ID. Without it the dictionary
    // would hold fewer entries than the slot count announces.
    spss_variable(out, -1, false, 0, "");
  }
  for (const auto& [name, format] : numeric) spss_variable(out, 0, true, format, name);
  // Ends the dictionary; the case data starts right after these eight bytes, so nothing may be
  // appended to the header later.
  append_i32(out, 999);
  append_i32(out, 0);
}

void stata_header(const Engine& e, int level, const Layout& l, long cases, std::string& out) {
  std::vector<std::string> names{"L2ID"};
  // The type byte has to match what the record code writes: 100 goes with an 8-byte double, 108
  // with a 4-byte integer, and 139 with the 12 raw bytes of a character ID.
  std::vector<unsigned char> types{static_cast<unsigned char>(l.numeric_ids ? 100 : 139)};
  // Names and types grow together, because the header writes them as two parallel arrays of the
  // same length n.
  auto add = [&](const std::string& n, unsigned char type) {
    names.push_back(n);
    types.push_back(type);
  };
  if (level == 1) {
    for (const char* n : {"L1RESID", "FITVAL", "SIGMA"}) add(n, 100);
    for (int v : l.l1_list) add(trimmed(name8(e.mdm.l1_names.at(sz(v)))), 100);
    for (int v : l.l2_list1) add(trimmed(name8(e.mdm.l2_names.at(sz(v)))), 100);
  } else {
    add("NJ", 108);
    add("CHIPCT", 100);
    add("MDIST", 100);
    if (l.variance_columns) {
      for (const char* n : {"LNTOTVAR", "OLSRSVAR", "MSRSVAR"}) add(n, 100);
    }
    for (const auto* list : {&l.eb_s, &l.ol_s, &l.fv_s, &l.ec_s, &l.pv}) {
      for (const std::string& n : *list) add(trimmed(n), 100);
    }
    if (l.pvc) {
      for (const std::string& n : l.pvc_names) add(trimmed(n), 100);
    }
    for (int v : l.l2_list2) add(trimmed(name8(e.mdm.l2_names.at(sz(v)))), 100);
  }
  // Taken only after the last add(): the count field and the sizes of the zero-filled areas below
  // depend on it.
  const std::size_t n = names.size();
  out.push_back(static_cast<char>(110));
  out.push_back(2);
  out.push_back(1);
  out.push_back(0);
  append_i16(out, static_cast<int>(n));
  append_i32(out, static_cast<std::int32_t>(cases));
  out.append(81 + 18, '\0');
  for (unsigned char t : types) out.push_back(static_cast<char>(t));
  for (const std::string& name : names) append_fixed(out, name, 33, '\0');
  // These areas scale with the number of variables: for n = 3 this one is 47*3 + 2 = 143 bytes. A
  // wrong length would shift the start of the data.
  out.append(47 * n + 2, '\0');
  out.append(81 * n, '\0');
  out.append(5, '\0');
}

// --- Records -------------------------------------------------------------

void append_id(const Engine& e, const Layout& l, long j, std::string& out) {
  // Writes the ID in the form the header declared. The free format adds its own comma, the other
  // kinds rely on fixed width: 12 characters in text, 8 bytes for a numeric ID in the binary
  // kinds.
  if (l.numeric_ids) {
    const double id = e.mdm.numeric_id_values.at(sz(j));
    switch (l.kind) {
      case resfile_kind::free_format: append(out, "%lf,", id); break;
      case resfile_kind::systat:
      case resfile_kind::sas: append(out, "%12.0lf", id); break;
      default: append_f64(out, id); break;
    }
    return;
  }
  const NameField& id = e.mdm.char_ids.at(sz(j));
  switch (l.kind) {
    case resfile_kind::free_format: append(out, "%s,", id.data()); break;
    case resfile_kind::systat:
    case resfile_kind::sas: append(out, "%12.12s", id.data()); break;
    // Sixteen bytes fill the two slots of the dictionary; the ID is trimmed first, so it starts at
    // the left edge and is cut at an inner blank.
    case resfile_kind::spss: append_fixed(out, trimmed(id.view()), 16, ' '); break;
    default: out.append(id.data(), 12); break;
  }
}

bool text_kind(int kind) { return kind == resfile_kind::free_format || kind == resfile_kind::systat || kind == resfile_kind::sas; }

// The coefficient vector c_j of unit j: W_j gamma, u_j added at the positions
// with a random effect.  <-- fitted: W_j gamma.
void unit_coefficients(const Engine& e, const ModelSpec& m, const UnitPassData& pass, const EstimationState& st,
                       long j, std::vector<double>& work, std::vector<double>& w, std::vector<double>& fitted,
                       std::vector<double>& c, int sets) {
  const int P = pass.P, g = pass.g, r = pass.r;
  // The vectors are passed in so that their storage is reused from unit to unit; their contents
  // are replaced on each call.
  w.resize(sz(P) * sz(g));
  build_level2_design(e, m, P, g, j, work, w.data());
  fitted.assign(sz(P), 0.0);
  mat_mul(P, g, 1, w.data(), st.gamma.data(), fitted.data());
  // Copied before the residuals are added, so `fitted` keeps the fixed part (FV) while c becomes
  // the empirical Bayes coefficient (EC).
  c = fitted;
  const int per_set = P / sets;
  int k = 0;
  for (int pos = 0; pos < P && k < r; ++pos) {
    // k advances only at random positions, because the residuals are stored without gaps. With
    // fixed flags 0, 1, 0 and r = 2, the first residual goes to position 0 and the second to
    // position 2.
    if (m.fixed(pos / per_set, pos % per_set) == 0) c[sz(pos)] += st.eb_residuals.at(at(j, r, k++));
  }
}

// The level-1 pass over the scratch copy: fitted values, and the records of
// the level-1 file when `file` is given.
std::vector<double> level1_pass(Engine& e, const ModelSpec& m, const ResidualInputs& in, const Layout* l,
                                OutFile* file, int sets) {
  const UnitPassData& pass = *in.pass;
  const EstimationState& st = *in.st;
  const int n1 = pass.n1, P = pass.P;
  const long J = pass.units;
  const int n2 = e.mdm.l2_var_count;
  // The scratch copy holds, unit after unit, a 4-byte case count followed by n_j rows of n1
  // doubles. It is read strictly forward, so j must run in the order in which it was written.
  std::FILE* copy = open_file(e, work_file_name(e, 1), "rb");
  std::vector<double> fits, work, w, fitted, c, cases, values;
  std::vector<unsigned char> bytes;
  const double sigma = std::sqrt(st.sigma_squared);
  for (long j = 0; j < J; ++j) {
    unsigned char count[4];
    if (read_bytes(count, 4, copy) == 0) {
      std::fclose(copy);
      fatal_error(e, 4);
    }
    const int n_j = get_i32(count);
    // Checked before the count is used as a size: a damaged count could otherwise ask for an
    // enormous buffer or become a huge unsigned number.
    if (n_j < 0 || n_j > e.mdm.max_group_size) {
      std::fclose(copy);
      fatal_error(e, 4);
    }
    bytes.resize(sz(n_j) * sz(n1) * 8);
    if (read_bytes(bytes.data(), bytes.size(), copy) == 0) {
      std::fclose(copy);
      fatal_error(e, 4);
    }
    cases.resize(sz(n_j) * sz(n1));
    for (std::size_t k = 0; k < cases.size(); ++k) cases[k] = get_f64(bytes.data() + 8 * k);
    unit_coefficients(e, m, pass, st, j, work, w, fitted, c, sets);
    for (int i = 0; i < n_j; ++i) {
      const double* row = &cases[at(i, n1, 0)];
      double fit = 0.0;
      for (int k = 0; k < P; ++k) {
        const int column = pass.design_columns.at(sz(k % (P / sets)));
        // Column 0 is the intercept and has no stored value, so the data for column v sits at v -
        // 1.
        fit += (column == 0 ? 1.0 : row[column - 1]) * c[sz(k)];
      }
      fits.push_back(fit);
      // Without a file only the fitted values are gathered. The layout may be null in that case
      // and must not be touched before this test.
      if (file == nullptr) continue;
      const double resid = row[m.outcome_var - 1] - fit;
      values.clear();
      // Level-1 values first, then level-2 values; the text branch splits them again at the size
      // of l1_list, so that each list starts on a line of its own, as the headers describe.
      for (int v : l->l1_list) values.push_back(row[v - 1]);
      for (int v : l->l2_list1) values.push_back(e.mdm.l2_data.at(at(j, n2, v - 1)));
      std::string& out = file->buffer;
      append_id(e, *l, j, out);
      if (l->kind == resfile_kind::free_format) {
        append(out, "%lf,%lf,%lf", resid, fit, sigma);
        for (double v : values) append(out, ",%lf", v);
        out += "\n";
      } else if (text_kind(l->kind)) {
        append(out, "%11.5lf%11.5lf%11.5lf\n", resid, fit, sigma);
        const std::vector<double> a(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(l->l1_list.size()));
        const std::vector<double> b(values.begin() + static_cast<std::ptrdiff_t>(l->l1_list.size()), values.end());
        if (!a.empty()) append_block(out, a, "%11.5f");
        if (!b.empty()) append_block(out, b, "%11.5f");
      } else {
        // Binary records have no separators, so their length must equal the widths declared in the
        // header.
        for (double v : {resid, fit, sigma}) append_f64(out, v);
        for (double v : values) append_f64(out, v);
      }
      file->flush(e);
    }
  }
  std::fclose(copy);
  return fits;
}

// The fitted values of a multinomial or ordinal run, from the category case
// records: per level-1 record the K = M - 1 linear predictors D_ij c_j, one
// per equation (logit of category k against the last one, or of the
// cumulative probability of categories 1..k).
std::vector<double> category_fitted_values(Engine& e, const ModelSpec& m, const ResidualInputs& in, int sets) {
  const UnitPassData& pass = *in.pass;
  const EstimationState& st = *in.st;
  const int P = pass.P, K = m.category_count - 1;
  const bool ordinal = m.ordinal != 0;
  int px = 0;
  // Counts the level-1 columns used as predictors, which is the number of doubles at the end of
  // each category record.
  for (int c = 1; c < m.l1_column_count && c <= e.mdm.l1_var_count; ++c) px += m.role(0, c) > 0 ? 1 : 0;
  // Each record has 4*K doubles ahead of its predictors. With K = 2 and px = 3 that makes 11
  // doubles or 88 bytes, and the predictors start at byte 64.
  const std::size_t record_size = 4 * sz(K) + sz(px);
  const std::vector<int> counts = equation_coefficient_counts(m);
  std::vector<unsigned char> bytes(record_size * 8);
  // The designs are built without their random part (r = 0).
  std::vector<double> x(sz(px)), X(sz(K) * sz(P)), eta(sz(K)), fits, work, w, fitted, c;
  // Done once, ahead of the loops; the same X is then handed to each ordinal_design call without
  // being cleared in between.
  if (ordinal) ordinal_fixed_columns(m, 0, P, K, X.data(), nullptr);
  std::FILE* records = open_file(e, work_file_name(e, 1), "rb");
  for (long j = 0; j < pass.units; ++j) {
    unit_coefficients(e, m, pass, st, j, work, w, fitted, c, sets);
    // The records carry no unit number that is checked here. Reading exactly case_counts records
    // per unit is what keeps the file aligned with the coefficients c of unit j.
    for (int i = 0; i < pass.case_counts.at(sz(j)); ++i) {
      if (read_bytes(bytes.data(), bytes.size(), records) == 0) {
        std::fclose(records);
        fatal_error(e, 4);
      }
      for (int k = 0; k < px; ++k) x[sz(k)] = get_f64(bytes.data() + 8 * (4 * sz(K) + sz(k)));
      if (ordinal) {
        ordinal_design(m, 0, P, K, x.data(), X.data(), nullptr);
      } else {
        multinomial_design(m, 0, P, K, x.data(), counts, X.data(), nullptr);
      }
      mat_mul(K, P, 1, X.data(), c.data(), eta.data());
      // The result holds K values in a row per case, so the predictor of equation k for the n-th
      // case read is at n*K + k, counting from zero.
      fits.insert(fits.end(), eta.begin(), eta.end());
    }
  }
  std::fclose(records);
  return fits;
}

// The statistics of one level-2 record.
struct Level2Record {
  double chipct = 0.0, mdist = 0.0, lntot = 0.0, olsrs = 0.0, mdrs = 0.0;
  std::vector<double> eb, ol, fv, ec, pv, pvc;
};

// Lower triangle of an r x r matrix times s, row by row.
std::vector<double> packed(int r, const double* a, double s) {
  // For r = 2 the result is s*a00, s*a10, s*a11. Callers pass sigma squared as s, since the
  // matrices are kept divided by it.
  std::vector<double> out;
  for (int i = 0; i < r; ++i) {
    for (int k = 0; k <= i; ++k) out.push_back(s * a[at(i, r, k)]);
  }
  return out;
}

void append_level2_record(const Engine& e, const Layout& l, long j, int n_j, const Level2Record& rec,
                          const std::vector<double>& l2values, std::string& out) {
  append_id(e, l, j, out);
  std::vector<double> head{rec.chipct, rec.mdist};
  if (l.variance_columns) head.insert(head.end(), {rec.lntot, rec.olsrs, rec.mdrs});
  if (l.kind == resfile_kind::free_format) {
    std::string line = format_text("%ld,", static_cast<long>(n_j));
    // The free format shows a missing value as "." and needs no recoding commands. EB, FV, EC, PV
    // and PVC are printed without this test.
    for (double v : head) line += v == not_computed ? std::string(".,") : format_text("%lf,", v);
    for (double v : rec.eb) line += format_text("%lf,", v);
    for (double v : rec.ol) line += v == not_computed ? std::string(".,") : format_text("%lf,", v);
    for (const auto* block : {&rec.fv, &rec.ec, &rec.pv, &rec.pvc}) {
      for (double v : *block) line += format_text("%lf,", v);
    }
    for (double v : l2values) line += format_text("%lf,", v);
    line.back() = '\n';
    out += line;
    return;
  }
  if (text_kind(l.kind)) {
    append(out, "%5ld%11.5lf%11.5lf", static_cast<long>(n_j), rec.chipct, rec.mdist);
    if (l.variance_columns) append(out, "%11.5lf%11.5lf%11.5lf", rec.lntot, rec.olsrs, rec.mdrs);
    out += "\n";
    // An empty block still writes an empty line, matching the blank line its name list leaves in
    // the header.
    for (const auto* block : {&rec.eb, &rec.ol, &rec.fv, &rec.ec}) append_block(out, *block, "%11.5lf");
    append_block(out, rec.pv, "%11.6lf");
    if (l.pvc) append_block(out, rec.pvc, "%11.6lf");
    if (!l2values.empty()) append_block(out, l2values, "%11.5f");
    return;
  }
  if (l.kind == resfile_kind::spss) {
    // SPSS numeric slots are 8 bytes, so the count is widened to a double; Stata declared it as a
    // 4-byte integer.
    append_f64(out, static_cast<double>(n_j));
  } else {
    append_i32(out, n_j);
  }
  for (double v : head) append_f64(out, v);
  // rec.pvc is left empty when the layout has no PVC columns, so it adds no bytes then.
  for (const auto* block : {&rec.eb, &rec.ol, &rec.fv, &rec.ec, &rec.pv, &rec.pvc}) {
    for (double v : *block) append_f64(out, v);
  }
  for (double v : l2values) append_f64(out, v);
}

// The level-2 statistics and records of every unit; returns the count of
// values that could not be computed.
long level2_records(Engine& e, const ModelSpec& m, const ResidualInputs& in, const Layout& l, OutFile& file) {
  // Works in two passes: the first finds the Mahalanobis distance of the units and ranks them,
  // since the expected chi-square value depends on the rank among all J; the second computes the
  // remaining statistics and writes a record at a time.
  UnitPassData& pass = *in.pass;
  const EstimationState& st = *in.st;
  const int r = l.r, P = pass.P, g = pass.g;
  const long J = pass.units;
  const int r2 = r * r;
  const double s2 = st.sigma_squared;
  const double code = residual_missing_code(l.kind);
  long missing = 0;

  // MDIST of every unit first, then the order by MDIST.
  std::vector<double> mdist(sz(J), not_computed), mat(sz(r2)), inv(sz(r2)),
      work(std::max<std::size_t>(sz(r) * sz(r + 1) / 2, 3)), mu(sz(r));
  std::vector<int> order(sz(J));
  for (long j = 0; j < J; ++j) {
    order[sz(j)] = static_cast<int>(j);
    const double* d = &st.posterior_dispersions.at(at(j, r2, 0));
    // Tau minus the posterior dispersion D_j, which is stored without its factor sigma squared.
    // The distance is then u' inv(mat) u with u the empirical Bayes residuals.
    for (int k = 0; k < r2; ++k) mat[sz(k)] = st.tau.at(sz(k)) - s2 * d[k];
    double cond = 0.0;
    const int n_j = pass.case_counts.at(sz(j));
    // The tests short-circuit: the inverse is tried only on a matrix that passed the check. A unit
    // also needs more cases than random effects, so with r = 3 a unit of 3 cases gets no distance.
    if (check_covariance_matrix(1, r, mat.data(), &cond, r) == 0 &&
        sym_inverse_packed(r, mat.data(), inv.data(), work.data(), r, r) == 0 && n_j - r > 0) {
      const double* u = &st.eb_residuals.at(at(j, r, 0));
      mat_mul(r, r, 1, inv.data(), u, mu.data());
      double s = 0.0;
      for (int k = 0; k < r; ++k) s += u[k] * mu[sz(k)];
      mdist[sz(j)] = s;
    } else {
      ++missing;
    }
  }
  // Sorts unit numbers by ascending distance and leaves mdist itself in unit order. Units marked
  // -99 come first, because a computed distance from an accepted matrix is not negative. The
  // comparisons grow with the square of J.
  for (long i = 0; i + 1 < J; ++i) {
    for (long k = i + 1; k < J; ++k) {
      if (mdist[sz(order[sz(i)])] > mdist[sz(order[sz(k)])]) std::swap(order[sz(i)], order[sz(k)]);
    }
  }

  const int per_set = P / l.sets;
  const int n2 = e.mdm.l2_var_count;
  // Under weighting or a Laplace run the statistics and OLS residuals are replaced by the missing
  // code further down, whatever was computed for them.
  const bool forced = in.weighted || m.laplace_mode != 0;
  std::vector<double> wwork, w, fitted, c, q(sz(r2)), xtx(sz(r2)), wr(sz(P) * sz(g)), pvc(sz(r2)), wrg(sz(r));
  // The stores are read in sequence and may have been left at their end by an earlier pass, so
  // both have to start over here.
  pass.estep.rewind();
  pass.xtx_r.rewind();
  for (long j = 0; j < J; ++j) {
    const int n_j = pass.case_counts.at(sz(j));
    if (l.pvc) {
      // The stores hold every unit: read this unit's matrices in turn.
      pass.estep.get_symmetric(e, static_cast<int>(j), r, q.data());
      pass.xtx_r.get_symmetric(e, static_cast<int>(j), r, xtx.data());
    }
    // This skip must stay below the reads above: a unit without cases still has its matrices in
    // the stores, and leaving them unread would give the next unit the wrong ones. The header's
    // case count leaves these units out as well.
    if (n_j <= 0) continue;
    Level2Record rec;
    rec.mdist = mdist[sz(j)];
    if (rec.mdist == not_computed) {
      rec.chipct = not_computed;
    } else {
      // Expected order statistic to plot against MDIST; it needs the complete ranking from the
      // first pass.
      rec.chipct = rank_chi_square_quantile(static_cast<int>(j), r, static_cast<int>(J), order.data());
      if (rec.chipct == not_computed) ++missing;
    }
    const double t = in.within_ss->at(sz(j));
    if (t > 0.0 && n_j > 1) {
      // Half the log of the variance, with 1 added to the sum of squares. For t = 9 and n_j = 11
      // it is 0.5 * log(10/10) = 0.
      rec.lntot = 0.5 * std::log((t + 1.0) / (n_j - 1));
    } else {
      rec.lntot = not_computed;
      // Counted only when the column is written, so the closing message does not refer to values
      // the file does not contain.
      if (l.variance_columns) ++missing;
    }
    rec.olsrs = in.log_dispersions->at(sz(j));
    // A reference into the caller's vector: when no residual deviation can be formed, the -99
    // assigned below also replaces the stored unit variance.
    double& s = in.unit_variances->at(sz(j));
    if (s > 0.0 && n_j - r > 0) {
      // The added 1/(n_j - r) shrinks as the unit grows. With s = 0.9 and n_j - r = 10 the result
      // is 0.5 * log(1) = 0.
      rec.mdrs = 0.5 * std::log(s + 1.0 / (n_j - r));
    } else {
      rec.mdrs = not_computed;
      s = not_computed;
      if (l.variance_columns) ++missing;
    }
    // FV and EC at the positions with a level-2 equation.
    unit_coefficients(e, m, pass, st, j, wwork, w, fitted, c, l.sets);
    for (int k = 0; k < P; ++k) {
      if (m.l2_predictors(k / per_set, k % per_set)[0] == end_of_list) continue;
      rec.fv.push_back(fitted[sz(k)]);
      rec.ec.push_back(c[sz(k)]);
    }
    rec.eb.assign(&st.eb_residuals.at(at(j, r, 0)), &st.eb_residuals.at(at(j, r, 0)) + r);
    rec.pv = packed(r, &st.posterior_dispersions.at(at(j, r2, 0)), s2);
    // W_j^R: the rows of the random coefficients.
    wr = w;
    // Leaves one row per random coefficient at the top of wr. Work is done on a copy, and the
    // product with gamma gives the level-2 prediction of those coefficients.
    remove_fixed_rows(m, P, per_set, g, wr.data());
    mat_mul(r, g, 1, wr.data(), st.gamma.data(), wrg.data());
    if (l.pvc) {
      // The result is still relative to sigma squared; packed() puts the factor back, as it does
      // for PV.
      posterior_covariance_with_gamma(r, g, q.data(), xtx.data(), wr.data(), st.gamma_cov.data(), pvc.data());
      rec.pvc = packed(r, pvc.data(), s2);
    }
    const double* ols = &pass.ols_coef.at(at(j, r, 0));
    for (int k = 0; k < r; ++k) {
      // The first element stands for the whole unit: if it is the missing mark, all r values are
      // written as missing and each counts, so r = 2 adds 2 to the total.
      if (ols[0] != missing_value) {
        // The OLS residual is the unit's own estimate minus the value predicted from level 2.
        rec.ol.push_back(ols[k] - wrg[sz(k)]);
      } else {
        rec.ol.push_back(code);
        ++missing;
      }
    }
    // Comes after the counting, so these replacements do not add to `missing`.
    if (forced) {
      rec.chipct = rec.mdist = rec.lntot = rec.olsrs = rec.mdrs = code;
      for (double& v : rec.ol) v = code;
    }
    // Text files keep -99 for the recoding commands in their header or the "." of the free format;
    // binary files need the code of their own program.
    if (!text_kind(l.kind)) {
      for (double* v : {&rec.chipct, &rec.mdist, &rec.lntot, &rec.olsrs, &rec.mdrs}) {
        if (*v == not_computed) *v = code;
      }
    }
    std::vector<double> l2values;
    for (int v : l.l2_list2) l2values.push_back(e.mdm.l2_data.at(at(j, n2, v - 1)));
    append_level2_record(e, l, j, n_j, rec, l2values, file.buffer);
    file.flush(e);
  }
  return missing;
}

void header(const Engine& e, int level, const Layout& l, long cases, std::string& out) {
  switch (l.kind) {
    case resfile_kind::free_format: free_format_header(e, level, l, out); break;
    case resfile_kind::systat: systat_header(e, level, l, out); break;
    case resfile_kind::sas: sas_header(e, level, l, out); break;
    case resfile_kind::spss: spss_header(e, level, l, cases, out); break;
    default: stata_header(e, level, l, cases, out); break;
  }
}

Layout make_layout(const Engine& e, const ModelSpec& m, const ResidualInputs& in) {
  Layout l;
  l.kind = m.resfile_type;
  l.numeric_ids = e.mdm.numeric_ids != 0;
  l.r = in.pass->r;
  l.P = in.pass->P;
  // A nominal outcome with M categories has M - 1 sets of equations, so four categories give
  // three; an ordinal or ordinary model has one.
  l.sets = e.run.multinomial_run && !m.ordinal ? std::max(m.category_count - 1, 1) : 1;
  // The three dispersion columns are dropped for binary and count outcomes and when sigma squared
  // is held fixed. Headers and records both read this flag.
  l.variance_columns = e.run.binary_count_run == 0 && m.fixed_sigma2 == 0.0;
  l.pvc = m.full_ml == 0;
  l.l1_list = m.l1_resfile_list;
  l.l2_list1 = m.l2_resfile1_list;
  l.l2_list2 = m.l2_resfile2_list;
  // Reads l.r, l.P and l.sets, so it has to follow their assignment.
  generated_names(e, m, *in.pass, *in.labels, l);
  l.Pp = static_cast<int>(l.fv.size());
  return l;
}

}  // namespace

void posterior_covariance_with_gamma(int r, int g, const double* q, const double* xtx, const double* wr,
                                     const double* v, double* out) {
  // With A = I - Q X'X the result is Q + A W V W' A', that is, the posterior dispersion plus the
  // uncertainty in gamma. For r = g = 1, Q = 0.5, X'X = 1, W = 1 and V = 0.4: A = 0.5, the added
  // term is 0.5*0.4*0.5 = 0.1, and the result is 0.6.
  std::vector<double> a(sz(r) * sz(r)), awr(sz(r) * sz(g)), vt(sz(g) * sz(r));
  mat_mul(r, r, r, q, xtx, a.data());
  for (int i = 0; i < r; ++i) {
    for (int k = 0; k < r; ++k) a[at(i, r, k)] = (i == k ? 1.0 : 0.0) - a[at(i, r, k)];
  }
  mat_mul(r, r, g, a.data(), wr, awr.data());
  mat_mul_a_bt(g, g, r, v, awr.data(), vt.data());
  mat_mul(r, g, r, awr.data(), vt.data(), out);
  // q is read again after `out` has been overwritten, so the two must not share storage.
  mat_add(r, r, out, q, out);
}

double residual_missing_code(int kind) {
  if (kind == resfile_kind::spss) return missing_value;
  if (kind == resfile_kind::stata) return stata_missing;
  return not_computed;
}

std::vector<double> level1_fitted_values(Engine& e, const ModelSpec& m, const ResidualInputs& in) {
  const int sets = e.run.multinomial_run && !m.ordinal ? std::max(m.category_count - 1, 1) : 1;
  // Both nominal and ordinal runs keep category records in the work file, so they need the other
  // reader; below this line `sets` is 1.
  if (e.run.multinomial_run) return category_fitted_values(e, m, in, sets);
  return level1_pass(e, m, in, nullptr, nullptr, sets);
}

void write_residual_files(Engine& e, const ModelSpec& m, const ResidualInputs& in) {
  const Layout l = make_layout(e, m, in);
  const bool binary = l.kind == resfile_kind::spss || l.kind == resfile_kind::stata;
  // Binary mode stops a platform that translates line ends from inserting bytes wherever a number
  // happens to contain the value of '\n'.
  const char* mode = binary ? "wb" : "w";
  OutFile f1, f2;
  if (m.resfil1_on) {
    f1.name = m.resfil1_name;
    f1.f = open_file(e, f1.name, mode);
  }
  if (m.resfil2_on) {
    f2.name = m.resfil2_name;
    f2.f = open_file(e, f2.name, mode);
  }
  const long J = in.pass->units;
  long level2_cases = J;
  if (e.mdm.header_delete_now == 0) {
    // The binary headers state the number of records in advance, so units that level2_records
    // skips are taken off: 160 units with 3 empty ones give 157.
    for (long j = 0; j < J; ++j) level2_cases -= in.pass->case_counts.at(sz(j)) < 1 ? 1 : 0;
  }
  if (f1.f != nullptr) {
    header(e, 1, l, in.pass->N, f1.buffer);
    f1.flush(e);
  }
  if (f2.f != nullptr) {
    header(e, 2, l, level2_cases, f2.buffer);
    f2.flush(e);
  }
  // Both headers are already written at this point; the passes only append, and each opens or
  // rewinds its own input.
  if (f1.f != nullptr) level1_pass(e, m, in, &l, &f1, l.sets);
  long missing = 0;
  if (f2.f != nullptr) missing = level2_records(e, m, in, l, f2);
  for (OutFile* f : {&f1, &f2}) {
    if (f->f == nullptr) continue;
    // The data is inline in the command text for these two kinds and needs its end marker after
    // the last record.
    if (l.kind == resfile_kind::sas) f->buffer += ";\n";
    if (l.kind == resfile_kind::systat) f->buffer += "~\n";
    f->flush(e);
    // Buffered output may fail only on closing, so the result is checked before the file counts as
    // written. After success the pointer keeps its old value and serves below only as a sign that
    // the file was requested.
    if (std::fclose(f->f) != 0) {
      f->f = nullptr;
      fatal_error(e, 5);
    }
  }
  // Missing values are counted for the level-2 file alone, so the note never refers to the level-1
  // file.
  if (missing > 0 && f2.f != nullptr) {
    rep_printf(e, "\n\nA residual file, called %s, has been created.  Note, some statistics\n", m.resfil2_name.c_str());
    rep_printf(e, "could not be computed and ");
    if (binary) {
      rep_printf(e, "have been set to missing.\n");
    } else {
      rep_printf(e, "a value of -99 has been entered. These should be\n");
      rep_printf(e, "recoded to 'missing values' before any analyses are performed.\n");
    }
  }
}

}  // namespace trv
