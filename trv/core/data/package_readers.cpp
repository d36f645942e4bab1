/*
 * Reads cases from data files saved by statistics packages, with one PackageFile subclass per
 * format behind a common interface. open_package_level picks the subclass by raw_data_type, opens
 * the stream and lets the subclass's open parse the header into vars; a HeaderFailure thrown there
 * becomes a message that ends the run. Callers then find variables by name, mark the IDs and the
 * selected ones, and call read_package_case repeatedly. That call has read_record decode one case
 * into values and texts, parallel to vars, and hands out what the marks ask for. The marks, the
 * chosen list and the counters live in the PackageFile held by the level, so opening comes before
 * marking and marking before reading.
 */
#include "data/package_readers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "base/console.h"
#include "base/engine.h"
#include "base/fatal.h"
#include "base/files.h"
#include "data/ascii_reader.h"
#include "data/dbms_reader.h"
#include "shared/bytestream.h"
#include "shared/io_error.h"
#include "shared/spss.h"

namespace trv {

namespace {

// Levels are counted from 0 in the code and from 1 in messages, so callers pass lev + 1.
const char* const not_a_file = "The level-%d file does not seem to be a %s file!\n";
const char* const id_too_long = "Your ID variable is longer than 12 characters.\n";

// A failed header: the reader's message is printed; fatal code 1 with the file name.
struct HeaderFailure {};

// Built with shifts, so the result does not depend on the byte order of the host. Bytes 0x34 0x12
// give 0x1234.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::int16_t le16s(const unsigned char* p) { return static_cast<std::int16_t>(le16(p)); }
// Each byte is widened to unsigned before shifting: a top byte of 128 or more shifted by 24 as a
// signed int would run into the sign bit.
std::int32_t le32(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
// Copied with memcpy because p points into a byte buffer at whatever offset the field has, which
// need not be aligned for a float.
float le_f32(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
double le_f64(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

// True only if all n bytes came. After a short read gcount() still holds the number that did
// arrive, which SasFile::read_record uses. A zero n succeeds without touching the stream, even at
// its end.
bool read_exact(std::ifstream& in, void* buffer, std::size_t n) {
  if (n == 0) return true;
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

// Reads the bytes instead of seeking, because a seek past the end of a file can succeed and hide
// that the file is too short. Skipping 10000 bytes takes reads of 4096, 4096 and 1808.
bool skip_bytes(std::ifstream& in, std::uint64_t n) {
  std::vector<char> buffer(4096);
  while (n > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
    if (!read_exact(in, buffer.data(), k)) return false;
    n -= k;
  }
  return true;
}

// Leading blanks dropped, cut at the first blank or NUL.
std::string first_word(std::string_view text) {
  // "  AB C" gives a = 2 and b = 4, hence "AB". Text of blanks alone, or starting with NUL, gives
  // an empty string.
  std::size_t a = 0;
  while (a < text.size() && text[a] == ' ') ++a;
  std::size_t b = a;
  while (b < text.size() && text[b] != ' ' && text[b] != '\0') ++b;
  return std::string(text.substr(a, b - a));
}

// Cuts the name to width and justifies it. Stored names and the name looked up in find_var_by_name
// both pass through here with the same widths, which is what lets that function compare them byte
// by byte.
NameField name_in(std::string_view name, int width) {
  NameField f = name_from_text(name.substr(0, std::min<std::size_t>(name.size(), static_cast<std::size_t>(width))));
  justify_name_right(f, width);
  return f;
}

// The integer part of a numeric ID; above 9999999999999 `too_large` (if any) ends the run.
double numeric_id(Engine& e, double value, const char* too_large) {
  // The missing code is returned before truncation and the limit test, so a missing ID stays
  // recognisable. Otherwise the fraction is dropped towards zero: 12.9 becomes 12 and -12.9
  // becomes -12.
  if (value == missing_value) return value;
  const double v = std::trunc(value);
  if (too_large != nullptr && v > large_value_code) {
    con_printf(e, "%s", too_large);
    error_stop(e);
  }
  return v;
}

// ---------------------------------------------------------------------------
// Stata .dta (formats 108, 110, 113)

// A file that begins as Stata 13 and later write theirs.
bool stata_tagged(const std::string& path) {
  // Uses a stream of its own and compares the 11 characters of the tag. A file that cannot be
  // opened or is shorter than that counts as not tagged.
  std::ifstream f(path, std::ios::binary);
  char head[11] = {};
  return f.read(head, sizeof head) && std::string_view(head, sizeof head) == "<stata_dta>";
}

// Reader for the binary formats 108, 110 and 113. open fixes the layout, from which type codes,
// field widths and missing codes follow, and leaves the stream at the first case; read_record then
// relies on that position and on the case count from the header.
class StataFile : public PackageFile {
 public:
  // 6, 7 or 8 for formats 108, 110 and 113. Layout 8 has its own type codes and missing values;
  // layout 6 differs from 7 in shorter name fields and in two-byte lengths in the blocks before
  // the data.
  int layout = 8;
  bool whole_ids = false;  // numeric IDs: the integer part of the value
  long observations = 0;
  // Cases consumed so far. A failed read sets it to observations, so that a further call returns
  // the end without reading.
  long read_count = 0;

  // Text types carry their length in the code: in layout 8 the code is the length, in the older
  // layouts it is 127 plus the length.
  static bool string_type(int layout, int type) { return layout == 8 ? type < 251 : type >= 128; }
  // Refuses layout 8 codes 0 and 245 to 250, and in the older layouts whatever is below 128 and
  // not one of the five letters.
  static bool known_type(int layout, int type) {
    if (layout == 8) return (type >= 1 && type <= 244) || type >= 251;
    return type >= 128 || type == 'b' || type == 'i' || type == 'l' || type == 'f' || type == 'd';
  }
  // Bytes one value takes in a case. A text of ten characters has code 10 in layout 8 and 137 in
  // the older ones, where 137 - 127 = 10. Call it for codes known_type accepts; others could give
  // zero or a negative width.
  static int value_width(int layout, int type) {
    if (layout == 8) {
      switch (type) {
        case 251: return 1;
        case 252: return 2;
        case 253: return 4;
        case 254: return 4;
        case 255: return 8;
        default: return type;
      }
    }
    switch (type) {
      case 'b': return 1;
      case 'i': return 2;
      case 'l': return 4;
      case 'f': return 4;
      case 'd': return 8;
      default: return type - 127;
    }
  }

  // Walks the header strictly in file order, since each part is found only by having consumed the
  // one before it: fixed header, type codes, names, skipped lists, variable-length blocks, data.
  void open(Engine& e, int lev) {
    unsigned char head[10];
    // One byte is read first, so that a file of another version or kind is refused by its format
    // number before its length matters.
    if (!read_exact(in, head, 1)) {
      con_printf(e, not_a_file, lev + 1, "Stata");
      throw HeaderFailure{};
    }
    const int format = head[0];
    if (format == 108) {
      layout = 6;
    } else if (format == 110) {
      layout = 7;
    } else if (format == 113) {
      layout = 8;
    } else if (format < 108 || format > 127) {
      // Numbers outside 108 to 127 are taken as a foreign file. 109, 111, 112 and 114 to 127 go to
      // the next branch, which reports an unsupported version instead.
      con_printf(e, not_a_file, lev + 1, "Stata");
      throw HeaderFailure{};
    } else {
      // the refusal that follows takes a line of its own
      con_printf(e, "So sorry, but %s cannot read this version of stata\n", e.params.name.c_str());
      throw HeaderFailure{};
    }
    if (!read_exact(in, head + 1, 9)) short_header(e, lev);
    // A byte order of 1 means high byte first. The number readers used here take the low byte
    // first, so such a file would give wrong counts and values.
    if (head[1] == 1) {
      con_printf(e, "This file seems to have been created on a different platform!\n");
      throw HeaderFailure{};
    }
    const int count = le16(head + 4);
    observations = le32(head + 6);
    // A negative count is treated like a truncated header. The 99 bytes are the rest of the fixed
    // part, passed over unread because the type codes start right after them.
    if (observations < 0 || !skip_bytes(in, 99)) short_header(e, lev);
    const std::size_t v = static_cast<std::size_t>(count);
    std::vector<unsigned char> types(v);
    if (!read_exact(in, types.data(), v)) short_header(e, lev);
    // Name fields have a fixed width that includes the closing NUL: 8 + 1 in layout 6, 32 + 1 in
    // the later ones. What follows the NUL in a field is ignored.
    const std::size_t name_width = layout == 6 ? 9 : 33;
    vars.assign(v, PackageVar{});
    for (std::size_t i = 0; i < v; ++i) {
      std::string raw(name_width, '\0');
      if (!read_exact(in, raw.data(), name_width)) short_header(e, lev);
      const std::string name = raw.substr(0, raw.find('\0'));
      // Refused rather than shortened: name_in would cut at 8 characters, and two long names with
      // the same beginning would become one.
      if (name.size() > 8) {
        con_printf(e, "Stata may allow for variable name lengths > 8, but not the TRVs!\n");
        throw HeaderFailure{};
      }
      PackageVar& var = vars[i];
      var.type = types[i];
      var.numeric = !string_type(layout, var.type);
      // Must come before value_width, which is meaningful for known codes only. It also bounds a
      // text at 244 bytes, so a value fits the 256-byte buffer in read_record.
      if (!known_type(layout, var.type)) short_header(e, lev);
      var.width = var.numeric ? 0 : value_width(layout, var.type);
      var.name = name_in(name, 8);
    }
    const std::uint64_t nv = v;
    // Size of the per-variable lists between the names and the blocks, none of which is used. Two
    // variables in layout 8 give 6 + 24 + 66 + 162 = 258 bytes, in layout 6 only 6 + 24 + 18 + 162
    // = 210.
    const std::uint64_t lists = 2 * (nv + 1) + 12 * nv + (layout == 6 ? 9 : 33) * nv + 81 * nv;
    if (!skip_bytes(in, lists)) short_header(e, lev);
    for (;;) {
      unsigned char field[5];
      const std::size_t len_bytes = layout == 6 ? 2 : 4;
      if (!read_exact(in, field, 1 + len_bytes)) short_header(e, lev);
      // The four-byte length is taken as unsigned, so a high top bit means a very long block,
      // which then fails in skip_bytes, and not a negative one.
      const std::uint64_t length =
          layout == 6 ? le16(field + 1) : static_cast<std::uint32_t>(le32(field + 1));
      // Type 0 with length 0 closes the blocks, and the first case follows at once. A zero type
      // with a length is skipped like another block.
      if (field[0] == 0 && length == 0) break;
      if (!skip_bytes(in, length)) short_header(e, lev);
    }
    // Sized like vars, because a variable's index is used in the three arrays alike.
    values.assign(v, 0.0);
    texts.assign(v, std::string());
  }

  [[noreturn]] static void short_header(Engine& e, int lev) {
    con_printf(e, not_a_file, lev + 1, "Stata");
    throw HeaderFailure{};
  }

  // Returns 0 with a case in values and texts, or 1 at the end. The counts are copied to the base
  // fields on entry, so read_package_case can quote them if the file turns out short.
  int read_record(Engine& /*e*/, int /*lev*/) override {
    claimed_cases = observations;
    cases_read = read_count;
    // The end comes from the header's count and not from the end of the file, so bytes after the
    // last case are not decoded as another one.
    if (read_count >= observations) return 1;
    unsigned char buffer[256];
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const PackageVar& var = vars[i];
      const int width = var.numeric ? value_width(layout, var.type) : var.width;
      if (!read_exact(in, buffer, static_cast<std::size_t>(width))) {
        // The header promised this case, so running out of bytes here means a truncated file, even
        // when the break falls exactly between two cases.
        cut_short = true;
        read_count = observations;
        return 1;
      }
      if (!var.numeric) {
        // Texts are padded to the variable's width. They are cut at the first NUL; one that fills
        // its whole width has no NUL and is kept entire.
        const std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(width));
        texts[i] = text.substr(0, text.find('\0'));
        continue;
      }
      values[i] = number(var.type, buffer);
    }
    cases_read = ++read_count;
    return 0;
  }

  // A value, or missing_value for "." and the extended missing values ".a" to ".z": the top of
  // each type's range (a float or double from 2^127 or 2^1023 on).
  double number(int type, const unsigned char* p) const {
    // Layout 8 reserves 27 codes at the top of each integer type for missing values: 101 to 127 in
    // one byte, 32741 to 32767 in two. So 100 and 32740 are still data. The signed char cast keeps
    // negative one-byte values negative whatever the sign of plain char.
    if (layout == 8) {
      switch (type) {
        case 251: {
          const int v = static_cast<signed char>(p[0]);
          return v >= 101 ? missing_value : v;
        }
        case 252: {
          const int v = le16s(p);
          return v >= 32741 ? missing_value : v;
        }
        case 253: {
          const std::int32_t v = le32(p);
          return v >= 2147483621 ? missing_value : v;
        }
        case 254: {
          const float v = le_f32(p);
          return v >= 0x1p127f ? missing_value : static_cast<double>(v);
        }
        default: {
          const double v = le_f64(p);
          return v >= 0x1p1023 ? missing_value : v;
        }
      }
    }
    // The older layouts reserve just the highest integer of each type, so a one-byte 126 is a
    // value here and 127 is missing, while layout 8 would call both missing.
    switch (type) {
      case 'b': {
        const int v = static_cast<signed char>(p[0]);
        return v == 127 ? missing_value : v;
      }
      case 'i': {
        const int v = le16s(p);
        return v == 32767 ? missing_value : v;
      }
      case 'l': {
        const std::int32_t v = le32(p);
        return v == 2147483647 ? missing_value : v;
      }
      case 'f': {
        const float v = le_f32(p);
        return v >= 0x1p127f ? missing_value : static_cast<double>(v);
      }
      default: {
        const double v = le_f64(p);
        return v >= 0x1p1023 ? missing_value : v;
      }
    }
  }

  // Replaces the base version because IDs are treated differently here: a numeric ID may keep its
  // fraction, and a text ID is copied as stored without normalize_id.
  void make_id(Engine& e, int index, GroupId& id) const override {
    const std::size_t i = static_cast<std::size_t>(index);
    if (vars[i].numeric) {
      // An ID of 12.75 becomes 12 with whole_ids and stays 12.75 without it. The missing code is
      // exempt from the size limit that follows.
      const double v = whole_ids ? std::trunc(values[i]) : values[i];
      if (v != missing_value && v > large_value_code) {
        con_printf(e, "%s", id_digits_message);
        error_stop(e);
      }
      id.number = v;
      return;
    }
    const std::string& text = texts[i];
    // Must stay ahead of the memcpy, which copies text.size() bytes into the fixed-size field.
    if (text.size() > 12) {
      con_printf(e, "%s", id_too_long);
      error_stop(e);
    }
    // Starts from a fresh field, so that a shorter ID does not keep the tail of the one before it.
    id.text = NameField();
    std::memcpy(id.text.data(), text.data(), text.size());
  }
};

// ---------------------------------------------------------------------------
// SPSS .sav, through the shared dictionary and element readers

// A file that begins as an SPSS system file compressed with ZLIB.
bool spss_zlib(const std::string& path) {
  // 76 bytes are needed because the compression code is the integer at offset 72; "$FL2" alone
  // does not tell, since the other compressions share it. A shorter file gives false and is left
  // for SpssFile::open to judge.
  std::ifstream f(path, std::ios::binary);
  unsigned char head[76] = {};
  if (!f.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  return std::memcmp(head, "$FL3", 4) == 0 || (std::memcmp(head, "$FL2", 4) == 0 && le32(head + 72) == 2);
}

// Reader built on the shared dictionary and element functions. A case is a run of elements, one
// per entry of vars, and a long text takes several entries, so vars, declared, values and texts
// must keep the same length and order as the dictionary.
class SpssFile : public PackageFile {
 public:
  // Passed to spssNext for each element. open fills in its compression, bias and system-missing
  // value from the dictionary, which must happen before the first read.
  engines::SpssCursor cursor;
  std::unique_ptr<engines::ByteReader> reader;
  std::vector<engines::SpssVariable> declared;  // the variable records: their missing values

  void open(Engine& e, int lev) {
    reader = std::make_unique<engines::ByteReader>(in);
    // The size is measured up front because the checks and the dictionary reader need it. A failed
    // tellg gives -1, which becomes 0 and is refused as too short.
    in.seekg(0, std::ios::end);
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    in.seekg(0);
    unsigned char head[68];
    // The integer at offset 64 also exposes the byte order: a 2 stored high byte first reads here
    // as 33554432 and is refused.
    if (size < 68 || !read_exact(in, head, 68) || std::memcmp(head, "$FL2", 4) != 0 || le32(head + 64) < 0 ||
        le32(head + 64) > 3) {
      con_printf(e, not_a_file, lev + 1, "SPSS");
      throw HeaderFailure{};
    }
    // the case count of the header (-1: not given)
    unsigned char count[4];
    // The count ends at byte 84, so it is read only if the file reaches that far; a shorter file
    // leaves the decision to the dictionary reader.
    in.seekg(80);
    if (size >= 84 && read_exact(in, count, 4)) claimed_cases = le32(count) >= 0 ? le32(count) : -1;
    // A seek on a stream whose fail flag is set does nothing, so flags left by the optional read
    // of the count are dropped first.
    in.clear();
    // The dictionary is read from the integer at offset 64 on, hence size - 64 bytes remain. The
    // earlier test for 68 bytes keeps that subtraction from wrapping.
    in.seekg(64);
    engines::SpssDictionary dict;
    try {
      dict = engines::readSpssDictionary(*reader, size - 64);
    } catch (const engines::SpssError& err) {
      // more than three missing values of a variable: not a file of this kind
      if (std::string_view(err.what()).find("missing values") != std::string_view::npos) {
        con_printf(e, not_a_file, lev + 1, "SPSS");
        throw HeaderFailure{};
      }
      strange(e, lev);
    } catch (const engines::IoError&) {
      strange(e, lev);
    }
    cursor.compression = dict.compression;
    cursor.bias = dict.bias;
    cursor.sysmis = dict.sysmis;
    const std::size_t n = dict.variables.size();
    // Kept beyond this call because read_record needs the declared missing values after dict is
    // gone.
    declared = dict.variables;
    vars.assign(n, PackageVar{});
    for (std::size_t i = 0; i < n; ++i) {
      const engines::SpssVariable& sv = dict.variables[i];
      PackageVar& var = vars[i];
      var.type = sv.type;
      var.numeric = sv.type == 0;
      // Type 0 is a number, a positive type the width of a text, and -1 a continuation of the text
      // before it. A text of width 20 fills three eight-byte elements, so it has one listed entry
      // and two unlisted ones. The unlisted entries stay in vars because read_record must consume
      // their elements.
      var.listed = sv.type != -1;
      var.width = sv.type > 0 ? sv.type : 0;
      std::string name = first_word(sv.name);
      std::string key = name;
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Long names are looked up by the short name in capitals. One of at most 8 characters
      // replaces the short name, so INCOME can become Income; a longer one is ignored and the
      // short name stays.
      const auto found = dict.longNames.find(key);
      if (found != dict.longNames.end() && found->second.size() <= 8) name = found->second;
      var.name = name_in(name, 8);
    }
    values.assign(n, 0.0);
    texts.assign(n, std::string());
  }

  [[noreturn]] static void strange(Engine& e, int lev) {
    con_printf(e, "The level-%d SPSS has a strange header.\n", lev + 1);
    throw HeaderFailure{};
  }

  int read_record(Engine& /*e*/, int /*lev*/) override {
    try {
      // Exactly one element is taken per entry, continuations included; skipping one would shift
      // the values that follow it.
      for (std::size_t i = 0; i < vars.size(); ++i) {
        const engines::SpssElement el = engines::spssNext(*reader, cursor);
        using Kind = engines::SpssElement::Kind;
        // An end at i = 0 is the normal end unless the header promised more: 10 claimed and 8 read
        // is cut short. With a claim of -1, just an end at i > 0 tells.
        if (el.kind == Kind::EndCode || el.kind == Kind::EndOfFile) {
          // an end inside a record, or before the cases of the header
          cut_short = i > 0 || (claimed_cases >= 0 && cases_read < claimed_cases);
          return 1;
        }
        const PackageVar& var = vars[i];
        if (var.numeric) {
          // command 254 on a number, the file's system-missing value and the values and
          // ranges it declares missing are missing
          values[i] = el.kind != Kind::Value || engines::spssMissing(declared[i], el) ? missing_value : el.value;
        } else {
          texts[i] = engines::spssText(el);
        }
      }
    } catch (const engines::IoError&) {
      // A read error from the shared reader is reported as a truncated file, with cases_read still
      // counting the complete cases only.
      cut_short = true;
      return 1;
    }
    ++cases_read;
    return 0;
  }

  // Numeric IDs use the base rules. Text IDs need their pieces joined first, since a text wider
  // than 8 is spread over several entries of texts.
  void make_id(Engine& e, int index, GroupId& id) const override {
    const std::size_t i = static_cast<std::size_t>(index);
    if (vars[i].numeric) {
      PackageFile::make_id(e, index, id);
      return;
    }
    std::string text = texts[i];
    // An ID holds at most 12 characters: the 8 of the first element and 4 of its continuation. The
    // test for type -1 keeps a neighbouring variable from being joined on.
    if (vars[i].width > 8 && i + 1 < vars.size() && vars[i + 1].type == -1) text += texts[i + 1].substr(0, 4);
    id.text = normalize_id(text);
  }
};

// ---------------------------------------------------------------------------
// SAS V5 transport (80-byte records, big-endian IBM floating point)

class SasFile : public PackageFile {
 public:
  // Size of one variable descriptor, 140 or 136 as the file states. The fields used below end at
  // byte 87, inside either size.
  int descriptor_length = 140;
  // Sum of the variable widths: cases follow each other at this distance, without regard to the
  // 80-byte records.
  std::size_t observation_length = 0;
  std::vector<unsigned char> observation;
  // Position of the first case, used to work out whether trailing blanks reach exactly to an
  // 80-byte boundary.
  std::uint64_t bytes_before_observations = 0;
  bool whole_records = true;  // the file is a whole number of 80-byte records

  [[noreturn]] static void not_transport(Engine& e, int lev) {
    con_printf(e, not_a_file, lev + 1, "SAS transport");
    throw HeaderFailure{};
  }

  // Reads eight fixed 80-byte records, of which the first identifies the file, the fourth gives
  // the descriptor size and the eighth the number of variables. The descriptors, their padding and
  // the observation header follow.
  void open(Engine& e, int lev) {
    char records[8][80];
    for (auto& record : records) {
      if (!read_exact(in, record, 80)) not_transport(e, lev);
    }
    if (std::memcmp(records[0], "HEADER RECORD*******LIBRARY HEADER RECORD", 41) != 0) not_transport(e, lev);
    // Three characters at offset 75 of the fourth record. Another size ends the run here directly,
    // without the closer look at the file that a HeaderFailure leads to.
    const std::string length(records[3] + 75, 3);
    if (length == "140") {
      descriptor_length = 140;
    } else if (length == "136") {
      descriptor_length = 136;
    } else {
      con_printf(e, not_a_file, lev + 1, "SAS transport");
      error_stop(e);
    }
    int count = 0;
    // Four decimal digits, so "0012" gives 12. A blank or other character is refused rather than
    // read as zero.
    for (int k = 54; k < 58; ++k) {
      const char c = records[7][k];
      if (c < '0' || c > '9') not_transport(e, lev);
      count = count * 10 + (c - '0');
    }
    if (count < 1) not_transport(e, lev);
    vars.assign(static_cast<std::size_t>(count), PackageVar{});
    std::vector<unsigned char> d(static_cast<std::size_t>(descriptor_length));
    std::uint64_t total = 0;
    for (PackageVar& var : vars) {
      if (!read_exact(in, d.data(), d.size())) not_transport(e, lev);
      // Integers in this format are stored high byte first, so the first byte is the one shifted.
      // Kind 1 is a number, 2 a text.
      const int kind = d[0] << 8 | d[1];
      const int len = d[4] << 8 | d[5];
      var.numeric = kind == 1;
      if (kind != 1 && kind != 2) not_transport(e, lev);
      var.width = len;
      // numbers of 2..8 bytes, texts of at least one
      if ((var.numeric && (len < 2 || len > 8)) || len < 1) not_transport(e, lev);
      var.name = name_in(first_word(std::string_view(reinterpret_cast<const char*>(d.data()) + 8, 8)), 8);
      var.offset = static_cast<int>(static_cast<std::uint32_t>(d[84]) << 24 | static_cast<std::uint32_t>(d[85]) << 16 |
                                    static_cast<std::uint32_t>(d[86]) << 8 | d[87]);
      total += static_cast<std::uint64_t>(len);
    }
    observation_length = static_cast<std::size_t>(total);
    // A second pass, because the length of a case is known only after the last descriptor.
    // read_record uses the offsets unchecked and depends on this test: with widths 8 and 20 the
    // total is 28, so offset 8 fits the second variable and 9 does not.
    for (const PackageVar& var : vars) {
      if (var.offset < 0 || static_cast<std::uint64_t>(var.offset) + static_cast<std::uint64_t>(var.width) > total) {
        not_transport(e, lev);
      }
    }
    // The 640 bytes are the eight records above. The descriptors are padded to a multiple of 80:
    // three of 140 bytes give 1060, which is 20 past a boundary, so 60 are skipped.
    const std::uint64_t used = 640 + static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(descriptor_length);
    if (used % 80 != 0 && !skip_bytes(in, 80 - used % 80)) not_transport(e, lev);
    char obs[80];
    if (!read_exact(in, obs, 80) || std::memcmp(obs, "HEADER RECORD*******OBS", 23) != 0) not_transport(e, lev);
    // The position is noted before seeking to the end to test the file size, and restored
    // afterwards so that reading starts at the first case.
    bytes_before_observations = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0, std::ios::end);
    whole_records = static_cast<std::uint64_t>(in.tellg()) % 80 == 0;
    in.seekg(static_cast<std::streamoff>(bytes_before_observations));
    observation.assign(observation_length, 0);
    values.assign(vars.size(), 0.0);
    texts.assign(vars.size(), std::string());
  }

  int read_record(Engine& /*e*/, int /*lev*/) override {
    // With a length of zero read_exact would succeed each time and the cases would have no end.
    if (observation_length == 0) return 1;
    if (!read_exact(in, observation.data(), observation_length)) {
      // the file is written in whole 80-byte records: a part of one is a cut
      const std::size_t got = static_cast<std::size_t>(in.gcount());
      // Only the bytes that arrived are tested, as the rest of the buffer still holds the previous
      // case. Example: cases start at 1200 and are 28 long. After 11 of them the position is 1508,
      // and 12 blanks reach 1520 = 19 * 80, so this is padding and not a cut.
      const bool padding = std::all_of(observation.begin(), observation.begin() + static_cast<long>(got),
                                        [](unsigned char c) { return c == ' '; });
      cut_short = got > 0 && !(padding && (bytes_before_observations + static_cast<std::uint64_t>(cases_read) *
                                                                          observation_length + got) % 80 == 0);
      // The tail looked normal, but the size is not a multiple of 80, so the last record is
      // incomplete after all.
      if (!cut_short && !whole_records) cut_short = ends_inside_record = true;
      return 1;
    }
    // Padding can be longer than a short case, so it may be read as one or more whole cases of
    // blanks. The first of these ends the data.
    if (std::all_of(observation.begin(), observation.end(), [](unsigned char c) { return c == ' '; })) {
      if (!whole_records) cut_short = ends_inside_record = true;
      return 1;
    }
    ++cases_read;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const PackageVar& var = vars[i];
      // Located by the descriptor's own offset, so the variables need not be listed in the order
      // of their bytes.
      const unsigned char* field = observation.data() + var.offset;
      if (var.numeric) {
        values[i] = sas_xport_to_double(field, var.width);
      } else {
        texts[i].assign(reinterpret_cast<const char*>(field), static_cast<std::size_t>(var.width));
      }
    }
    return 0;
  }

};

// ---------------------------------------------------------------------------
// SYSTAT .SYS (one-byte record markers; records over 128 bytes in blocks)

class SystatFile : public PackageFile {
 public:
  // Decides the size of a number in a case and, in read_record, whether the single-precision
  // missing code has to be translated.
  int precision = 1;  // 1 four-byte floats, 2 eight-byte doubles
  int numeric_count = 0;
  int string_count = 0;

  // Selected variables are delivered in the order they were chosen, not in file order;
  // read_package_case and package_selected_names both follow this.
  bool choice_order() const override { return true; }

  [[noreturn]] static void not_systat(Engine& e, int lev) {
    con_printf(e, not_a_file, lev + 1, "SYSTAT");
    throw HeaderFailure{};
  }

  // Handles two beginnings. If the nine bytes hold a usable precision, they are the header itself;
  // if not, text lines come first and the header follows them.
  void open(Engine& e, int lev) {
    unsigned char head[9];
    if (!read_exact(in, head, 9)) not_systat(e, lev);
    int count = le16s(head + 2);
    int c = le16s(head + 6);
    if (c < 1) {
      char line[74];
      bool dollars = false;
      while (!dollars) {
        if (!read_exact(in, line, 74)) not_systat(e, lev);
        // Lines are 74 bytes, with 72 characters between a first and a last byte that are not
        // looked at. A line of 72 dollar signs ends the text; a file without one runs out of bytes
        // and is refused.
        dollars = std::all_of(line + 1, line + 73, [](char ch) { return ch == '$'; });
      }
      if (!read_exact(in, head, 8)) not_systat(e, lev);
      // The same fields as above but one byte earlier, because this read does not include the
      // extra leading byte of the first one.
      count = le16s(head + 1);
      c = le16s(head + 5);
    }
    if (c != 1 && c != 2) not_systat(e, lev);
    precision = c;
    if (count < 1) {
      con_printf(e, not_a_file, lev + 1, "SYSTAT");
      throw HeaderFailure{};
    }
    vars.assign(static_cast<std::size_t>(count), PackageVar{});
    for (PackageVar& var : vars) {
      unsigned char record[14];
      if (!read_exact(in, record, 14)) not_systat(e, lev);
      const std::string name = first_word(std::string_view(reinterpret_cast<const char*>(record) + 1, 12));
      // A ninth character is allowed only if it is the '$' of a text variable: ABCDEFGH$ passes,
      // ABCDEFGHI ends the run.
      if (name.size() > 8 && name[8] != '$') {
        con_printf(e, "\nVariable names limited to 8 characters.\n");
        error_stop(e);
      }
      var.numeric = name.find('$') == std::string::npos;
      var.width = var.numeric ? 0 : 12;
      // Text names keep their '$' and so need nine places; find_var_by_name chooses the width by
      // the same rule.
      var.name = name_in(name, var.numeric ? 8 : 9);
      // These counts give the length of a case in read_case_body and the place where its texts
      // begin.
      ++(var.numeric ? numeric_count : string_count);
    }
    values.assign(vars.size(), 0.0);
    texts.assign(vars.size(), std::string());
  }

  // The bytes of one case, its blocks joined; false at the end of the file,
  // with ends_inside_record set when it ends inside the case.
  bool read_case_bytes(std::vector<unsigned char>& bytes) {
    // Running out of bytes at the marker is the regular end of the data. Once a marker has been
    // read, a missing byte means a damaged file.
    unsigned char marker = 0;
    if (!read_exact(in, &marker, 1)) return false;
    if (read_case_body(marker, bytes)) return true;
    ends_inside_record = cut_short = true;
    return false;
  }

  bool read_case_body(unsigned char marker, std::vector<unsigned char>& bytes) {
    // Numbers take 4 or 8 bytes and texts 12: three floats and two texts make 12 + 24 = 36 bytes.
    const std::size_t total = static_cast<std::size_t>(numeric_count) * (precision == 2 ? 8 : 4) +
                              static_cast<std::size_t>(string_count) * 12;
    bytes.assign(total, 0);
    if (marker != 129) {
      if (!read_exact(in, bytes.data(), total)) return false;
    } else {
      // Marker 129 announces a full block of 128 bytes with more to come. For 300 bytes the blocks
      // are 128, 128 and 44. Between two blocks stand two markers, the closing one of the first
      // and the opening one of the next, and the second gives the size: 129 again for a full
      // block, then 44.
      std::size_t done = std::min<std::size_t>(128, total);
      if (!read_exact(in, bytes.data(), done)) return false;
      while (done < total) {
        unsigned char pair[2];
        if (!read_exact(in, pair, 2)) return false;
        const std::size_t block = pair[1] == 129 ? 128 : std::min<std::size_t>(pair[1], 128);
        const std::size_t n = std::min(block, total - done);
        // An empty block would add nothing and keep the loop from advancing through the case, so
        // it counts as damage. n is limited to what is left, so bytes is not overrun.
        if (n == 0 || !read_exact(in, bytes.data() + done, n)) return false;
        done += n;
      }
    }
    // The closing marker must be consumed, or the next case would take it for its own opening
    // marker.
    unsigned char closing = 0;
    return read_exact(in, &closing, 1);
  }

  int read_record(Engine& /*e*/, int /*lev*/) override {
    std::vector<unsigned char> bytes;
    if (!read_case_bytes(bytes)) return 1;
    ++cases_read;
    const std::size_t size = precision == 2 ? 8 : 4;
    // Within a case the numbers come first and the texts after them, whatever the order of the
    // variables, so two positions advance separately. With three floats the texts start at byte
    // 12.
    std::size_t num = 0;
    std::size_t str = static_cast<std::size_t>(numeric_count) * size;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (vars[i].numeric) {
        const unsigned char* p = bytes.data() + num;
        if (precision == 2) {
          values[i] = le_f64(p);
        } else {
          const float f = le_f32(p);
          // Compared while still a float and then replaced by the double code, so that later tests
          // against missing_value recognise it.
          values[i] = f <= missing_value_f ? missing_value : static_cast<double>(f);
        }
        num += size;
      } else {
        texts[i].assign(reinterpret_cast<const char*>(bytes.data() + str), 12);
        str += 12;
      }
    }
    return 0;
  }

};

// Null for a level out of range and for one with no package reader; most callers below turn that
// into an end of data, -1, false or an empty list.
PackageFile* package_of(const RawData& raw, int lev) {
  if (lev < 0 || lev >= static_cast<int>(raw.level.size())) return nullptr;
  return raw.level[static_cast<std::size_t>(lev)].package.get();
}

}  // namespace

// The rule for formats without their own version: numbers lose their fraction, texts go through
// normalize_id. An empty id_limit_message switches the size limit off.
void PackageFile::make_id(Engine& e, int index, GroupId& id) const {
  const std::size_t i = static_cast<std::size_t>(index);
  if (vars[i].numeric) {
    id.number = numeric_id(e, values[i], id_limit_message.empty() ? nullptr : id_limit_message.c_str());
  } else {
    id.text = normalize_id(texts[i]);
  }
}

// Decodes IBM hexadecimal floating point: a sign bit, a seven-bit power of 16 offset by 64, and a
// 56-bit fraction. Bytes 41 10 followed by zeros give exponent 1 and mantissa 2^52, so 2^52 * 2^(4
// - 56) = 1.0.
double sas_xport_to_double(const unsigned char* field, int length) {
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const int n = std::clamp(length, 0, 8);
  // Numbers may be stored in fewer than 8 bytes by dropping the low ones, so the rest is filled
  // with zeros.
  std::memcpy(b, field, static_cast<std::size_t>(n));
  // A first byte with nothing but zeros after it marks a missing value, for example 0x2E, a '.'.
  // This must precede the test for a zero mantissa, which would return 0 for it.
  if (b[0] != 0 && std::all_of(b + 1, b + n, [](unsigned char c) { return c == 0; })) return missing_value;
  std::uint64_t mantissa = 0;
  for (int k = 1; k < 8; ++k) mantissa = mantissa << 8 | b[k];
  if (mantissa == 0) return 0.0;
  const int exponent = (b[0] & 0x7f) - 64;
  const double v = std::ldexp(static_cast<double>(mantissa), 4 * exponent - 56);
  return (b[0] & 0x80) != 0 ? -v : v;
}

// Names the format from the first 80 bytes, or returns an empty string. The wording matters:
// refuse_package_header compares its beginning with the article of each format and searches it for
// "version 8".
std::string package_file_kind(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char head[80] = {};
  f.read(reinterpret_cast<char*>(head), sizeof head);
  const std::size_t got = static_cast<std::size_t>(f.gcount());
  const std::string_view text(reinterpret_cast<const char*>(head), got);
  if (text.starts_with("$FL3")) return "an SPSS system file compressed with ZLIB";
  if (text.starts_with("$FL2")) return "an SPSS system file";
  if (text.starts_with("<stata_dta>")) {
    // The release is the three characters after the nine of the tag, used only if they are all
    // digits.
    const std::size_t at = text.find("<release>");
    const std::string release = at == std::string_view::npos ? "" : std::string(text.substr(at + 9, 3));
    return release.size() == 3 && std::all_of(release.begin(), release.end(), ::isdigit)
               ? "a Stata file of format " + release
               : "a Stata file of Stata 13 or later";
  }
  if (text.starts_with("HEADER RECORD*******LIBRARY HEADER RECORD")) return "a SAS transport file of version 5";
  if (text.starts_with("HEADER RECORD*******LIBV8")) return "a SAS transport file of version 8 (LIBV8)";
  // The older formats have no text signature, so format number, byte order and a third byte are
  // tested together. Control codes in the second and third place keep ordinary text starting with
  // a letter from matching.
  if (got >= 4 && head[0] >= 102 && head[0] <= 115 && (head[1] == 1 || head[1] == 2) && head[2] == 1) {
    return "a Stata file of format " + std::to_string(head[0]);
  }
  return "";
}

// Returns a message if the file is smaller than its own map says, or an empty string if it is
// complete or the map is not found within the first 4096 bytes.
std::string stata_cut_short(const std::string& path, const std::string& shown) {
  std::ifstream f(path, std::ios::binary);
  std::string head(4096, '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(f.gcount()));
  if (!head.starts_with("<stata_dta>")) return "";
  const std::size_t order = head.find("<byteorder>");
  const std::size_t map = head.find("</header><map>");
  // The tag before the map has 14 characters and the map 14 offsets of 8 bytes; all of it must lie
  // in what was read, as the last offset is taken from there.
  if (order == std::string::npos || map == std::string::npos || map + 14 + 14 * 8 > head.size()) return "";
  const bool big = head.compare(order + 11, 3, "MSF") == 0;
  // the map's last offset is the end of the file
  const unsigned char* p = reinterpret_cast<const unsigned char*>(head.data()) + map + 14 + 13 * 8;
  std::uint64_t end = 0;
  // k counts from the lowest byte, which is p[k] in a low-first file and p[7 - k] in a high-first
  // one.
  for (int k = 0; k < 8; ++k) end |= static_cast<std::uint64_t>(p[big ? 7 - k : k]) << (8 * k);
  // A file under 4096 bytes has left the stream in a failed state, in which the seek would not
  // work.
  f.clear();
  f.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::streamoff>(f.tellg(), 0));
  if (end <= size) return "";
  return format_text("%s is cut short: it holds %llu of its %llu bytes.\n", shown.c_str(),
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(end));
}

namespace {

// The header of the level's file could not be read: the run ends saying why, with what the file
// is where it is another format (or a transport file of another version), how much of it there
// is where it ends inside its header; an empty file is the code-1 stop.
[[noreturn]] void refuse_package_header(Engine& e, const std::string& path, const std::string& shown, int type,
                                        bool ended) {
  // Opened at its end, so tellg gives the size at once; a file that cannot be opened counts as
  // empty.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  const long long size = f ? static_cast<long long>(f.tellg()) : 0;
  if (size <= 0) fatal_error(e, 1, shown);
  const std::string kind = package_file_kind(path);
  struct Format {
    int type;
    const char* name;     // as the messages name it
    const char* article;  // how package_file_kind begins for it
  };
  static constexpr Format formats[] = {{raw_type::sas, "SAS transport", "a SAS transport"},
                                       {raw_type::spss, "SPSS", "an SPSS"},
                                       {raw_type::stata, "Stata", "a Stata"},
                                       {raw_type::systat, "SYSTAT", "a SYSTAT"}};
  // Begins with the SYSTAT entry, so that wanted is not null even if no type matches.
  const Format* wanted = &formats[3];
  for (const Format& format : formats) {
    if (format.type == type) wanted = &format;
  }
  // Tested first, because a version 8 description also begins with "a SAS transport" and the next
  // test would not see it as another format.
  if (type == raw_type::sas && kind.find("version 8") != std::string::npos) {
    con_printf(e, "%s is %s, and only version 5 is read: write it as version 5 (in R haven::write_xpt(data, "
                  "\"%s\", version = 5); in SAS through the XPORT engine).\n",
               shown.c_str(), kind.c_str(), shown.c_str());
  } else if (!kind.empty() && !kind.starts_with(wanted->article)) {
    con_printf(e, "%s is not a %s file: it is %s.\n", shown.c_str(), wanted->name, kind.c_str());
  } else if (ended) {
    // Reached when the content is unknown or of the wanted format, and reading the header ran into
    // the end of the file.
    con_printf(e, "%s ends inside its header after %lld bytes: the file is cut short.\n", shown.c_str(), size);
  } else if (!kind.empty()) {
    con_printf(e, "%s is %s that cannot be read (the line above says why).\n", shown.c_str(), kind.c_str());
  } else {
    con_printf(e, "%s is not a %s file: its first bytes are not those of one.\n", shown.c_str(), wanted->name);
  }
  error_stop(e);
}

}  // namespace

// Both readers of the level are dropped first, so nothing of an earlier opening remains if this
// one ends early. Variable marks go with the old reader and have to be set again.
void open_package_level(Engine& e, RawData& raw, int lev) {
  RawLevel& level = raw.level[static_cast<std::size_t>(lev)];
  level.source.reset();
  level.package.reset();
  const int type = e.run.raw_data_type;
  std::shared_ptr<PackageFile> file;
  switch (type) {
    case raw_type::systat:
      file = std::make_shared<SystatFile>();
      file->id_limit_message = id_digits_message;
      break;
    case raw_type::sas:
      file = std::make_shared<SasFile>();
      file->id_limit_message = raw.sas_id_limit_message;
      break;
    case raw_type::spss:
      // Checked before the reader is made, because this variant gets its own refusal. Files are
      // opened by the resolved path, while messages show the name as given.
      if (spss_zlib(resolve_data_path(raw, level.file_name))) {
        con_printf(e, "%s: %s\n", level.file_name.c_str(), engines::kSpssZlibRefusal);
        error_stop(e);
      }
      file = std::make_shared<SpssFile>();
      break;
    case raw_type::stata: {
      // Stata 13 and later (formats 117 to 119) begin with "<stata_dta>": the outside reader
      // reads them whole
      if (stata_tagged(resolve_data_path(raw, level.file_name))) {
        // Looked at before the outside reader gets the file, so a truncated one is reported with
        // its byte counts and not as unreadable in general.
        const std::string cut = stata_cut_short(resolve_data_path(raw, level.file_name), level.file_name);
        if (!cut.empty()) {
          con_printf(e, "%s", cut.c_str());
          error_stop(e);
        }
        if (open_dbms_file_named(e, raw, lev, 0) == 0) {
          con_printf(e, "%s is a Stata 13 or later file (format 117 to 119) that cannot be read: save it in a "
                        "Stata 8 to 12 format or as an SPSS file\n", level.file_name.c_str());
          error_stop(e);
        }
        return;
      }
      auto stata = std::make_shared<StataFile>();
      stata->whole_ids = raw.stata_whole_ids;
      file = stata;
      break;
    }
    case raw_type::dbms:
      // The outside reader: the whole file is read at opening.
      if (load_dbms_dlls() != 0) {
        con_printf(e, "Unable to load/init DBMSCOPY routines!\n");
        error_stop(e);
      }
      if (open_dbms_file_named(e, raw, lev, 0) == 0) {
        con_printf(e, "DBMSCOPY routines cannot read this!\n");
        error_stop(e);
      }
      return;
    default: return;
  }
  const std::string path = resolve_data_path(raw, level.file_name);
  // Something that exists but is not a regular file, such as a directory, can open as a stream on
  // some systems and fail only on reading, so it is refused by name here.
  if (file_exists(path) && !is_regular_file(path)) refuse_unreadable(e, level.file_name);
  file->in.open(path, std::ios::binary);
  if (!file->in) {
    con_printf(e, "Unable to open %s for reading\n", level.file_name.c_str());
    error_stop(e);
  }
  try {
    // The casts rely on type being the value that chose the class above. A new format needs a case
    // in both switches, as the default here treats the reader as a StataFile.
    switch (type) {
      case raw_type::systat: static_cast<SystatFile&>(*file).open(e, lev); break;
      case raw_type::sas: static_cast<SasFile&>(*file).open(e, lev); break;
      case raw_type::spss: static_cast<SpssFile&>(*file).open(e, lev); break;
      default: static_cast<StataFile&>(*file).open(e, lev); break;
    }
  } catch (const HeaderFailure&) {
    // eof() separates a header that ran out of bytes from one with wrong content, which leads to
    // different messages.
    refuse_package_header(e, path, level.file_name, type, file->in.eof());
  }
  int listed = 0;
  // Counts variables as the user knows them: a long text with continuation entries adds one, so
  // var_count can be less than vars.size().
  for (const PackageVar& var : file->vars) listed += var.listed ? 1 : 0;
  if (type == raw_type::spss && listed < 2) fatal_error(e, 1, level.file_name);
  level.var_count = listed;
  // Handed to the level only after the header was accepted, so a package found there has its vars
  // filled.
  level.package = std::move(file);
  level.records_read = 0;
}

// Releases the level's reader with its marks; read_package_case then reports an end for this level
// until it is opened again.
void close_package_level(RawData& raw, int lev) { raw.level[static_cast<std::size_t>(lev)].package.reset(); }

// Returns 0 with the selected values and the IDs of the next case, or 1 at a regular end or
// without a reader. A file that stops too early ends the run here, so truncated data does not pass
// for a complete file.
int read_package_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id1, GroupId& id2) {
  PackageFile* file = package_of(raw, lev);
  if (file == nullptr) return 1;
  if (file->read_record(e, lev) != 0) {
    if (!file->cut_short) return 1;
    const std::string& name = raw.level[static_cast<std::size_t>(lev)].file_name;
    // The most specific cause goes first. A claimed count allows both numbers to be quoted, for
    // example 37 of 100 cases; without it, the message names the case that was being read, one
    // after the last complete one.
    if (file->ends_inside_record && e.run.raw_data_type == raw_type::sas) {
      con_printf(e, "%s ends inside a record: a transport file is a whole number of 80-byte records.\n", name.c_str());
    } else if (file->ends_inside_record) {
      con_printf(e, "%s is damaged: it ends inside record %ld.\n", name.c_str(), file->cases_read + 1);
    } else if (file->claimed_cases >= 0) {
      con_printf(e, "%s ends after %ld of its %ld cases: the file is cut short.\n", name.c_str(), file->cases_read,
                 file->claimed_cases);
    } else {
      con_printf(e, "%s ends inside its case %ld: the file is cut short.\n", name.c_str(), file->cases_read + 1);
    }
    error_stop(e);
  }
  std::size_t next = 0;
  // Fills values from the front. Variables beyond the size of the span are still checked for being
  // numeric but not stored.
  auto deliver = [&](std::size_t i) {
    if (!file->vars[i].numeric) {
      con_printf(e, "mdm variables must be numeric!\n");
      error_stop(e);
    }
    if (next < values.size()) values[next] = file->values[i];
    ++next;
  };
  // IDs are picked up here for each format, selected variables only where file order applies. An
  // ID without a marked variable keeps what the caller passed in.
  for (std::size_t i = 0; i < file->vars.size(); ++i) {
    const int mark = file->vars[i].mark;
    if (mark == var_mark::first_id) {
      file->make_id(e, static_cast<int>(i), id1);
    } else if (mark == var_mark::second_id) {
      file->make_id(e, static_cast<int>(i), id2);
    } else if (mark == var_mark::selected && !file->choice_order()) {
      deliver(i);
    }
  }
  if (file->choice_order()) {
    // With index 5 chosen before index 2, values[0] gets variable 5 and values[1] variable 2; file
    // order would give the reverse.
    for (int i : file->chosen) deliver(static_cast<std::size_t>(i));
  }
  // Groups are found by comparing IDs: one that is not a number equals none, not even itself.
  if (std::isnan(id1.number) || std::isnan(id2.number)) {
    con_printf(e, "An ID in %s is not a number.\n", raw.level[static_cast<std::size_t>(lev)].file_name.c_str());
    error_stop(e);
  }
  // Counted last, so records_read covers the cases that were actually delivered.
  ++raw.level[static_cast<std::size_t>(lev)].records_read;
  return 0;
}

