/*
 * Exports a finished fit as residual files and as a graph file. For residuals, cell_table or
 * unit_table first gathers the fit into a ResidualTable, and write_table then hands it to the
 * SPSS, Stata or text writer chosen by resfile_type, so the writers know nothing of the model. The
 * graph file bypasses the table and is written straight from the fit. Binary output goes through a
 * ByteWriter that must be flushed before its stream is closed; a failed write or close ends in
 * fatal_error.
 */
#include "result_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "results/graph_file.h"

namespace trv::txk2 {

namespace {

// The argument must not be negative: the conversion would wrap it to a huge index.
std::size_t z(long i) { return static_cast<std::size_t>(i); }

// A format packs type, width and decimals into one byte each: 0x050C03 is type 5 (F), width 0x0C =
// 12, 3 decimals.
constexpr std::int32_t spss_value_format = 0x050C03;  // F12.3
constexpr std::int32_t spss_count_format = 0x050800;  // F8.0
constexpr std::int32_t spss_id_format = 0x010C00;     // A12
constexpr std::int32_t spss_column_id_format = 0x050C03;

// A name cut at its first blank (leading blanks removed).
std::string short_name(const NameField& name) { return trimmed(name); }

// A residual file: its ID columns (ROWID, COLID), its value columns and records.
struct ResidualTable {
  // One name for a row or column file, two for a cell file; each record in ids has the same number
  // of entries.
  std::vector<std::string> id_names;
  std::vector<std::string> names;      // value columns
  std::vector<bool> counts;            // NK, NQ
  std::vector<std::int32_t> formats;   // SPSS print formats of the value columns
  // Pointers into the ID vectors of the fit, not copies, so the table must not outlive the
  // CrossedFit it was built from.
  std::vector<std::vector<const std::string*>> ids;
  // One vector per record, in the order of names: first the line_values on the ID line, then the
  // lists one after another.
  std::vector<std::vector<double>> values;
  // Text kinds: the values on the ID line, then the lists of values that
  // follow on lines of their own, with their print formats.
  int line_values = 0;
  std::vector<int> lists;
  // One format per entry of lists, used by write_text_records; the binary writers ignore it.
  std::vector<const char*> list_formats;

