// MDM creation of TRVN and TRVN2 from templates: nlme::Orthodont (TRVN, ASCII,
// Stata and SPSS copies) and nlme::Oats (TRVN2), and the refused inputs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "mdm.h"
#include "trvn_run_support.h"

namespace mdm_creation_test {

using namespace trvn_test;
using trv::trvn::trvn2_variant;
using trv::trvn::trvn_variant;

// Offsets of the Orthodont TRVN file: n1 = 6, n2 = 1, T = 4, 27 persons.
constexpr std::size_t ortho_flags = 42;
// Before the flags stand 6 bytes of signature, a 4-byte float and eight 4-byte integers: 6 + 4 +
// 32 = 42. The seven 2-byte flags belong to the level-1 columns, counting the constant as column
// 0, so the means start at 42 + 14 = 56.
constexpr std::size_t ortho_means = ortho_flags + 7 * 2;
// Four occasion rows of seven doubles take 224 bytes, which puts the names at 56 + 224 = 280.
constexpr std::size_t ortho_names = ortho_means + 4 * 7 * 8;
// A name takes 13 bytes. There are seven level-1 and two level-2 names, the constant counted in
// both, and four indicator names: 169 bytes. With the remaining fixed fields the IDs start at 280
// + 169 + 4 + 520 + 56 = 1029.
constexpr std::size_t ortho_ids = ortho_names + (7 + 2 + 4) * 13 + 4 + 2 * 260 + 7 * 8;
// A person is a 4-byte record count, six means, a 4 by 4 indicator matrix and four records of six
// values: 4 + 48 + 128 + 192 = 372 bytes.
constexpr std::size_t ortho_person_size = 4 + 6 * 8 + 4 * 4 * 8 + 4 * 6 * 8;

// The bytes made from the ASCII template are checked at the offsets above, read back through
// read_mdm_header and read_person, and then serve as the reference for the other raw data formats.
// A change of the file layout must be carried into those offsets, or the checks read the wrong
// fields.
TEST(TrvnMdmCreation, OrthodontFromTemplates) {
  Workspace ws("orthodont");
  const RunResult r = ws.run(trvn_variant(), {"-r", "orthodont.mdmt"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(contains(r.console, "    108 level-1 records have been processed\n")) << r.console;
  EXPECT_TRUE(contains(r.console, "     27 level-2 records have been processed\n"));
  const std::string b = ws.read("ortho.mdm");
  // 27 IDs of 13 bytes, 27 doubles and 27 persons follow offset 1029: 1029 + 351 + 216 + 10044 =
  // 11640 bytes. A wrong size ends the test here, since the fixed offsets used below would point
  // at other fields.
  ASSERT_EQ(b.size(), ortho_ids + 27 * 13 + 27 * 8 + 27 * ortho_person_size);
  EXPECT_EQ(b.substr(0, 6), "SSTRVN");
  // These four bytes are the float 6.0 in little-endian order. The length is given because the
  // text begins with zero bytes, at which a plain C string would end.
  EXPECT_EQ(b.substr(6, 4), std::string("\x00\x00\xc0\x40", 4));
  const std::vector<int> header{6, 1, 108, 27, 0, 1, 2, 4};
  for (std::size_t k = 0; k < header.size(); ++k) EXPECT_EQ(i32_at(b, 10 + 4 * k), header[k]) << k;
  // The only 0 is that of DISTANCE, which differs between persons at one occasion; the constant,
  // AGE and the indicators have one value per occasion.
  const std::vector<int> flags{1, 0, 1, 1, 1, 1, 1};
  for (std::size_t k = 0; k < flags.size(); ++k) EXPECT_EQ(i16_at(b, ortho_flags + 2 * k), flags[k]) << k;
  // Occasion means: 1, the mean distance at each age (R), the age, the indicator row.
  const std::vector<double> distance = expected_values("orthodont", "occasion_distance");
  // The loop indexes this vector without a bounds check, so a wrong length must stop the test
  // first.
  ASSERT_EQ(distance.size(), 4u);
  for (std::size_t t = 0; t < 4; ++t) {
    const std::size_t row = ortho_means + t * 7 * 8;
    EXPECT_EQ(f64_at(b, row), 1.0);
    EXPECT_NEAR(f64_at(b, row + 8), distance[t], 1e-9) << t;
    // All persons share the age of an occasion, 8, 10, 12 or 14, so its mean is compared exactly,
    // while the mean distance above needs a tolerance.
    EXPECT_EQ(f64_at(b, row + 16), 8.0 + 2.0 * static_cast<double>(t));
    // The indicators are columns 3 to 6, hence the 24 bytes skipped. Row t has its 1 in column 3 +
    // t: the second occasion, t = 1, reads 0 1 0 0.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(f64_at(b, row + 24 + 8 * k), k == t ? 1.0 : 0.0);
  }
  // AGE is name 2, after the constant and DISTANCE. Names are centred in 12 characters, whereas
  // the ID checked below is right-aligned; the 13th byte of the field is not compared.
  EXPECT_EQ(b.substr(ortho_names + 13 * 2, 12), "     AGE    ");
  EXPECT_EQ(b.substr(ortho_names + 9 * 13, 12), "      I1    ");  // first indicator name
  EXPECT_EQ(b.substr(ortho_ids, 12), "         F01");
  // The first person: F01, four records, its means, the identity indicator matrix, its records.
  const std::size_t person = ortho_ids + 27 * 13 + 27 * 8;
  const std::vector<double> first = expected_values("orthodont", "first_person_mean");
  EXPECT_EQ(i32_at(b, person), 4);
  EXPECT_NEAR(f64_at(b, person + 4), first.at(0), 1e-12);
  for (std::size_t r0 = 0; r0 < 4; ++r0) {
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(f64_at(b, person + 52 + (r0 * 4 + k) * 8), r0 == k ? 1.0 : 0.0);
  }
  // Records are stored one after the other, each as DISTANCE, AGE and the four indicators. They
  // begin at 4 + 48 + 128 = 180 within the person, and the twelve values here are the first two
  // records.
  const std::vector<double> records{21.0, 8, 1, 0, 0, 0, 20.0, 10, 0, 1, 0, 0};
  for (std::size_t k = 0; k < records.size(); ++k) EXPECT_EQ(f64_at(b, person + 180 + 8 * k), records[k]) << k;
  const std::string template_text = ws.read("creatmdm.mdmt");
  EXPECT_TRUE(contains(template_text, "#TRVN MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"));
  EXPECT_TRUE(contains(template_text, "*begin indicvars\nI1\nI2\nI3\nI4\n*end indicvars\n"));
  // The second name is for a run whose own template is creatmdm.mdmt, as the template_copy case of
  // hostile_test.cpp expects; this run reads orthodont.mdmt.
  EXPECT_FALSE(std::filesystem::exists(ws.root() / "creatmdm.new.mdmt")) << r.console;  // one template copy

  // The header reader and the person records as an analysis reads them.
  {
    trv::Engine e(trv::trvn::trvn_params(trvn_variant()));
    // The reader gets the bytes from memory, so this part does not depend on the file that later
    // runs replace.
    e.mdm_in = std::make_unique<trv::ByteReader>(std::vector<unsigned char>(b.begin(), b.end()), "ortho.mdm");
    trv::trvn::RunSettings s;
    trv::trvn::read_mdm_header(e, trvn_variant(), s);
    // The header reader must arrive at the same offset as the hand-computed layout, 1029 + 351 +
    // 216 = 1596, because read_person continues from there.
    EXPECT_EQ(s.mdm.first_person, person);
    EXPECT_EQ(s.mdm.occasions, 4);
    EXPECT_EQ(s.mdm.indicator_names.at(3).str(), "      I4    ");
    EXPECT_EQ(s.mdm.names[1].at(1).str(), "    MALE    ");
    EXPECT_EQ(s.mdm.unit_ids.at(26).text.str(), "         M16");
    EXPECT_EQ(s.mdm.invariant, (std::vector<std::int16_t>{1, 0, 1, 1, 1, 1, 1}));
    EXPECT_NEAR(s.mdm.means[1].at(0), expected_values("orthodont", "male_mean").at(0), 1e-9);
    trv::trvn::PersonRecord p;
    int persons = 0;
    long records = 0;
    // read_person returns false once no person is left. Summing p.count shows that four records
    // were found for each of the 27 persons on average, 108 in all, and none was read twice.
    while (trv::trvn::read_person(e, trvn_variant(), s.mdm, p)) {
      ++persons;
      records += p.count;
    }
    EXPECT_EQ(persons, 27);
    EXPECT_EQ(records, 108);
  }

  // The Stata and SPSS copies (numeric IDs 1..27, or 0.5..26.5 rounded up) give the same person records,
  // and so do the SPSS files read through the outside reader of raw data type 7.
  std::string dbms = ws.read("spss.mdmt");
  // The search text is 15 characters long and so is its replacement. The dbms template is thus the
  // SPSS one with nothing but the reader changed.
  dbms.replace(dbms.find("rawdattype:spss"), 15, "rawdattype:dbms");
  ws.write("dbms.mdmt", dbms);
  for (const char* copy : {"stata.mdmt", "spss.mdmt", "frac.mdmt", "dbms.mdmt"}) {
    const RunResult c = ws.run(trvn_variant(), {"-r", copy});
    ASSERT_EQ(c.status, 0) << copy << c.console;
    const std::string n = ws.read("ortho.mdm");
    const std::string name = copy;
    // Offset 34 is the seventh header integer, 10 + 6 * 4, which holds 2 for the ASCII file. These
    // copies have numeric IDs, and the code is stored negative for them.
    EXPECT_EQ(i32_at(n, 34), -(name == "spss.mdmt" ? 6 : name == "dbms.mdmt" ? 7 : 8)) << copy;
    // The flags and occasion means, bytes 42 to 279, must be identical to the last bit, not just
    // close.
    EXPECT_EQ(n.substr(ortho_flags, ortho_names - ortho_flags), b.substr(ortho_flags, ortho_names - ortho_flags)) << copy;
    const std::size_t ids = ortho_ids;
    // A numeric ID is an 8-byte double in place of the 13-byte text, so the table is 27 * 8 bytes
    // long instead of 27 * 13. What follows is compared from those two different offsets.
    EXPECT_EQ(f64_at(n, ids), 1.0) << copy;
    EXPECT_EQ(f64_at(n, ids + 26 * 8), 27.0) << copy;
    EXPECT_EQ(n.substr(ids + 27 * 8), b.substr(ids + 27 * 13)) << copy;
  }
}

// The file made from the template is the reference for the same creation answered at the console.
// The second half uses data in which nobody has a record at each occasion, so that no occasion
// mean can be formed.
TEST(TrvnMdmCreation, DialogueAndIncompletePersons) {
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  const std::string from_template = ws.read("ortho.mdm");
  const std::string template_text = ws.read("creatmdm.mdmt");
  // With the old file gone, the comparison below can succeed only if the dialogue has written a
  // new one.
  std::filesystem::remove(ws / "ortho.mdm");
  // The same file through the console: ASCII, the two files, the names, T = 4 and the indicators.
  const std::string answers =
      "y\n1\n6\n(A3,1X,F4.1,1X,F2.0,1X,F1.0,1X,F1.0,1X,F1.0,1X,F1.0)\nl1.dat\n1\n(A3,1X,F1.0)\nl2.dat\n"
      "DISTANCE\nAGE\nI1\nI2\nI3\nI4\nMALE\northo.mdm\n4\nn\nn\ny\ny\ny\ny\n";
  // The answers are taken in order, so one more or one fewer question shifts all later ones. After
  // the 4 occasions, the two n answers pass over DISTANCE and AGE and the four y answers pick I1
  // to I4.
  const RunResult r = ws.run(trvn_variant(), {}, answers);
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(contains(r.console, "\nPlease select the 4 indicator variables:\n")) << r.console;
  EXPECT_EQ(ws.read("ortho.mdm"), from_template);
  EXPECT_EQ(ws.read("creatmdm.mdmt"), template_text);

  // No person with a record at every occasion: occasion means 0 (column 0 stays 1), flags 1, a warning.
  const RunResult p = ws.run(trvn_variant(), {"-r", "part.mdmt"});
  ASSERT_EQ(p.status, 0) << p.console;
  const char* note = "No person has a record at every occasion: the occasion means are set to 0.\n";
  EXPECT_TRUE(contains(p.console, note));
  EXPECT_TRUE(contains(ws.read("TRVNMDM.STS"), note));
  const std::string b = ws.read("ortho.mdm");
  // Offset 18 is the third header integer, 10 + 2 * 4, the number of level-1 records: 81 here
  // against 108 in the complete data. The incomplete persons are therefore kept, though they give
  // no occasion means.
  EXPECT_EQ(i32_at(b, 18), 81);
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(i16_at(b, ortho_flags + 2 * k), 1) << k;
  // k runs through the four rows of seven columns, so k % 7 == 0 picks the constant at k = 0, 7,
  // 14 and 21.
  for (std::size_t k = 0; k < 4 * 7; ++k) EXPECT_EQ(f64_at(b, ortho_means + 8 * k), k % 7 == 0 ? 1.0 : 0.0) << k;
}

// TRVN2's file is checked at its own offsets, then compared with the one made from the Stata copy.
// The refused creations come last, because they need an existing oats.mdm to show that it is left
// alone.
TEST(TrvnMdmCreation, OatsThreeLevels) {
  Workspace ws("oats");
  const RunResult r = ws.run(trvn2_variant(), {"-r", "oats.mdmt"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::vector<double> counts = expected_values("oats", "counts");
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_TRUE(contains(r.console, "     72 level-1 records have been processed\n     18 level-2 records have been processed\n"
                                  "      6 level-3 records have been processed\n"));
  std::string b = ws.read("oats.mdm");
  EXPECT_EQ(b.substr(0, 6), "SSTRN2");
  const std::vector<int> header{6, 1, 1, static_cast<int>(counts[0]), static_cast<int>(counts[1]), static_cast<int>(counts[2]), 0, 1, 2, 4};
  for (std::size_t k = 0; k < header.size(); ++k) EXPECT_EQ(i32_at(b, 10 + 4 * k), header[k]) << k;
  const std::vector<double> yield = expected_values("oats", "occasion_yield");
  // The three-level header has ten integers, two more than TRVN's, so the flags start at 10 + 40 =
  // 50 and the means at 50 + 14 = 64. A row of seven doubles takes 56 bytes, with YIELD at 8 and
  // NITRO at 16.
  const std::size_t means = 50 + 7 * 2;
  for (std::size_t t = 0; t < 4; ++t) {
    EXPECT_NEAR(f64_at(b, means + t * 56 + 8), yield.at(t), 1e-9) << t;
    EXPECT_NEAR(f64_at(b, means + t * 56 + 16), 0.2 * static_cast<double>(t), 1e-12);
  }
  EXPECT_EQ(i16_at(b, 50 + 2), 0);  // YIELD varies within an occasion
  EXPECT_EQ(i16_at(b, 50 + 4), 1);  // NITRO is the occasion's dose

  // The Stata copy (character IDs as stored, the level-2 ID first in the file) gives the same persons.
  const RunResult st = ws.run(trvn2_variant(), {"-r", "stata.mdmt"});
  ASSERT_EQ(st.status, 0) << st.console;
  const std::string n = ws.read("oats.mdm");
  ASSERT_EQ(n.size(), b.size());
  // Strips the padding from a 13-byte ID field, since the two raw formats may pad differently. The
  // length 2 makes the zero byte part of the set to strip. The field must hold a character other
  // than padding: for a blank one the last substr throws.
  const auto id_at = [](const std::string& bytes, std::size_t at) {
    std::string id = bytes.substr(at, 13);
    id.erase(id.find_last_not_of(std::string(" \0", 2)) + 1);
    return id.substr(id.find_first_not_of(' '));
  };
  // The level-3 part lies just before the persons: six 13-byte IDs, then six doubles, which puts
  // the first ID at 1457 - 48 - 78 = 1331.
  constexpr std::size_t persons = 1457;
  constexpr std::size_t person_size = 4 + 6 * 8 + 4 * 4 * 8 + 4 * 6 * 8;
  EXPECT_EQ(id_at(n, persons - 6 * 8 - 6 * 13), "B1");
  for (std::size_t j = 0; j < 18; ++j) {
    // Unlike in TRVN's file, each person block is followed by two 13-byte IDs and a double, so
    // persons are 372 + 26 + 8 = 406 bytes apart. The second ID is the person's own.
    const std::size_t at = persons + j * (person_size + 2 * 13 + 8);
    EXPECT_EQ(n.substr(at, person_size), b.substr(at, person_size)) << j;
    EXPECT_EQ(id_at(n, at + person_size), id_at(b, at + person_size)) << j;
    EXPECT_EQ(id_at(n, at + person_size + 13), id_at(b, at + person_size + 13)) << j;
    EXPECT_EQ(f64_at(n, at + person_size + 26), f64_at(b, at + person_size + 26)) << j;
  }
  EXPECT_EQ(id_at(b, persons + person_size + 13), "GR");

  // Block B3 missing from the level-3 file: its persons would be dropped unsaid; refused, naming
  // the file, the person and the record, and the earlier MDM file stays.
  const std::string earlier = ws.read("oats.mdm");
  const RunResult s = ws.run(trvn2_variant(), {"-r", "short.mdmt"});
  EXPECT_EQ(s.status, 1) << s.console;
  const std::string said = "l1.dat: person GR of unit B3 (record 28) is not in l3short.dat; every level-1 record "
                           "needs the record of its unit there";
  EXPECT_TRUE(contains(s.console, said + " (see TRVN2MDM.STS)\n")) << s.console;
  EXPECT_TRUE(contains(ws.read("TRVN2MDM.STS"), said + "\n"));
  EXPECT_TRUE(ws.read("oats.mdm") == earlier);

  // Two records of one person (level 2) or of one unit (level 3): refused naming the file, the unit
  // and the records, where one would be dropped or both joined to one unit.
  const std::string templ = ws.read("oats.mdmt"), l2 = ws.read("l2.dat"), l3 = ws.read("l3.dat");
  // Records are 8 bytes long here. The first two are followed by a copy of the second, which gives
  // the records 2 and 3 named in the message.
  ws.write("l2dup.dat", l2.substr(0, 16) + l2.substr(8, 8) + l2.substr(16));
  // Records are 5 bytes long here, and a copy of the second goes after the sixth. The pair is not
  // adjacent and record 7 is also out of order, yet the message must report the duplicate.
  ws.write("l3dup.dat", l3 + l3.substr(5, 5));
  // Returns a changed copy and leaves templ as it was for the next call. Only the first occurrence
  // is replaced, and a text that is not found makes replace throw, so a template cannot pass
  // through unchanged.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = templ;
    return t.replace(t.find(from), from.size(), to);
  };
  ws.write("dup2.mdmt", with("l2.dat", "l2dup.dat"));
  ws.write("dup3.mdmt", with("l3.dat", "l3dup.dat"));
  const std::pair<const char*, const char*> duplicates[] = {
      {"dup2.mdmt", "l2dup.dat holds two records of person MA of unit B1 (records 2 and 3)"},
      {"dup3.mdmt", "l3dup.dat holds two records of unit B2 (records 2 and 7)"},
  };
  for (const auto& [mdmt, message] : duplicates) {
    const RunResult d = ws.run(trvn2_variant(), {"-r", mdmt});
    EXPECT_EQ(d.status, 1) << d.console;
    EXPECT_TRUE(contains(d.console, std::string(message) + "; a unit has one record there: remove or merge one of "
                                                            "them (see TRVN2MDM.STS)\n"))
        << d.console;
    // Compared after each refusal, so the earlier file must survive both of them.
    EXPECT_TRUE(ws.read("oats.mdm") == earlier);
  }
}

// One workspace serves all cases: a valid ortho.mdm is made first, then damaged files and
// templates are derived from it and its inputs. Each run must give its message and status, make no
// new.mdm, and leave ortho.mdm and the template as they were.
TEST(TrvnMdmCreation, RefusedInputs) {
  struct Case {
    const char* what;
    bool three_level;
    std::vector<std::string> args;
    std::string input;
    std::string message;
    int status;
  };
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  const std::string mdm = ws.read("ortho.mdm");
  const std::string templ = ws.read("orthodont.mdmt");
  // The text is taken by value, so calls can be nested to make two changes to one template. A text
  // that is not found makes replace throw instead of giving a case that tests nothing.
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  std::string old = mdm;
  const float limit = 1.398f;
  // Overwrites the float at offset 6, which is 6.0 in a new file, with 1.398. The signature stays
  // valid, so it is this number that has the file refused.
  std::memcpy(old.data() + 6, &limit, 4);
  ws.write("old.mdm", old);
  // 30 bytes hold the signature, the float and five of the eight integers, so the file ends inside
  // the header.
  ws.write("cut.mdm", mdm.substr(0, 30));
  ws.write("three.mdm", "SSTRN2" + mdm.substr(6));
  // Level-2 file out of order; level-1 persons out of the level-2 order.
  const std::string l2 = ws.read("l2.dat");
  // A record is 6 bytes long. Moving the first to the end makes F01 record 27, right after M16.
  ws.write("l2rev.dat", l2.substr(6) + l2.substr(0, 6));
  const std::string l1 = ws.read("l1.dat");
  // A record is 20 bytes long and a person has four, so this swaps the first two persons. F02
  // takes records 1 to 4 and F01 starts at record 5, the number in the message.
  ws.write("l1rev.dat", l1.substr(20 * 4, 20 * 4) + l1.substr(0, 20 * 4) + l1.substr(20 * 8));
  // A person's records apart, an unknown person between them: refused, not made two persons of one ID.
  ws.write("l1again.dat", l1.substr(0, 20 * 2) + "X01 21.0  8 1 0 0 0\n" + l1.substr(20 * 2));
  // A record that marks no occasion, one that marks two (record 2 of person F01).
  ws.write("l1none.dat", l1.substr(0, 20) + "F01 20.0 10 0 0 0 0\n" + l1.substr(20 * 2));
  // The replacement line is 20 bytes long like the one it replaces, so the fixed columns of the
  // later records stay in place.
  ws.write("l1two.dat", l1.substr(0, 20) + "F01 20.0 10 1 1 0 0\n" + l1.substr(20 * 2));
  // The output gets a name of its own, so a file made by mistake shows up as new.mdm and does not
  // overwrite ortho.mdm.
  ws.write("none1.mdmt", replace(replace(templ, "l1.dat", "l1none.dat"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  ws.write("two1.mdmt", replace(replace(templ, "l1.dat", "l1two.dat"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  ws.write("again.mdmt", replace(replace(templ, "l1.dat", "l1again.dat"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  ws.write("unsorted2.mdmt", replace(replace(templ, "l2.dat", "l2rev.dat"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  ws.write("unsorted1.mdmt", replace(replace(templ, "l1.dat", "l1rev.dat"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  // Without I4 the template defines three occasions, while F01 still has four records.
  ws.write("three.mdmt", replace(replace(templ, "I4\n*end indicvars", "*end indicvars"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  ws.write("none.mdmt", replace(replace(templ, "indicvars\nI1\nI2\nI3\nI4\n", "indicvars\n"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  // This template and the next keep the name ortho.mdm; a wrongly accepted run would be caught by
  // the comparison with the original bytes.
  ws.write("unknown.mdmt", replace(templ, "I4\n*end indicvars", "I5\n*end indicvars"));
  // The list now has seven names, though the level-1 file has only six variables.
  ws.write("long.mdmt", replace(templ, "I4\n*end indicvars", "I4\nAGE\nDISTANCE\nI1\n*end indicvars"));
  // Two records of person F02 in the level-2 file; an SPSS copy whose record 6 lacks its distance.
  ws.write("l2dup.dat", l2.substr(0, 12) + l2.substr(6, 6) + l2.substr(12));
  ws.write("dup.mdmt", replace(replace(templ, "l2.dat", "l2dup.dat"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  ws.write("na.mdmt", replace(replace(ws.read("spss.mdmt"), "l1.sav", "l1na.sav"), "mdmname:ortho.mdm", "mdmname:new.mdm"));
  ws.write("alike.mdmt", replace(replace(templ, "DISTANCE\nAGE\n", "DISTANCE_MM\nDISTANCE_CM\n"), "mdmname:ortho.mdm",
                                 "mdmname:new.mdm"));
  const std::string occasions =
      "The actual number of occasions exceeds the specified number of occasions: person F01 of l1.dat has 4 records, "
      "more than the 3 occasions (a record given twice?) (see TRVNMDM.STS)\n";
  // The ten unusable answers run on both engines because the same message ends with status 15 in
  // TRVN and 14 in TRVN2. In the name question, ten wrong names come before ortho.mdm, and the
  // expected stop shows that the question is given up before that answer counts.
  const std::vector<Case> cases = {
      {"TRVN2 file", false, {"three.mdm"}, "", "Not a valid mdm file.\n", 1},
      {"old version", false, {"old.mdm"}, "", "Sorry, you will have to remake this mdm file\n", 1},
      {"cut header", false, {"cut.mdm"}, "", " Unexpected end of file on read\n", 4},
      // the file, the record and the persons where the order breaks, and the order needed
      {"unsorted level-2", false, {"-r", "unsorted2.mdmt"}, "",
       "l2rev.dat is not in ascending order of its IDs: person F01 (record 27) comes after person M16. Sort both "
       "files by the ID (text IDs in byte order of their upper case, a shorter ID first) and re-run.\n", 1},
      {"unsorted level-1", false, {"-r", "unsorted1.mdmt"}, "",
       "l1rev.dat is not in ascending order of its IDs: person F01 (record 5) comes after person F02. Sort both "
       "files by the ID (text IDs in byte order of their upper case, a shorter ID first) and re-run.\n", 1},
      {"a person the level-2 file does not hold", false, {"-r", "again.mdmt"}, "",
       "l1again.dat: person X01 (record 3) is not in l2.dat; every level-1 record needs the record of its unit there "
       "(see TRVNMDM.STS)\n", 1},
      {"more records than occasions", false, {"-r", "three.mdmt"}, "", occasions, 1},
      // one record a person in the level-2 file, complete level-1 records
      {"two level-2 records of a person", false, {"-r", "dup.mdmt"}, "",
       "l2dup.dat holds two records of person F02 (records 2 and 3); a unit has one record there: remove or merge "
       "one of them (see TRVNMDM.STS)\n", 1},
      {"a missing level-1 value", false, {"-r", "na.mdmt"}, "",
       "There are missing data at level-1. Unable to continue.\nl1na.sav, record 6: DISTANCE is missing, and TRVN "
       "takes complete level-1 records only (a missing occasion is an absent record):\nleave such records out of "
       "l1na.sav. (see TRVNMDM.STS)\n", 1},
      // each record marks one occasion
      {"a record of no occasion", false, {"-r", "none1.mdmt"}, "",
       "l1none.dat: person F01 has a record of no occasion (I1 ... I4 all 0) in record 2; every record marks one "
       "occasion (see TRVNMDM.STS)\n", 1},
      {"a record of two occasions", false, {"-r", "two1.mdmt"}, "",
       "l1two.dat: person F01 has a record of 2 occasions (I1 and I2) in record 2; every record marks one occasion "
       "(see TRVNMDM.STS)\n", 1},
      {"no indicators", false, {"-r", "none.mdmt"}, "",
       "The template names no indicator variable of the occasions (*begin indicvars): no occasions (see TRVNMDM.STS)\n", 1},
      {"unknown indicator", false, {"-r", "unknown.mdmt"}, "", "Variable I5 not found!\n", 1},
      {"too many indicators", false, {"-r", "long.mdmt"}, "", "Did not find *END INDICVARS!\n", 1},
      {"names alike in 8 characters", false, {"-r", "alike.mdmt"}, "",
       "The level-1 variable names DISTANCE_MM and DISTANCE_CM are the same in their first 8 characters (DISTANCE), "
       "the part an MDM file keeps: give them names that differ there.\n", 1},
      {"ten unusable answers", false, {}, "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\n", "Unable to get a proper response\n", 15},
      {"ten unusable answers", true, {}, "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\n", "Unable to get a proper response\n", 14},
      {"mdm name question", true, {}, "n\nno1\nno2\nno3\nno4\nno5\nno6\nno7\nno8\nno9\nno10\northo.mdm\n",
       "Unable to get a proper response\n", 14},
  };
  for (const Case& c : cases) {
    const RunResult r = ws.run(c.three_level ? trvn2_variant() : trvn_variant(), c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.console;
    // Some refusals are written to the statistics file as well as to the console, so the text may
    // be found in either.
    EXPECT_TRUE(contains(r.console, c.message) || contains(ws.read("TRVNMDM.STS"), c.message)) << c.what << "\n" << r.console;
    EXPECT_FALSE(std::filesystem::exists(ws / "new.mdm")) << c.what;
    // Checked after each case, as the later ones rely on the same ortho.mdm and would otherwise
    // fail for a reason that is not theirs.
    EXPECT_EQ(ws.read("ortho.mdm"), mdm) << c.what;
    EXPECT_EQ(ws.read("orthodont.mdmt"), templ) << c.what;
  }
}

}  // namespace mdm_creation_test
