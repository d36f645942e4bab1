/*
 * Brings SPSS, Stata and SAS files into GVD files through ReadStat, and writes GVD files out as
 * tab-separated, comma-separated or SPSS files. On import, ReadStat calls the handlers here, which
 * gather variables, value labels and numeric rows in one shared Reading; only after the parse has
 * succeeded is the GVD file opened and written. A second small state, FileIo, records whether the
 * input ran out during a read, so that a cut file gets its own status rather than a general read
 * error. Export goes the other way, from a GVD file held in memory to a temporary file that is
 * renamed to the destination once it is complete.
 */
#include "korapp/ascii_to_gvd.h"
#include "kordata/foreign_import.h"

#include <readstat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>

#include "korutils/gvd_file.h"
#include "korutils/replace_ext.h"

namespace kordata {

namespace {

// Fills the cell of each numeric value that ReadStat reports as missing, and each cell of a new
// row until its value arrives.
constexpr double kMissing = -999999.0;

using Parser = readstat_error_t (*)(readstat_parser_t*, const char*, void*);

// The choice rests on the extension alone, not on the contents. A null result means the kind is
// not supported, which both ForeignFileSupported and ImportForeignFile test for.
Parser parserFor(const std::string& path) {
  const std::string ext = korutils::LowerExtension(path);
  if (ext == ".sav") return readstat_parse_sav;
  if (ext == ".por") return readstat_parse_por;
  if (ext == ".dta") return readstat_parse_dta;
  if (ext == ".sas7bdat" || ext == ".sd7") return readstat_parse_sas7bdat;
  if (ext == ".xpt" || ext == ".tpt") return readstat_parse_xport;
  return nullptr;
}

struct ImportVar {
  std::string name;
  bool numeric = false;
  std::string labelSet;
  std::string format;  // the file's display format ("%td", "DATE11", ...)
  // Counts numeric variables only, so it differs from the position in Reading::vars once a text
  // variable has come before. With variables text, numeric, numeric the columns are -1, 0, 1.
  int column = -1;  // GVD column of a numeric variable
};

// Filled by the ReadStat handlers during the parse and read by ImportForeignFile afterwards. The
// data is one flat vector, row after row, each row nNumeric wide, so its size stays a multiple of
// nNumeric.
struct Reading {
  std::vector<ImportVar> vars;
  std::map<std::string, ValueLabelTable> labelSets;
  std::vector<double> data;  // rows of the numeric variables
  int nNumeric = 0;
  // The index of the latest row that delivered a numeric value, counted from 0, so the number of
  // rows is this plus one. It stays -1 when no numeric value came.
  int rowsSeen = -1;
  long rowsAnnounced = -1;  // the row count the file's header gives (-1 unknown)
};

// The file read through our own handlers, which note whether it ended before a read was whole.
struct FileIo {
  int fd = -1;
  bool endedEarly = false;
};

// A failed open returns -1, which ReadStat takes as its open error; errors after that point come
// from the other handlers.
int ioOpen(const char* path, void* ctx) {
  auto& io = *static_cast<FileIo*>(ctx);
  io.fd = ::open(path, O_RDONLY);
  return io.fd;
}

int ioClose(void* ctx) {
  auto& io = *static_cast<FileIo*>(ctx);
  const int r = io.fd >= 0 ? ::close(io.fd) : 0;
  // Marks the descriptor as gone, so a second close does nothing and returns 0 instead of closing
  // a number the system may have given to another file.
  io.fd = -1;
  return r;
}

readstat_off_t ioSeek(readstat_off_t offset, readstat_io_flags_t whence, void* ctx) {
  auto& io = *static_cast<FileIo*>(ctx);
  const int w = whence == READSTAT_SEEK_SET ? SEEK_SET : whence == READSTAT_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return ::lseek(io.fd, offset, w);
}

// Reads until the request is filled, since a single read call may return fewer bytes than asked.
// If 100 bytes are wanted and 60 are left, it returns 60 and sets endedEarly. The flag alone
// proves no damage, because a reader may also run into the end of a sound file; ImportForeignFile
// therefore counts it only together with a parse error.
ssize_t ioRead(void* buf, size_t nbyte, void* ctx) {
  auto& io = *static_cast<FileIo*>(ctx);
  size_t got = 0;
  while (got < nbyte) {
    const ssize_t n = ::read(io.fd, static_cast<char*>(buf) + got, nbyte - got);
    // A signal interrupted the call before any byte came, so the same read is tried again rather
    // than reported as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return n;
    if (n == 0) {
      io.endedEarly = true;  // the file ends inside what the reader needed
      break;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Reports no progress, but must be set with the others because ReadStat hands every IO handler the
// same context, here a FileIo.
readstat_error_t ioUpdate(long, readstat_progress_handler, void*, void*) { return READSTAT_OK; }

int onMetadata(readstat_metadata_t* metadata, void* ctx) {
  static_cast<Reading*>(ctx)->rowsAnnounced = readstat_get_row_count(metadata);
  return READSTAT_HANDLER_OK;
}

int onVariable(int index, readstat_variable_t* variable, const char* valLabels, void* ctx) {
  auto& r = *static_cast<Reading*>(ctx);
  ImportVar v;
  const char* name = readstat_variable_get_name(variable);
  v.name = name ? name : "";
  v.numeric = readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_NUMERIC;
  if (valLabels) v.labelSet = valLabels;
  if (const char* format = readstat_variable_get_format(variable)) v.format = format;
  // The column is the count of numeric variables before this one, and the increment keeps nNumeric
  // equal to the row width that onValue uses.
  if (v.numeric) v.column = r.nNumeric++;
  // onValue looks variables up by ReadStat's index, so position in vars and index must agree. A
  // gap or a repeat stops the parse instead of putting values under the wrong variable.
  if (static_cast<size_t>(index) != r.vars.size()) return READSTAT_HANDLER_ABORT;
  r.vars.push_back(v);
  return READSTAT_HANDLER_OK;
}

// Labels are gathered by set name and joined to their variables only after the parse, because a
// file may deliver them late: Stata files keep them after the data.
int onValueLabel(const char* set, readstat_value_t value, const char* label, void* ctx) {
  auto& r = *static_cast<Reading*>(ctx);
  if (readstat_value_type_class(value) != READSTAT_TYPE_CLASS_NUMERIC) return READSTAT_HANDLER_OK;
  const double x = readstat_double_value(value);
  // The table's keys are 32-bit integers. NaN, infinity and numbers beyond that range are dropped
  // here, before the rounding and the cast, which would have no defined result for them.
  if (!std::isfinite(x) || std::fabs(x) > 2147483647.0) return READSTAT_HANDLER_OK;
  r.labelSets[set ? set : ""].Add(static_cast<int32_t>(std::lround(x)), label ? label : "");
  return READSTAT_HANDLER_OK;
}

// Called once per cell, row by row. The variables must all have been announced before the first
// value, since nNumeric fixes the width of a row.
int onValue(int obs, readstat_variable_t* variable, readstat_value_t value, void* ctx) {
  auto& r = *static_cast<Reading*>(ctx);
  const int index = readstat_variable_get_index(variable);
  if (index < 0 || static_cast<size_t>(index) >= r.vars.size()) return READSTAT_HANDLER_ABORT;
  const ImportVar& v = r.vars[static_cast<size_t>(index)];
  if (!v.numeric) return READSTAT_HANDLER_OK;
  // The first numeric value of a new row adds a whole row of missing markers, so the vector grows
  // by full rows only. Text values return before this and never start a row.
  if (obs != r.rowsSeen) {
    r.rowsSeen = obs;
    r.data.resize(r.data.size() + static_cast<size_t>(r.nNumeric), kMissing);
  }
  const bool missing = readstat_value_is_missing(value, variable) != 0;
  const double x = missing ? kMissing : readstat_double_value(value);
  // Counts back from the end to the start of the latest row, then forward to the column. With 3
  // numeric variables and two rows begun the size is 6, so column 1 of the second row is at 6 - 3
  // + 1 = 4.
  r.data[r.data.size() - static_cast<size_t>(r.nNumeric) + static_cast<size_t>(v.column)] = x;
  return READSTAT_HANDLER_OK;
}

// What the numbers of a date or time variable count, from its display format; empty for others.
// Stata's %td and %tc count days and milliseconds from 1 January 1960; SPSS's date formats count
// seconds from 14 October 1582; SAS's dates count days from 1 January 1960.
std::string dateCount(const std::string& path, const std::string& format) {
  const std::string ext = korutils::LowerExtension(path);
  std::string f;
  for (char c : format) f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Formats are compared by their beginning, so widths and trailing detail do not matter: "DATE11"
  // matches "DATE".
  auto starts = [&f](const char* p) { return f.rfind(p, 0) == 0; };
  if (ext == ".dta") {
    if (starts("%TD") || starts("%D")) return "days since 1 January 1960";
    if (starts("%TC")) return "milliseconds since 1 January 1960";
    if (starts("%TW")) return "weeks since 1960";
    if (starts("%TM")) return "months since January 1960";
    if (starts("%TQ")) return "quarters since 1960";
    if (starts("%TY")) return "years";
    return {};
  }
  if (ext == ".sav" || ext == ".por") {
    for (const char* d : {"DATETIME", "DATE", "ADATE", "EDATE", "SDATE", "JDATE", "YMDHMS", "MTIME", "DTIME",
                          "WKYR", "QYR", "MOYR"})
      if (starts(d)) return "seconds since 14 October 1582";
    if (starts("TIME")) return "seconds";
    return {};
  }
  // DATETIME has to stand before DATE, because the first match wins and "DATETIME20" also begins
  // with "DATE"; in the other order its seconds would be described as days.
  for (const char* d : {"DATETIME", "DATE", "MMDDYY", "DDMMYY", "YYMMDD", "MONYY", "WEEKDATE", "WORDDATE", "JULIAN"})
    if (starts(d)) return std::string(d) == "DATETIME" ? "seconds since 1 January 1960" : "days since 1 January 1960";
  return {};
}

std::string byteCount(std::uintmax_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Whether the file begins as a file of its kind does (SPSS system files with "$FL2" or "$FL3",
// Stata files with "<stata_dta>" or the version and byte-order bytes of the older forms); "" when
// it does, else what it is not.  Files of the other kinds are not looked at.
std::string notOfItsKind(const std::string& path) {
  const std::string ext = korutils::LowerExtension(path);
  if (ext != ".sav" && ext != ".dta") return {};
  std::ifstream in(path, std::ios::binary);
  char head[11] = {};
  in.read(head, sizeof head);
  // Takes only the bytes really read, so an empty or very short file gives a short string that
  // fails the comparisons below.
  const std::string h(head, static_cast<size_t>(in.gcount()));
  if (ext == ".sav")
    return h.rfind("$FL2", 0) == 0 || h.rfind("$FL3", 0) == 0 ? std::string()
                                                               : "it is not an SPSS system file: it does not begin with $FL2";
  // The cast to unsigned keeps bytes above 127 from turning negative. A file beginning with the
  // bytes 114 and 2 passes as an older form: 114 lies within 102 to 115, and 2 is one of the two
  // byte-order marks.
  const auto version = h.empty() ? 0 : static_cast<unsigned char>(h[0]);
  const bool older = h.size() >= 2 && version >= 102 && version <= 115 && (h[1] == 1 || h[1] == 2);
  return h == "<stata_dta>" || older ? std::string() : "it is not a Stata file: it begins with neither <stata_dta> nor a version";
}

// The number of cases the header of an SPSS or Stata file announces (-1 when it does not say, or
// the file is of another kind), read from its first bytes: so much of a cut file is there.
long announcedCases(const std::string& path) {
  const std::string ext = korutils::LowerExtension(path);
  std::ifstream in(path, std::ios::binary);
  std::string h(256, '\0');
  in.read(h.data(), static_cast<std::streamsize>(h.size()));
  h.resize(static_cast<size_t>(in.gcount()));
  // Builds the number from its highest byte down, whichever end that is stored at. The
  // little-endian bytes 44, 1, 0, 0 are taken as 0, 0, 1, 44 and give 256 + 44 = 300. A field that
  // reaches past the bytes read gives -1.
  auto number = [&h](size_t at, size_t width, bool little) -> long {
    if (at + width > h.size()) return -1;
    unsigned long long v = 0;
    for (size_t i = 0; i < width; ++i) {
      const auto b = static_cast<unsigned char>(h[at + (little ? width - 1 - i : i)]);
      v = (v << 8) | b;
    }
    // Passing through a signed 32-bit type turns four bytes of 255 into -1, the value that means
    // the count is unknown, instead of 4294967295.
    if (width == 4) return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(v)));
    return static_cast<long>(v);
  };
  if (ext == ".sav" && h.size() >= 84) {
    // the layout code (2 or 3) at 64 tells the byte order; the case count at 80
    const bool little = number(64, 4, true) == 2 || number(64, 4, true) == 3;
    return number(80, 4, little);
  }
  if (ext == ".dta") {
    if (h.rfind("<stata_dta>", 0) == 0) {
      const size_t n = h.find("<N>"), release = h.find("<release>");
      if (n == std::string::npos || release == std::string::npos) return -1;
      const bool little = h.find("<byteorder>LSF") != std::string::npos;
      // The count follows directly after the three characters of "<N>". It takes 4 bytes in
      // release 117 and 8 in the later ones.
      return number(n + 3, h.compare(release + 9, 3, "117") == 0 ? 4 : 8, little);
    }
    if (h.size() >= 10) return number(6, 4, h[1] == 2);  // the older forms: the count after the variables'
  }
  return -1;
}

// A Stata file of the tagged form (version 117 on) ends with its closing tag.
bool stataEndTagMissing(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<long>(in.tellg());
  char head[11] = {};
  in.seekg(0);
  in.read(head, sizeof head);
  // Only the tagged form has a closing tag, so for the older forms, and for a file too short to
  // hold the opening tag, the answer is false.
  if (std::string(head, sizeof head) != "<stata_dta>") return false;
  const std::string tag = "</stata_dta>";
  if (size < static_cast<long>(tag.size())) return true;
  std::string tail(tag.size(), '\0');
  in.seekg(size - static_cast<long>(tag.size()));
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return tail != tag;
}

}  // namespace

// Adding a value already present replaces its label and keeps its place; a new value goes to the
// front of its bucket. The bucket is the value as unsigned, divided by 16, modulo 17: 1 to 15 go
// to bucket 0, 16 to bucket 1, and 272 again to bucket 0, since 272 / 16 = 17.
void ValueLabelTable::Add(int32_t value, const std::string& label) {
  const uint32_t u = static_cast<uint32_t>(value);
  auto& bucket = buckets_[(u / 16u) % 17u];
  for (auto& entry : bucket)
    if (entry.first == value) {
      entry.second = label;
      return;
    }
  bucket.insert(bucket.begin(), {value, label});
}

// The order is by bucket, and within a bucket the newest value first, not by value: adding 1, 2, 3
// yields 3, 2, 1. ImportForeignFile numbers the categories in this order, so changing it changes
// the GVD files written.
std::vector<std::pair<int32_t, std::string>> ValueLabelTable::Ordered() const {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const auto& bucket : buckets_) out.insert(out.end(), bucket.begin(), bucket.end());
  return out;
}

size_t ValueLabelTable::size() const {
  size_t n = 0;
  for (const auto& bucket : buckets_) n += bucket.size();
  return n;
}

bool ForeignFileSupported(const std::string& source) { return parserFor(source) != nullptr; }

// The cheap checks come first, then the parse, then the sorting of its outcome, and last the
// writing. Every failure returns with a status of its own, and nothing is written to gvdPath
// before the parse has been accepted.
ImportResult ImportForeignFile(const std::string& source, const std::string& gvdPath) {
  ImportResult result;
  const Parser parse = parserFor(source);
  if (!parse) {
    result.status = ImportStatus::OtherOpenError;
    return result;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) {
    result.status = ImportStatus::DoesNotExist;
    return result;
  }
  if (const std::string wrong = notOfItsKind(source); !wrong.empty()) {
    result.status = ImportStatus::CannotRead;
    result.detail = wrong;
    return result;
  }
  Reading r;
  FileIo io;
  readstat_parser_t* parser = readstat_parser_init();
  readstat_set_open_handler(parser, ioOpen);
  readstat_set_close_handler(parser, ioClose);
  readstat_set_seek_handler(parser, ioSeek);
  readstat_set_read_handler(parser, ioRead);
  readstat_set_update_handler(parser, ioUpdate);
  // The IO handlers cast this context to FileIo, while the others get &r from the parse call. Both
  // objects live on this stack frame and outlast the parser, which is freed right after the parse.
  readstat_set_io_ctx(parser, &io);
  readstat_set_metadata_handler(parser, onMetadata);
  readstat_set_variable_handler(parser, onVariable);
  readstat_set_value_label_handler(parser, onValueLabel);
  readstat_set_value_handler(parser, onValue);
  const readstat_error_t err = parse(parser, source.c_str(), &r);
  readstat_parser_free(parser);
  const long rowsRead = r.rowsSeen + 1;
  // a file that ended inside what the reader needed, or before the rows its header announces
  const bool endTagMissing = err == READSTAT_OK && korutils::LowerExtension(source) == ".dta" && stataEndTagMissing(source);
  // Tested before the plain read errors, since a cut file often fails with one of those too. A
  // parse without error also counts as cut when rows are lacking: 100 announced and a last row
  // index of 59 give 60 read. Files without numeric variables are exempt from that, because their
  // rows are never counted.
  if ((err != READSTAT_OK && io.endedEarly) || (err == READSTAT_OK && r.rowsAnnounced > rowsRead && r.nNumeric > 0) ||
      endTagMissing) {
    result.status = ImportStatus::EndsEarly;
    const std::uintmax_t size = std::filesystem::file_size(source, ec);
    result.detail = "it holds " + byteCount(size);
    // If the parse stopped before ReadStat could report a row count, the header's first bytes may
    // still give it for the message.
    if (r.rowsAnnounced < 0) r.rowsAnnounced = announcedCases(source);
    if (r.rowsAnnounced >= 0)
      result.detail += ", its header announces " + std::to_string(r.rowsAnnounced) + " cases (" +
                       std::to_string(std::max(rowsRead, 0L)) + " read whole)";
    if (r.vars.empty()) result.detail += ", and it ends inside its dictionary of variables";
    if (endTagMissing) result.detail += ", and its closing tag </stata_dta> is missing";
    return result;
  }
  if (err == READSTAT_ERROR_OPEN || err == READSTAT_ERROR_READ) {
    result.status = ImportStatus::CannotRead;
    result.detail = readstat_error_message(err);
    return result;
  }
  if (err != READSTAT_OK) {
    // With no variable received, the failure came before the dictionary yielded anything;
    // otherwise it is reported as an error of the import itself.
    result.status = r.vars.empty() ? ImportStatus::OtherOpenError : ImportStatus::DictionaryError;
    result.detail = readstat_error_message(err);
    return result;
  }
  std::vector<engines::GvdVariable> vars;
  // Text variables are only listed in leftOut. The numeric ones are pushed in the order in which
  // onVariable gave out columns, so position in vars equals column in r.data.
  for (const ImportVar& v : r.vars) {
    if (!v.numeric) {
      result.leftOut.push_back(v.name);
      continue;
    }
    engines::GvdVariable g;
    // Gets the variables accepted so far along with the wanted name, and the result is compared
    // with the original so that the user can be told of each change.
    g.name = korapp::ValidVariableName(v.name, vars.size() + 1, vars);
    if (g.name != v.name) result.renamed.push_back(v.name + " as " + g.name);
    if (const std::string count = dateCount(source, v.format); !count.empty()) {
      result.dates.push_back(g.name + ": " + count);
      g.label = count.substr(0, 32);  // the sheet's label of the variable says what its numbers count
    }
    const auto set = r.labelSets.find(v.labelSet);
    // A variable becomes categorical only if it names a label set and that set has entries. The
    // test for an empty name matters because onValueLabel files sets without a name under "".
    if (!v.labelSet.empty() && set != r.labelSets.end() && set->second.size() > 0) {
      g.continuous = 0;
      const auto labels = set->second.Ordered();
      // Labels beyond the limit are dropped in the order Ordered gives, so the ones kept are not
      // necessarily those with the lowest values.
      const size_t k = std::min<size_t>(labels.size(), engines::kGvdMaxCategories);
      g.ncat = static_cast<int32_t>(k);
      for (size_t c = 0; c < k; ++c) {
        g.labels[c] = labels[c].second.substr(0, 7);
        g.values[c] = labels[c].first;
      }
    }
    vars.push_back(g);
  }
  korutils::GvdStreamWriter out;
  if (!out.Open(gvdPath, engines::GvdHeader{}, vars)) {
    result.status = ImportStatus::CannotWrite;
    return result;
  }
  // The values go out as one stream, row by row, matching the variables given to Open. The number
  // of cases is handed over only by Finish.
  for (double x : r.data) out.Value(x);
  const int cases = r.nNumeric == 0 ? 0 : static_cast<int>(r.data.size() / static_cast<size_t>(r.nNumeric));
  if (!out.Finish(cases)) {
    result.status = ImportStatus::CannotWrite;
    return result;
  }
  result.nVars = static_cast<int>(vars.size());
  result.nCases = cases;
  return result;
}

// Returns the text and the title of a message box, both empty for Ok. CannotWrite leaves the
// switch for the last return, which also serves any status without a case.
std::pair<std::string, std::string> ImportMessage(ImportStatus status, const std::string& path,
                                                  const std::string& detail) {
  const std::string q = "\n    \"" + path + "\"\n";
  const std::string why = detail.empty() ? std::string() : "(" + detail + ")";
  switch (status) {
    case ImportStatus::Ok: return {};
    case ImportStatus::EndsEarly:
      return {path + " ends early: " + detail + ". The file is cut short (a copy or a download that stopped); "
                  "nothing was imported.",
              "File Read Error"};
    case ImportStatus::AlreadyOpen: return {"File" + q + "already opened.", "Open File Error"};
    case ImportStatus::CannotRead: return {"Error when opening file for reading:" + q + why, "File Read Error"};
    case ImportStatus::DoesNotExist: return {"File" + q + "does not exist.", "File Not Found"};
    case ImportStatus::OtherOpenError: return {"Error when opening file:" + q + why, "File Open Error"};
    case ImportStatus::DictionaryError: return {"Error when importing file:" + q + why, "File Read Error"};
    case ImportStatus::CannotWrite: break;
  }
  return {"Error in attempting to write GVD file:\n" + path, "File Open Error"};
}

}  // namespace kordata

namespace kordata {

namespace {

// Fifteen significant digits hide the noise of binary fractions: 0.1 + 0.2 is written as 0.3.
// to_chars ignores the locale, so the decimal mark is a point everywhere and cannot clash with the
// comma that separates CSV fields.
std::string numberText(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

ssize_t writeBytes(const void* data, size_t len, void* ctx) {
  auto* out = static_cast<std::ofstream*>(ctx);
  out->write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
  // A stream that has failed answers -1 instead of the length, which makes ReadStat end the
  // writing with an error.
  return *out ? static_cast<ssize_t>(len) : -1;
}

// Variables and label sets must be declared before writing begins. From then on ok carries the
// first failure: the remaining steps are skipped, but the writer is still freed.
bool writeSav(const engines::GvdFile& f, std::ofstream& out) {
  readstat_writer_t* w = readstat_writer_init();
  readstat_set_data_writer(w, writeBytes);
  std::vector<readstat_variable_t*> vars;
  for (const engines::GvdVariable& g : f.vars) {
    readstat_variable_t* v = readstat_add_variable(w, g.name.c_str(), READSTAT_TYPE_DOUBLE, 0);
    if (!g.label.empty()) readstat_variable_set_label(v, g.label.c_str());
    if (g.ncat > 0) {
      readstat_label_set_t* set = readstat_add_label_set(w, READSTAT_TYPE_DOUBLE, ("L_" + g.name).c_str());
      for (int c = 0; c < g.ncat; ++c)
        readstat_label_double_value(set, g.values[static_cast<size_t>(c)], g.labels[static_cast<size_t>(c)].c_str());
      readstat_variable_set_label_set(v, set);
    }
    vars.push_back(v);
  }
  const size_t nv = f.vars.size();
  const long rows = nv == 0 ? 0 : static_cast<long>(f.data.size() / nv);
  bool ok = readstat_begin_writing_sav(w, &out, rows) == READSTAT_OK;
  for (long r = 0; ok && r < rows; ++r) {
    ok = readstat_begin_row(w) == READSTAT_OK;
    for (size_t j = 0; ok && j < nv; ++j) {
      // The data lies row by row, so with 3 variables the cell of row 2, column 1 is number 2 * 3
      // + 1 = 7.
      const double x = f.data[static_cast<size_t>(r) * nv + j];
      // The marker for missing comes from the header of the file being exported, not from
      // kMissing. Such cells become SPSS system-missing values rather than ordinary numbers.
      ok = (x == f.header.missing ? readstat_insert_missing_value(w, vars[j])
                                  : readstat_insert_double_value(w, vars[j], x)) == READSTAT_OK;
    }
    ok = ok && readstat_end_row(w) == READSTAT_OK;
  }
  ok = ok && readstat_end_writing(w) == READSTAT_OK;
  readstat_writer_free(w);
  return ok;
}

}  // namespace

// Returns 0 on success and 1 on any failure. The output is built in a temporary file, so an
// existing destination keeps its contents until the new file is whole.
int ExportFromGVD(const std::string& source, const std::string& destination, int kind) {
  engines::GvdFile f;
  if (korutils::ReadGvdFile(source, f) != korutils::GvdRead::Ok) return 1;
  if (kind != kExportTab && kind != kExportCsv && kind != kExportSav) return 1;
  const std::string temp = korutils::TempFileBeside(destination);
  if (temp.empty()) return 1;
  bool ok = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (kind == kExportSav) {
      ok = out && writeSav(f, out);
    } else {
      const char sep = kind == kExportCsv ? ',' : '\t';
      const size_t nv = f.vars.size();
      for (size_t j = 0; j < nv; ++j) out << (j ? std::string(1, sep) : std::string()) << f.vars[j].name;
      out << '\n';
      // The position in the flat data decides the punctuation: with 3 variables, cells 1 and 2 get
      // a separator in front and cell 2 ends the line. A missing value leaves its field empty, so
      // 1, missing, 3 becomes "1,,3".
      for (size_t k = 0; nv > 0 && k < f.data.size(); ++k) {
        if (k % nv) out << sep;
        if (f.data[k] != f.header.missing) out << numberText(f.data[k]);
        if (k % nv == nv - 1) out << '\n';
      }
      ok = static_cast<bool>(out);
    }
    out.close();
    // Closing flushes what is still buffered, and a full disk may show only then, so the stream is
    // checked again before the rename.
    ok = ok && !out.fail();
  }
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, destination, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return 1;
  }
  return 0;
}

}  // namespace kordata