  // Columns must be added through here to keep names, formats and counts the same length: the
  // writers look up a format or count flag by the position of the name. Values have to be pushed
  // in the same order later.
  void add(const std::string& name, std::int32_t format = spss_value_format, bool count = false) {
    names.push_back(name);
    formats.push_back(format);
    counts.push_back(count);
  }
};

// The variables of a kept-list (entries holding variable numbers, 0 unused).
std::vector<int> kept(const std::vector<int>& list) {
  // Keeps the order of the list: {3, 0, 5} gives {3, 5}.
  std::vector<int> out;
  for (std::size_t v = 0; v < list.size(); ++v) {
    if (list[v] != 0) out.push_back(list[v]);
  }
  return out;
}

// A character ID record: leading blanks removed, cut at its first blank.
std::string id_text(const std::string& record) {
  // Stops at a NUL inside the record, so bytes after it do not enter the text. "  A12 B" gives
  // "A12"; with no blank after the ID, find returns npos and the whole rest is kept.
  std::string text(record.c_str(), strnlen(record.c_str(), record.size()));
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  text = text.substr(first);
  return text.substr(0, text.find(' '));
}

// Writes the header, one dictionary record per 8-byte element, the end mark and then the
// uncompressed cases. The element count in the header, the dictionary and the width of each case
// must agree, or a reader loses its place in the data.
void write_spss(Engine& e, ByteWriter& out, const ResidualTable& t, bool numeric_ids, float mdm_version) {
  const int per_id = numeric_ids ? 1 : 2;
  // A 12-character ID does not fit one 8-byte element and takes two. A cell file with character
  // IDs and 5 value columns has 2 * 2 + 5 = 9 elements.
  const int elements = static_cast<int>(t.id_names.size()) * per_id + static_cast<int>(t.names.size());
  std::string product = format_text("$FL2@(#) SPSS DATA FILE from %s version %.2lf", e.params.name.c_str(),
                                    static_cast<double>(mdm_version));
  product.append(18, ' ');
  out.write_text(product, 64, ' ');
  out.write_i32(2);
  out.write_i32(elements);
  out.write_i32(0);
  out.write_i32(0);
  out.write_i32(static_cast<std::int32_t>(t.values.size()));
  out.write_f64(100.0);
  const std::tm& tm = e.run.start_time;
  // The month is clamped because it indexes month_abbrev.
  const int month = std::clamp(tm.tm_mon, 0, 11);
  const std::string stamp = format_text("%2d %3s %02d%2d:%2d:%2d", tm.tm_mday, month_abbrev[z(month)],
                                        (tm.tm_year + 1900 - 2000) % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.write_text(stamp, 17, ' ');
  out.write_text("", 67, ' ');
  // Type 0 declares a number, a positive type a string of that length, and -1 the continuation of
  // the string before it. The format is written twice, once for printing and once for writing.
  auto variable = [&](std::int32_t type, std::int32_t format, const std::string& name) {
    out.write_i32(2);
    out.write_i32(type);
    out.write_i32(0);
    out.write_i32(0);
    out.write_i32(format);
    out.write_i32(format);
    out.write_text(name, 8, ' ');
  };
  for (std::size_t i = 0; i < t.id_names.size(); ++i) {
    if (numeric_ids) {
      // ROWID and the COLID of a column file F8.0, the COLID of a cell file F12.3
      variable(0, i == 1 ? spss_column_id_format : spss_count_format, t.id_names[i]);
    } else {
      variable(12, spss_id_format, t.id_names[i]);
      // The nameless continuation record stands for the second element of the 12-character ID.
      variable(-1, 0, "");
    }
  }
  for (std::size_t v = 0; v < t.names.size(); ++v) variable(0, t.formats[v], t.names[v]);
  out.write_i32(999);
  out.write_i32(0);
  for (std::size_t r = 0; r < t.values.size(); ++r) {
    for (const std::string* id : t.ids[r]) {
      if (numeric_ids) {
        // A numeric ID record already holds the eight raw bytes of a double, so it is copied
        // without conversion and must be at least 8 bytes long.
        out.write(id->data(), 8);
      } else {
        // Padded to 16 bytes, the two elements declared for it in the dictionary.
        out.write_text(id_text(*id), 16, ' ');
      }
    }
    for (double v : t.values[r]) out.write_f64(v);
  }
}

// Low byte first whatever the host's byte order: 300 (0x012C) is written as 2C 01. Only the low 16
// bits of v are kept.
void append_i16(ByteWriter& out, int v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff)};
  out.write(b, 2);
}

// The file has no markers between its sections, so each block must have exactly the length that
// follows from v, the number of variables. The type bytes fix how many bytes each value takes in
// the records at the end.
void write_stata(ByteWriter& out, const ResidualTable& t, bool numeric_ids) {
  const int v = static_cast<int>(t.id_names.size() + t.names.size());
  const unsigned char head[4] = {108, 2, 1, 0};
  out.write(head, 4);
  append_i16(out, v);
  out.write_i32(static_cast<std::int32_t>(t.values.size()));
  out.write_text("", 81 + 18);
  std::string types;
  // 100 is a double of 8 bytes and 108 an integer of 4; a string type is 127 plus its length, so
  // 139 means 12 characters. These are the sizes the record loop writes.
  for (std::size_t i = 0; i < t.id_names.size(); ++i) types.push_back(static_cast<char>(numeric_ids ? 100 : 139));
  for (bool count : t.counts) types.push_back(static_cast<char>(count ? 108 : 100));
  out.write(types.data(), types.size());
  auto name = [&](const std::string& n) {
    out.write_text(n, 8, ' ');
    out.write_text("", 1);
  };
  for (const std::string& n : t.id_names) name(n);
  for (const std::string& n : t.names) name(n);
  // Three empty sections in one: the sort list (2v + 2 bytes), the display formats (12v) and the
  // value-label names (9v), together 23v + 2. With v = 5 that is 117 bytes.
  out.write_text("", z(23 * v + 2));
  out.write_text("", z(81 * v));
  out.write_text("", 3);
  for (std::size_t r = 0; r < t.values.size(); ++r) {
    // Takes 8 or 12 bytes directly from the record, without trimming or padding, so each ID record
    // must be at least that long.
    for (const std::string* id : t.ids[r]) out.write(id->data(), numeric_ids ? 8 : 12);
    for (std::size_t k = 0; k < t.names.size(); ++k) {
      if (t.counts[k]) {
        out.write_i32(static_cast<std::int32_t>(t.values[r][k]));
      } else {
        out.write_f64(t.values[r][k]);
      }
    }
  }
}


// Names `stem` of one list, seven to a line, then a line end.
void text_names(std::string& out, const std::vector<std::string>& names, std::size_t from, int count, const char* format) {
  // Nine names make lines of 7 and 2. After exactly 7 or 14 names the break inside the loop is
  // held back, as the closing line end would otherwise leave an empty line. A count of 0 gives
  // just the line end.
  for (int i = 0; i < count; ++i) {
    out += format_text(format, names[from + z(i)].c_str());
    if ((i + 1) % 7 == 0 && i + 1 != count) out += "\n";
  }
  out += "\n";
}

// The head of a SYSTAT command file or a SAS data step.
std::string text_head(int kind, const ResidualTable& t, bool numeric_ids, int file) {
  // The program that runs this head reads the data by position, so its names and format groups
  // must follow the order and line breaks of write_text_records. Kind 3 is SYSTAT and the other
  // text kind SAS; file is 1 for cells, 2 for rows and 3 for columns.
  const bool systat = kind == 3;
  const bool cell = file == 1;
  std::string out;
  const char* dollar = numeric_ids ? "" : "$";
  static const char* const stems[] = {"", "RESFIL1", "RESROW", "RESCOL"};
  static const char* const lower[] = {"", "resfil1", "resrow", "rescol"};
  // Starts past the values of the ID line, whose names are spelled out in the literals below.
  std::size_t at = z(t.line_values);
  auto groups = [](int count) {
    std::vector<int> g;
    // Splits a list as its values are split over lines: 16 gives 7, 7, 2, and 0 gives no group.
    for (int left = count; left > 0; left -= 7) g.push_back(std::min(left, 7));
    return g;
  };
  // SYSTAT format groups, each separated from the one before by "/".
  auto slash_groups = [&](int count, bool& first) {
    // first is the caller's variable, so in a cell file a later list also gets its "/" after an
    // earlier one; the unit files reset it for each list.
    for (int g : groups(count)) {
      if (!first) out += "/";
      out += format_text("%2ld*#11", static_cast<long>(g));
      first = false;
    }
  };
  // The names of a unit file: EB, PV and the requested variables (when any).
  auto unit_names = [&](const char* numbered, const char* named) {
    for (std::size_t l = 0; l < t.lists.size(); ++l) {
      // Only an empty third list, the requested variables, is left out; the EB and PV lists write
      // their line even when empty.
      if (t.lists[l] == 0 && l == 2) break;
      text_names(out, t.names, at, t.lists[l], l == 2 ? named : numbered);
      at += z(t.lists[l]);
    }
  };
  if (systat) {
    out += format_text("BASIC\nSAVE %s\nINPUT (%s%s", stems[file], t.id_names[0].c_str(), dollar);
    if (cell) {
      out += format_text(",COLID%s,L1RESID,FITVAL,SIGMA,\n", dollar);
      bool extras = false;
      for (int count : t.lists) {
        if (count == 0) continue;
        extras = true;
        text_names(out, t.names, at, count, "%8.8s, ");
        at += z(count);
      }
      out += format_text("),(2*%s12,3*#11%s\n", numeric_ids ? "#" : "$", extras ? "/," : "");
      bool first = true;
      for (int count : t.lists) {
        if (count == 0) continue;
        slash_groups(count, first);
        out += ",\n";
      }
      out += ")\nRUN\n";
      return out;
    }
    out += file == 2 ? ",NJ,\n" : ",NQ,\n";
    unit_names("%s,", "%8.8s, ");
    out += format_text("),(%c12,#5/", numeric_ids ? '#' : '$');
    // Each EB group ends with its own "/", which is why the PV groups after it start with first =
    // true.
    for (int g : groups(t.lists[0])) out += format_text("%2ld*#11/", static_cast<long>(g));
    out += ",\n";
    bool first = true;
    slash_groups(t.lists[1], first);
    if (t.lists[2] != 0) out += "/";
    out += ",\n";
    if (t.lists[2] != 0) {
      first = true;
      slash_groups(t.lists[2], first);
      out += ",\n";
    }
    out += ")\nRUN\n";
    return out;
  }
  out += format_text("libname dir \".\";\ndata dir.%s;\ninfile cards;\nINPUT (%s", lower[file], t.id_names[0].c_str());
  int line = 2;
  if (cell) {
    out += " COLID L1RESID FITVAL SIGMA\n";
    for (int count : t.lists) {
      if (count == 0) continue;
      text_names(out, t.names, at, count, "%8.8s ");
      at += z(count);
    }
    out += format_text(") (%s12. %s12. 3*11.5\n", dollar, dollar);
    for (int count : t.lists) {
      if (count == 0) continue;
      for (int g : groups(count)) out += format_text("#%d %2ld*11.5 ", line++, static_cast<long>(g));
      out += "\n";
    }
    out += ");\ncards;\n";
    return out;
  }
  out += file == 2 ? " NK\n" : " NQ\n";
  unit_names("%s ", "%8.8s ");
  out += format_text(") (%s12. 5.\n", dollar);
  for (std::size_t l = 0; l < t.lists.size(); ++l) {
    if (t.lists[l] == 0 && l == 2) break;
    for (int g : groups(t.lists[l])) {
      // List 1, the PV values, is read with six decimals because it is printed with %11.6lf.
      out += format_text(l == 1 ? "#%d %2ld*11.6 " : "#%d %2ld*11.5 ", line++, static_cast<long>(g));
    }
    out += "\n";
  }
  out += ");\ncards;\n";
  return out;
}

// The records of a text kind, then its closing line.
void write_text_records(std::FILE* out, int kind, const ResidualTable& t, bool numeric_ids) {
  for (std::size_t r = 0; r < t.values.size(); ++r) {
    for (const std::string* id : t.ids[r]) {
      if (numeric_ids) {
        double v = 0.0;
        // Copying the bytes avoids reading a double through a char pointer, which might be
        // misaligned.
        std::memcpy(&v, id->data(), sizeof v);
        std::fprintf(out, "%12.0lf", v);
      } else {
        std::fprintf(out, "%12.12s", id->c_str());
      }
    }
    const std::vector<double>& v = t.values[r];
    // Three values on the ID line mark a cell file; a unit file has only its count there, printed
    // as an integer in five columns.
    if (t.line_values == 3) {
      std::fprintf(out, "%11.5lf%11.5lf%11.5lf\n", v[0], v[1], v[2]);
    } else {
      std::fprintf(out, "%5ld\n", static_cast<long>(v[0]));
    }
    std::size_t at = z(t.line_values);
    for (std::size_t l = 0; l < t.lists.size(); ++l) {
      const int count = t.lists[l];
      // An empty list takes no data line, just as it gets no format group in text_head.
      if (count == 0) continue;
      print_vector(1, 0, count, 7, v.data() + at, t.list_formats[l], out);
      at += z(count);
    }
  }
  // The closing line ends the data that stands in the command file itself; in SAS the lone
  // semicolon closes the cards block.
  std::fputs(kind == 3 ? "~\n" : ";\n", out);
}

// Types 3 and 5 are text and 8 is Stata; any other value gives an SPSS file.
void write_table(Engine& e, const RunSettings& s, const std::string& name, const ResidualTable& t, int file) {
  const bool numeric_ids = s.mdm.numeric_ids != 0;
  if (s.resfile_type == 3 || s.resfile_type == 5) {
    std::FILE* text = open_file(e, name, "wt");
    std::fputs(text_head(s.resfile_type, t, numeric_ids, file).c_str(), text);
    write_text_records(text, s.resfile_type, t, numeric_ids);
    // The error flag has to be read before fclose, after which the stream may not be touched. In
    // the next test fclose comes first, so the stream is closed even when a write had failed.
    const bool failed = std::ferror(text) != 0;
    if (std::fclose(text) != 0 || failed) fatal_error(e, 5, name);
    return;
  }
  std::FILE* binary = open_file(e, name, "wb");
  try {
    ByteWriter out(binary, name);
    if (s.resfile_type == 8) {
      write_stata(out, t, numeric_ids);
    } else {
      write_spss(e, out, t, numeric_ids, s.mdm.version);
    }
    // Flushing inside the try lets a failure on the last buffered bytes reach the catch as an
    // IoError; the stream is then closed before the run is ended.
    out.flush();
  } catch (const IoError&) {
    std::fclose(binary);
    fatal_error(e, 5, name);
  }
  if (std::fclose(binary) != 0) fatal_error(e, 5, name);
}

std::string effect_name(const char* stem, int i) { return format_text("%s%d", stem, i); }

// The row or column file: ID, count, EB, PV, the requested variables.
ResidualTable unit_table(const RunSettings& s, const CrossedFit& f, bool columns) {
  // The same code serves both sides: n is the number of random effects per unit and nv the number
  // of variables per unit in the data array.
  const int n = columns ? f.c : f.r;
  const long units = columns ? f.K : f.J;
  const int nv = columns ? s.mdm.nc : s.mdm.nr;
  const NameList& var_names = s.mdm.names[columns ? 2 : 1];
  const std::vector<double>& data = columns ? f.column_data : f.row_data;
  ResidualTable t;
  t.id_names = {columns ? "COLID" : "ROWID"};
  t.add(columns ? "NQ" : "NK", spss_count_format, true);
  for (int i = 0; i < n; ++i) t.add(effect_name("EB", i));
  // The PV columns are a lower triangle taken row by row: for n = 2, PV0, PV1 and PV2 are elements
  // (0,0), (1,0) and (1,1). The loop over a and b below must keep this order.
  for (int i = 0; i < n * (n + 1) / 2; ++i) t.add(effect_name("PV", i));
  std::vector<int> extra;
  for (int v : columns ? s.column_extra : s.row_extra) {
    if (v != 0) extra.push_back(v);
  }
  for (int v : extra) t.add(short_name(var_names.at(z(v))));
  t.line_values = 1;
  t.lists = {n, n * (n + 1) / 2, static_cast<int>(extra.size())};
  t.list_formats = {"%11.5lf", "%11.6lf", "%11.5f"};
  std::vector<long> row_cells(z(f.J), 0);
  for (long j = 0; j < f.J; ++j) row_cells[z(j)] = f.rows[z(j)].n;
  for (long u = 0; u < units; ++u) {
    std::vector<double> values;
    values.push_back(static_cast<double>(columns ? f.column_cells[z(u)] : row_cells[z(u)]));
    const double* effects = (columns ? f.column_effects.data() : f.row_effects.data()) + u * n;
    values.insert(values.end(), effects, effects + n);
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b <= a; ++b) {
        // Column matrices lie end to end in one array: u = 2, n = 2, a = 1, b = 0 gives (4 + 1) *
        // 2 + 0 = 10. Rows have a matrix of their own instead. Neither includes sigma squared,
        // which is multiplied in on the next line.
        const double d = columns ? f.v_inverse[z((u * n + a) * n + b)] : f.rows[z(u)].posterior[z(a * n + b)];
        values.push_back(f.sigma_squared * d);
      }
    }
    // Variable numbers start at 1 but the data has no place for number 0, hence the - 1; the name
    // table is indexed by the number itself. With nv = 4, variable 3 of unit 2 is at 2 * 4 + 3 - 1
    // = 10.
    for (int v : extra) values.push_back(data[z(u * nv + v - 1)]);
    t.ids.push_back({&(columns ? f.column_ids : f.row_ids)[z(u)]});
    t.values.push_back(std::move(values));
  }
  return t;
}