// Returns an index into vars, or -1. Unlisted entries take up indexes too, so the result is not
// the position among the listed variables; pass it unchanged to the marking functions.
int find_var_by_name(const Engine& e, const RawData& raw, int lev, std::string_view name) {
  const PackageFile* file = package_of(raw, lev);
  if (file == nullptr) return -1;
  const std::string word = first_word(name);
  const bool systat_string = e.run.raw_data_type == raw_type::systat && word.find('$') != std::string::npos;
  const NameField wanted = name_in(word, systat_string ? 9 : 8);
  for (std::size_t i = 0; i < file->vars.size(); ++i) {
    if (!file->vars[i].listed) continue;
    if (std::memcmp(file->vars[i].name.data(), wanted.data(), 12) == 0) return static_cast<int>(i);
  }
  return -1;
}

// An unknown level or an index out of range gives false, the same answer as a text variable.
bool package_var_numeric(const RawData& raw, int lev, int index) {
  const PackageFile* file = package_of(raw, lev);
  return file != nullptr && index >= 0 && static_cast<std::size_t>(index) < file->vars.size() &&
         file->vars[static_cast<std::size_t>(index)].numeric;
}

// numeric_ids carries the kind of the IDs from call to call: negative before the first, then 1 for
// numeric or 0 for text. Later IDs must match it, since the two kinds are kept in different
// members of GroupId. A bad index throws from at().
void mark_package_id(Engine& e, RawData& raw, int lev, int index, int mark, int& numeric_ids) {
  PackageFile* file = package_of(raw, lev);
  PackageVar& var = file->vars.at(static_cast<std::size_t>(index));
  const int kind = var.numeric ? 1 : 0;
  if (numeric_ids >= 0 && numeric_ids != kind) {
    con_printf(e, "IDs must be both be character or both numeric!\n");
    error_stop(e);
  }
  // Judged by the declared width, so a text variable that is too wide is refused before a case is
  // read, even if its contents are short.
  if (!var.numeric && var.width > 12) {
    con_printf(e, "%s", id_too_long);
    error_stop(e);
  }
  numeric_ids = kind;
  var.mark = mark;
}

