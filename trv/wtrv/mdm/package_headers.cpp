/*
 * Turns the binary header of a raw-data file into a level's variable table and checks the choices
 * later made in that table. ReadPackageHeader picks a reader by raw-data type. The reader walks
 * the header in file order, gathers names and kinds in local vectors and passes them to
 * storeVariables only after the whole list is read, so a failed read leaves the earlier table in
 * place. A mismatch throws IoError, which the same reader catches and turns into false.
 * CheckVariableChoices counts the selection array, so the table must be filled first.
 */
#include "mdm/package_headers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "data/dbms_reader.h"
#include "data/package_readers.h"
#include "shared/bytestream.h"

namespace trv::wtrv {

namespace {

// Up to 8 characters, leading blanks (and NULs) removed, cut at the first blank.
std::string packageName(const char* bytes, std::size_t size) {
  // The cut at the first NUL comes before the blanks are trimmed, so bytes behind a terminator
  // never reach the name. The field "  AGE X " gives "AGE"; a blank field gives an empty name.
  std::string raw(bytes, std::min<std::size_t>(size, 8));
  raw = raw.substr(0, raw.find('\0'));
  const std::size_t b = raw.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  raw.erase(0, b);
  return raw.substr(0, raw.find(' '));
}

void notAFile(Services& ui, int k, const char* kind) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "The level-%d file does not seem to be a %s file!\n", k + 1, kind);
  ui.showMessage(buffer);
}

// The variables a header listed become the level's table.
bool storeVariables(MakeMdmLevel& level, const std::vector<std::string>& names, const std::vector<int>& kinds,
                    const std::vector<int>& widths = {}) {
  // The allocation must come first: it sizes the selection array to the number of names, and the
  // assignments below then fill in the table.
  AllocLevelNames(level, static_cast<int>(names.size()));
  level.names = names;
  level.kinds = kinds;
  if (!widths.empty()) level.stringWidths = widths;
  return true;
}