ResidualTable cell_table(const RunSettings& s, const CrossedFit& f) {
  ResidualTable t;
  t.id_names = {"ROWID", "COLID"};
  for (const char* n : {"L1RESID", "FITVAL", "SIGMA"}) t.add(n);
  // The three lists are pushed in this same order as names, as list lengths and as values;
  // changing one place alone would put values under wrong names.
  const std::vector<int> l1 = kept(s.l1_keep), rows = kept(s.row_keep), columns = kept(s.column_keep);
  for (int v : l1) t.add(short_name(s.mdm.names[0].at(z(v))));
  for (int v : rows) t.add(short_name(s.mdm.names[1].at(z(v))));
  for (int v : columns) t.add(short_name(s.mdm.names[2].at(z(v))));
  t.line_values = 3;
  t.lists = {static_cast<int>(l1.size()), static_cast<int>(rows.size()), static_cast<int>(columns.size())};
  t.list_formats = {"%11.5f", "%11.5f", "%11.5f"};
  const int n1 = s.mdm.n1, nr = s.mdm.nr, nc = s.mdm.nc;
  const double sigma = std::sqrt(f.sigma_squared);
  for (long j = 0; j < f.J; ++j) {
    const RowProducts& row = f.rows[z(j)];
    // Computed once per row j; entry i belongs to cell i of that row.
    const std::vector<double> fit = fitted_values(s, f, j);
    for (int i = 0; i < row.n; ++i) {
      const double* cell = row.cells.data() + z(i) * z(n1);
      // The column index of the cell picks both its column ID and its column variables.
      const long k = row.columns[z(i)];
      // When the fit carries a working outcome, residuals are taken from it instead of the raw
      // outcome variable. Either way L1RESID + FITVAL gives back the outcome used.
      const double y = f.working_outcome != nullptr ? (*f.working_outcome)[z(j)][z(i)] : cell[s.outcome - 1];
      std::vector<double> values{y - fit[z(i)], fit[z(i)], sigma};
      for (int v : l1) values.push_back(cell[v - 1]);
      for (int v : rows) values.push_back(f.row_data[z(j * nr + v - 1)]);
      for (int v : columns) values.push_back(f.column_data[z(k * nc + v - 1)]);
      t.ids.push_back({&f.row_ids[z(j)], &f.column_ids[z(k)]});
      t.values.push_back(std::move(values));
    }
  }
  return t;
}