void mark_package_selected(Engine& e, RawData& raw, int lev, int index) {
  PackageFile* file = package_of(raw, lev);
  PackageVar& var = file->vars.at(static_cast<std::size_t>(index));
  if (!var.numeric) {
    con_printf(e, "mdm variables must be numeric!\n");
    error_stop(e);
  }
  // A repeated choice is ignored, which keeps the index from entering chosen twice and the
  // variable from being delivered twice.
  if (var.mark == var_mark::selected) return;
  // A variable holds a single mark, so selecting one that was marked as an ID replaces that mark.
  var.mark = var_mark::selected;
  file->chosen.push_back(index);
}

// The marks and the chosen list record the same selection and are reset together; leaving one
// behind would mix an old choice into the next.
void clear_package_marks(RawData& raw, int lev) {
  PackageFile* file = package_of(raw, lev);
  if (file == nullptr) return;
  for (PackageVar& var : file->vars) var.mark = var_mark::unused;
  file->chosen.clear();
}

// Uses the same order as read_package_case, so the name at position k belongs to the value at
// position k.
NameList package_selected_names(const RawData& raw, int lev) {
  NameList names;
  const PackageFile* file = package_of(raw, lev);
  if (file == nullptr) return names;
  if (file->choice_order()) {
    for (int i : file->chosen) names.push_back(file->vars[static_cast<std::size_t>(i)].name);
  } else {
    for (const PackageVar& var : file->vars) {
      if (var.mark == var_mark::selected) names.push_back(var.name);
    }
  }
  return names;
}


}  // namespace trv