// Built byte by byte, so neither host byte order nor alignment matters: 0x34 0x12 gives 0x1234.
std::uint16_t u16le(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool ReadSpssHeader(MakeMdmState& s, int k, Services& ui) {
  MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
  std::ifstream in(level.fileName, std::ios::binary);
  try {
    if (!in) throw engines::IoError("open");
    engines::ByteReader r(in);
    if (r.text(4) != "$FL2") throw engines::IoError("magic");
    r.skip(60);
    const std::int32_t layout = r.i32();
    // This also stops files of the other byte order, where a 2 would read as 33554432.
    if (layout < 0 || layout > 3) throw engines::IoError("layout");
    const std::int32_t records = r.i32();
    if (records < 0) throw engines::IoError("count");
    // 4 + 60 + 4 + 4 = 72 bytes are consumed so far; skipping 104 more lands on byte 176, where
    // the variable records start.
    r.skip(176 - 72);
    std::vector<std::string> names;
    std::vector<int> kinds, widths;
    for (std::int32_t i = 0; i < records; ++i) {
      if (r.i32() != 2) throw engines::IoError("record type");
      const std::int32_t type = r.i32();
      const std::int32_t hasLabel = r.i32();
      std::int32_t missing = r.i32();
      // A negative count marks a range of missing values; its magnitude is still the number of
      // 8-byte values stored, so -3 means 24 bytes to skip.
      if (missing < 0) missing = -missing;
      r.skip(8);
      const std::string name = r.text(8);
      if (hasLabel != 0) {
        const std::int32_t length = r.i32();
        if (length < 0) throw engines::IoError("label");
        // Labels are padded to a multiple of 4: length 5 occupies 8 bytes. Widening before the
        // addition keeps a huge length from overflowing.
        r.skip((static_cast<std::uint64_t>(length) + 3) / 4 * 4);
      }
      r.skip(static_cast<std::uint64_t>(missing) * 8);
      // Type -1 continues a string wider than 8 bytes. Its record must be read to keep the
      // position, but it is no variable: a string of width 20 has types 20, -1, -1 and gives one
      // entry.
      if (type == -1) continue;
      names.push_back(packageName(name.data(), name.size()));
      kinds.push_back(type == 0 ? 1 : 2);
      widths.push_back(type > 0 ? type : 0);
    }
    return storeVariables(level, names, kinds, widths);
  } catch (const engines::IoError&) {
    notAFile(ui, k, "SPSS");
    return false;
  }
}

namespace {

// A Stata 13 or later file (formats 117 to 119, "<stata_dta>" first): its fields from the
// outside reader the engines read it with.
bool ReadTaggedStataHeader(MakeMdmLevel& level, int k, Services& ui) {
  std::vector<trv::ForeignField> fields;
  if (!trv::read_foreign_fields(level.fileName, fields)) {
    // a file whose map places its end beyond its last byte is cut short, not of another format
    const std::string cut = trv::stata_cut_short(level.fileName, level.fileName);
    if (!cut.empty()) {
      ui.showMessage(cut);
      return false;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "The level-%d file is a Stata 13 or later file (format 117 to 119) that cannot be read: save it in "
                  "a Stata 8 to 12 format or as an SPSS file",
                  k + 1);
    ui.showMessage(text);
    return false;
  }
  std::vector<std::string> names;
  std::vector<int> kinds;
  for (const trv::ForeignField& f : fields) {
    // Tested on the full name, because packageName would silently cut at 8 and make income2001 and
    // income2002 both "income20".
    if (f.name.size() > 8) {
      ui.showMessage("Stata may allow for variable name lengths > 8, but not the TRVs!\n");
      return false;
    }
    names.push_back(packageName(f.name.data(), f.name.size()));
    kinds.push_back(f.numeric ? 1 : 2);
  }
  return storeVariables(level, names, kinds);
}

}  // namespace

bool ReadStataHeader(MakeMdmState& s, int k, Services& ui) {
  MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
  std::ifstream in(level.fileName, std::ios::binary);
  try {
    if (!in) throw engines::IoError("open");
    engines::ByteReader r(in);
    // Ten bytes hold either the whole "<stata_dta" tag or the start of the older binary header, up
    // to and including the variable count and number of observations.
    unsigned char head[10];
    r.bytes(head, sizeof head);
    if (std::string_view(reinterpret_cast<const char*>(head), sizeof head) == "<stata_dta") {
      in.close();
      return ReadTaggedStataHeader(level, k, ui);
    }
    const int format = head[0];
    if (format != 108 && format != 110 && format != 113) throw engines::IoError("format");
    // A 1 here means high byte first, so the count read below would come out swapped.
    if (head[1] == 1) {
      ui.showMessage("This file seems to have been created on a different platform!");
      return false;
    }
    const int count = u16le(head + 4);
    // An 81-byte data label and an 18-byte time stamp are passed over, which puts the type list at
    // byte 109.
    r.skip(99);
    std::vector<unsigned char> types(static_cast<std::size_t>(count));
    if (count > 0) r.bytes(types.data(), types.size());
    // Name fields have a fixed width that includes the terminator. They follow the complete type
    // list, hence the separate types vector.
    const std::size_t nameBytes = format == 108 ? 9 : 33;
    std::vector<std::string> names;
    std::vector<int> kinds;
    for (int i = 0; i < count; ++i) {
      std::string raw = r.text(nameBytes);
      raw = raw.substr(0, raw.find('\0'));
      if (raw.size() > 8) {
        ui.showMessage("Stata may allow for variable name lengths > 8, but not the TRVs!\n");
        return false;
      }
      names.push_back(packageName(raw.data(), raw.size()));
      const unsigned char t = types[static_cast<std::size_t>(i)];
      // Format 113 codes numeric types as 251 to 255 and strings by their width; the older formats
      // use letters for numeric types. The test for 0 is needed because strchr also finds the
      // terminating NUL.
      const bool numeric = format == 113 ? t > 250 : std::strchr("bdfil", t) != nullptr && t != 0;
      kinds.push_back(numeric ? 1 : 2);
    }
    return storeVariables(level, names, kinds);
  } catch (const engines::IoError&) {
    notAFile(ui, k, "Stata");
    return false;
  }
}

bool ReadSasTransportHeader(MakeMdmState& s, int k, Services& ui) {
  MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
  std::ifstream in(level.fileName, std::ios::binary);
  try {
    if (!in) throw engines::IoError("open");
    engines::ByteReader r(in);
    if (r.text(80).compare(0, 41, "HEADER RECORD*******LIBRARY HEADER RECORD") != 0) {
      throw engines::IoError("library header");
    }
    r.skip(160);
    const std::string member = r.text(80);
    // The last digits of the member header give the length of each variable descriptor; a wrong
    // length would shift every descriptor after the first.
    const std::string size = member.substr(75, 3);
    if (size != "140" && size != "136") throw engines::IoError("member header");
    const std::size_t descriptor = size == "140" ? 140 : 136;
    r.skip(240);
    const std::string namestr = r.text(80);
    int count = 0;
    // The variable count is four decimal digits, so "0012" gives 12; other characters are passed
    // over.
    for (char c : namestr.substr(54, 4)) {
      if (c >= '0' && c <= '9') count = count * 10 + (c - '0');
    }
    std::vector<std::string> names;
    std::vector<int> kinds;
    for (int i = 0; i < count; ++i) {
      const std::string d = r.text(descriptor);
      // Transport files store integers high byte first, the reverse of u16le. The casts keep a
      // byte above 127 from turning negative.
      const int kind = (static_cast<unsigned char>(d[0]) << 8) | static_cast<unsigned char>(d[1]);
      names.push_back(packageName(d.data() + 8, 8));
      kinds.push_back(kind == 2 ? 2 : 1);
    }
    return storeVariables(level, names, kinds);
  } catch (const engines::IoError&) {
    notAFile(ui, k, "SAS transport");
    return false;
  }
}

bool ReadSystatHeader(MakeMdmState& s, int k) {
  MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
  std::ifstream in(level.fileName, std::ios::binary);
  try {
    if (!in) return false;
    engines::ByteReader r(in);
    unsigned char frame[9];
    r.bytes(frame, 9);  // marker, byte, A, B, C, marker
    std::int16_t a = static_cast<std::int16_t>(u16le(frame + 2));
    const std::int16_t c = static_cast<std::int16_t>(u16le(frame + 6));
    // Here comment records follow, each 72 characters between two marker bytes, up to one made up
    // solely of '$'. A second header then supplies the variable count; it lacks the extra byte of
    // the first, so A sits at offset 1 instead of 2.
    if (c <= 72) {
      for (;;) {
        const std::string comment = r.text(74);
        if (comment.substr(1, 72).find_first_not_of('$') == std::string::npos) break;
      }
      unsigned char again[8];
      r.bytes(again, 8);  // marker, A, B, C, marker
      a = static_cast<std::int16_t>(u16le(again + 1));
    }
    const int count = a;
    std::vector<std::string> names;
    std::vector<int> kinds;
    for (int i = 0; i < count; ++i) {
      const std::string record = r.text(14);
      const std::string name = record.substr(1, 12);
      names.push_back(packageName(name.data(), name.size()));
      // The '$' is looked for in all 12 characters, since the stored name keeps at most 8:
      // "OCCUPATION$" becomes "OCCUPATI" but still counts as a string.
      kinds.push_back(name.find('$') != std::string::npos ? 2 : 1);
    }
    return storeVariables(level, names, kinds);
  } catch (const engines::IoError&) {
    return false;
  }
}

// Rounds up: 24 variables need one page, 25 need two.
int VariablePageCount(int count) { return count <= 0 ? 0 : (count + 23) / 24; }

bool CheckVariableChoices(const ModelState& m, MakeMdmState& s, int k, Services& ui) {
  // IDs of roles 1, 2, 3 each level must hold, per model type.
  using Roles = std::array<int, 3>;
  static const std::array<Roles, 4> twoLevel = {Roles{1, 0, 0}, Roles{1, 0, 0}, Roles{}, Roles{}};
  static const std::array<Roles, 4> threeLevel = {Roles{1, 1, 0}, Roles{1, 1, 0}, Roles{1, 0, 0}, Roles{}};
  static const std::array<Roles, 4> txk2 = {Roles{1, 1, 0}, Roles{1, 0, 0}, Roles{0, 1, 0}, Roles{}};
  static const std::array<Roles, 4> txk3 = {Roles{1, 1, 1}, Roles{1, 0, 0}, Roles{0, 1, 1}, Roles{0, 0, 1}};
  const std::array<Roles, 4>* need = &twoLevel;
  if (m.modelType == 2 || m.modelType == 4) need = &threeLevel;
  if (m.modelType == 5) need = &txk2;
  if (m.modelType == 6) need = &txk3;
  const MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
  Roles found{};
  int inMdm = 0;
  for (int v : level.selection) {
    // Selection codes -1, -2 and -3 count into slots 0, 1 and 2.
    if (v >= -3 && v <= -1) ++found[static_cast<std::size_t>(-v - 1)];
    if (v == 1) ++inMdm;
  }
  // The counts must match exactly, so a surplus ID fails just as a missing one does. For model
  // type 2, level 3 (k = 2) accepts one -1 and no -2 or -3.
  if (found != (*need)[static_cast<std::size_t>(k)]) {
    ui.showMessage("Please choose (only) 1 ID at each level!");
    return false;
  }
  if (inMdm == 0) {
    ui.showMessage("You must check at least one variable in the mdm column!");
    return false;
  }
  if (k == 0 && m.isMultivariate) {
    // Each indicator flagged 1 adds one to the group size.
    s.maxGroupSize = static_cast<int>(std::count(s.indicatorFlags.begin(), s.indicatorFlags.end(), 1));
    if (s.maxGroupSize == 0) {
      ui.showMessage("You selected no indicator variables!");
      return false;
    }
  }
  s.changed = 1;
  return true;
}

bool ReadPackageHeader(MakeMdmState& s, int k, Services& ui) {
  switch (s.rawDataType) {
    case RawSpss: return ReadSpssHeader(s, k, ui);
    case RawStata: return ReadStataHeader(s, k, ui);
    case RawSas: return ReadSasTransportHeader(s, k, ui);
    case RawSystat: return ReadSystatHeader(s, k);
    default: return false;
  }
}

}  // namespace trv::wtrv