// The predictors of the fixed part at one level (variables other than the intercept).
std::vector<int> fixed_part_variables(const RunSettings& s, int lev) {
  const int count = lev == level::cell ? s.mdm.n1 : lev == level::row ? s.mdm.nr : s.mdm.nc;
  // One place more than there are variables, so numbers 1 to count index it directly.
  std::vector<bool> used(z(count + 1), false);
  if (lev == level::cell) {
    // Level-1 predictors are found by their model flag, those of rows and columns by searching the
    // factors of the fixed terms.
    for (int v = 1; v <= count; ++v) used[z(v)] = s.model_flag.at(z(v)) == 1;
  } else {
    for (int t = 0; t < s.fixed_terms.used(); ++t) {
      const ModelTerm& term = s.fixed_terms[t];
      if (term.factor_count == 0) continue;
      for (int k = 0; k < 3; ++k) {
        // Variable 0 is the intercept and is not marked. A variable that occurs in several terms
        // sets the same flag again, so the result has no duplicates and is in ascending order.
        if (term.factor_level[z(k)] == lev && term.factor_var[z(k)] > 0) used[z(term.factor_var[z(k)])] = true;
      }
    }
  }
  std::vector<int> out;
  for (int v = 1; v <= count; ++v) {
    if (used[z(v)]) out.push_back(v);
  }
  return out;
}

}  // namespace

void write_residual_files(Engine& e, const RunSettings& s, const CrossedFit& f) {
  // The three files are independent of each other. The last argument must match the table, as
  // text_head picks the file name and layout by it.
  if (s.resfil1) write_table(e, s, s.resfil1_name, cell_table(s, f), 1);
  if (s.resrow) write_table(e, s, s.resrow_name, unit_table(s, f, false), 2);
  if (s.rescol) write_table(e, s, s.rescol_name, unit_table(s, f, true), 3);
}

void write_graph_file(Engine& e, const RunSettings& s, const CrossedFit& f) {
  std::FILE* file = open_file(e, s.graph_file, "wb");
  try {
    ByteWriter out(file, s.graph_file);
    out.write_text("GRTXK2", 6);
    out.write_f32(static_cast<float>(std::strtod(e.params.version.c_str(), nullptr)));
    // The count goes ahead of the coefficients for the reader, so f.p must equal the length of
    // f.gamma.
    out.write_i32(f.p);
    for (double g : f.gamma) out.write_f64(g);
    for (int lev : {level::cell, level::row, level::column}) {
      const std::vector<int> vars = fixed_part_variables(s, lev);
      out.write_i32(static_cast<std::int32_t>(vars.size()));
      // A level without predictors consists of its zero count alone.
      if (vars.empty()) continue;
      // The file stores all names, then all means, then all deviations, then the percentiles, so
      // the summaries of a level must be complete before the first one is written.
      std::vector<PredictorSummary> summaries;
      for (int v : vars) {
        std::vector<double> values;
        if (lev == level::cell) {
          for (const RowProducts& row : f.rows) {
            for (int i = 0; i < row.n; ++i) values.push_back(row.cells[z(i * s.mdm.n1 + v - 1)]);
          }
        } else {
          const int nv = lev == level::row ? s.mdm.nr : s.mdm.nc;
          const std::vector<double>& data = lev == level::row ? f.row_data : f.column_data;
          // The number of units follows from the length of the data: 12 values with nv = 4 give
          // units 0, 1 and 2. nv cannot be 0 here, since such a level has no predictors and was
          // skipped above.
          for (std::size_t u = 0; u * z(nv) < data.size(); ++u) values.push_back(data[u * z(nv) + z(v - 1)]);
        }
        summaries.push_back(summarize_predictor(s.mdm.names[z(lev)].at(z(v)), std::move(values)));
      }
      for (const PredictorSummary& p : summaries) out.write(p.name.data(), name_field_size);
      for (const PredictorSummary& p : summaries) out.write_f64(p.mean);
      for (const PredictorSummary& p : summaries) out.write_f64(p.sd);
      for (const PredictorSummary& p : summaries) {
        for (double q : p.percentiles) out.write_f64(q);
      }
    }
    out.flush();
  } catch (const IoError&) {
    std::fclose(file);
    fatal_error(e, 5, s.graph_file);
  }
  if (std::fclose(file) != 0) fatal_error(e, 5, s.graph_file);
}

}  // namespace trv::txk2
