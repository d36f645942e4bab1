// The MSF byte layout: fixed offsets of the header and model block, 60-byte element records,
// the tail; writing and reading back; damaged files refused with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "driver_test_util.h"
#include "output/msf_format.h"
#include "shared/io_error.h"

namespace korvel {
namespace {

using drivertest::f32At;
using drivertest::f64At;
using drivertest::i32At;

// A two-group model with distinct values in every field.
MsfFile sample(bool nonlinear) {
  MsfFile f;
  f.header.dump = 1;
  f.header.output = "/tmp/run/model.out";
  f.header.df = 24;
  f.header.chisq = 85.0221;
  f.header.pathFlag = 1;
  MsfModel& m = f.model;
  m.ip = 2;
  m.iq = 1;
  m.m = 1;
  m.n = 1;
  m.nobs = 299;
  m.ng = 2;
  m.noi = 7;
  m.lw = 3;
  m.nap = 4;
  // Each slot holds its own index plus a base (100 here, 200 for outp), so an offset check also
  // proves which slot was read: offset 292 must give 110, slot 10.
  for (int k = 0; k < 16; ++k) m.options[static_cast<size_t>(k)] = 100 + k;
  // LY LX GA PS TE present, BE PH absent, TD never changed, TY TX AL KA absent; units after
  const int32_t pats[12] = {0, 1, -1, 0, -1, 0, 0, 5, -1, -1, -1, -1};
  for (int k = 0; k < 12; ++k) m.patterns[static_cast<size_t>(k)] = pats[k];
  // The second half of the patterns holds the units in the same matrix order, so unit 10 belongs
  // to LY and matches the first entry of the file list below.
  for (int k = 12; k < 24; ++k) m.patterns[static_cast<size_t>(k)] = k == 12 ? 10 : 0;
  for (int k = 0; k < 17; ++k) m.outp[static_cast<size_t>(k)] = 200 + k;
  m.form = {7, 9, 10};
  m.conv = {1.0e-6, 5.0e-11};
  m.convWords = {250, 50, 20, 0, 0};
  m.timeLimit = 172800.0f;
  m.dauto = {36.41, 0.577};
  m.dautoWords = {2, 1, 9, 3, 1};
  // The value of lw is stored twice in the block, at offset 240 and again at 568.
  m.lwAgain = 3;
  m.rep = {1, 0, 0};
  m.ppath = {0.5f, 1.5f, 2.5f, 3.5f, 1.96f, 3.84f};
  // The sign of ncon tells the two constraint forms apart: -1 goes with a program of
  // constraintLength instructions, a positive count with a constraint code whose number of doubles
  // is derived from constraintLength.
  if (nonlinear) {
    m.constraintLength = 2;
    m.ncon = -1;
    f.program = {{"ADD", 1.0, 2.0}, {"MUL", 3.0, -4.5}};
  } else {
    m.constraintLength = 5;  // NTH 5: 5/2 + 1 = 3 doubles
    m.ncon = 1;
    f.constraintCode = {3.0, 1.0, -0.5};
  }
  // The count depends on the sizes and patterns, so they must be set before this call. With 13
  // elements a group and two groups, the loop makes 26 elements.
  const int64_t per = msfElementsPerGroup(m);
  for (int64_t k = 0; k < per * m.ng; ++k) {
    MsfElement e;
    e.spec = static_cast<int32_t>(k % 4) - 1;
    // Codes run from 1 to 14 and the 26 elements cover them all; 15 is the first code above the
    // range that the damage cases expect to be refused.
    e.matrix = 1 + static_cast<int32_t>(k % 14);
    e.row = 1 + static_cast<int32_t>(k % 3);
    e.column = 1;
    e.value = 0.5 * static_cast<double>(k);
    e.t = 1.25;
    e.mi = 3.5;
    e.change = -0.25;
    e.standardized = 0.75;
    f.elements.push_back(e);
  }
  for (int g = 0; g < m.ng; ++g) {
    MsfGroup grp;
    // The list lengths follow the model block: ip + iq = 3 variable indices, ten title cells and m
    // + n = 2 latent labels. The third index differs by group, so a check can tell group 2 from
    // group 1.
    grp.variables = {3, 1, 2 + g};
    for (int c = 0; c < 10; ++c) grp.title[static_cast<size_t>(c)] = c == 0 ? "Group " : "";
    grp.latent = {"ETA1", "KSI1"};
    f.groups.push_back(grp);
  }
  // Units count up from 10 without a gap, and the middle file has an empty name, which still takes
  // a unit and a zero length in the bytes.
  f.files = {{10, "/tmp/run/ly.dat"}, {11, ""}, {12, "/tmp/run/model.FTB"}};
  return f;
}

std::string bytesOf(const MsfFile& f) {
  std::ostringstream out;
  engines::ByteWriter w(out);
  writeMsf(w, f);
  return out.str();
}

// The total length goes in beside the stream. The damage cases rely on huge counts being refused
// with a message.
MsfFile parse(const std::string& bytes) {
  std::istringstream in(bytes);
  engines::ByteReader r(in);
  return readMsf(r, bytes.size());
}

TEST(MsfFormat, ElementsPerGroupFollowThePresentMatrices) {
  // ip and m are left at their defaults here, so the first sum has only the x side: 9 x 3
  // loadings, 3 * 4 / 2 factor covariances and 9 * 10 / 2 error covariances.
  MsfModel m;
  m.iq = 9;
  m.n = 3;
  // the three-factor model: LX, PH and the error covariances present
  const int32_t pats[12] = {-1, 0, -1, -1, 0, -1, 0, 0, -1, -1, -1, -1};
  for (int k = 0; k < 12; ++k) m.patterns[static_cast<size_t>(k)] = pats[k];
  EXPECT_EQ(msfElementsPerGroup(m), 27 + 6 + 45);
  // etas add their covariances and means; TD adds nothing of its own
  m.ip = 2;
  m.m = 2;
  m.patterns[0] = 0;
  m.patterns[7] = -1;
  // In order: LY 2 x 2, LX 9 x 3, PH of order 3, error covariances of order 2 + 9 = 11 (11 * 12 /
  // 2 = 66), eta covariances of order 2, and two eta means. The 66 is one joint triangle over y
  // and x, which is why switching TD off leaves it whole.
  EXPECT_EQ(msfElementsPerGroup(m), 4 + 27 + 6 + 66 + 3 + 2);
}

TEST(MsfFormat, FixedOffsetsOfHeaderAndModelBlock) {
  const MsfFile f = sample(false);
  const std::string b = bytesOf(f);
  const int64_t per = msfElementsPerGroup(f.model);
  // LY 2, LX 1, GA 1, PS 1, error covariances of order 3 giving 6, then one eta covariance and one
  // eta mean: 13 elements a group.
  ASSERT_EQ(per, 2 + 1 + 1 + 1 + 6 + 1 + 1);
  // header
  EXPECT_EQ(i32At(b, 0), 1);
  // The report name is a fixed field of 192 bytes filled with blanks, which puts the next integer
  // at 4 + 192 = 196.
  EXPECT_EQ(b.substr(4, 192), f.header.output + std::string(192 - f.header.output.size(), ' '));
  EXPECT_EQ(i32At(b, 196), 24);
  EXPECT_EQ(f64At(b, 200), 85.0221);
  EXPECT_EQ(i32At(b, 208), 1);
  // model block
  const std::pair<size_t, int32_t> ints[] = {
      {212, 2},   {216, 1},   {220, 1},   {224, 1},   {228, 299}, {232, 2},  {236, 7},
      {240, 3},   {244, 5},   {248, 4},   {252, 100}, {256, 101}, {292, 110}, {296, 111},
      {312, 115}, {316, 0},   {320, 1},   {324, -1},  {340, 0},   {344, 5},  {348, -1},
      {360, -1},  {364, 10},  {408, 0},   {412, 200}, {436, 206}, {476, 216}, {480, 7},
      {488, 10},  {508, 250}, {512, 50},  {524, 0},   {548, 2},   {564, 1},  {568, 3},
      {572, 1},   {580, 0},   {608, 1}};
  // Array offsets follow from the start plus 4 bytes a slot: patterns start at 316, so TD, slot 7,
  // is at 344 and the LY unit, slot 12, at 364.
  for (const auto& [off, v] : ints) EXPECT_EQ(i32At(b, off), v) << "offset " << off;
  // Fields are packed without alignment: this double starts at 492, which is no multiple of 8, so
  // a struct copied with its usual padding would not match the layout.
  EXPECT_EQ(f64At(b, 492), 1.0e-6);
  EXPECT_EQ(f64At(b, 500), 5.0e-11);
  EXPECT_EQ(f32At(b, 528), 172800.0f);
  EXPECT_EQ(f64At(b, 532), 36.41);
  EXPECT_EQ(f64At(b, 540), 0.577);
  EXPECT_EQ(f32At(b, 584), 0.5f);
  EXPECT_EQ(f32At(b, 600), 1.96f);
  EXPECT_EQ(f32At(b, 604), 3.84f);
  // the solution block starts at 612, 60 bytes an element
  for (size_t k : {size_t{0}, size_t{1}, size_t{25}}) {
    // Five integers take 20 bytes and five doubles 40, which makes the 60-byte stride. Element 25
    // is the last of the 26, so it also proves that group 2 follows group 1 directly.
    const size_t at = 612 + 60 * k;
    const MsfElement& e = f.elements[k];
    EXPECT_EQ(i32At(b, at), e.spec);
    EXPECT_EQ(i32At(b, at + 4), 0);
    EXPECT_EQ(i32At(b, at + 8), e.matrix);
    EXPECT_EQ(i32At(b, at + 12), e.row);
    EXPECT_EQ(i32At(b, at + 16), e.column);
    EXPECT_EQ(f64At(b, at + 20), e.value);
    EXPECT_EQ(f64At(b, at + 28), 1.25);
    EXPECT_EQ(f64At(b, at + 36), 3.5);
    EXPECT_EQ(f64At(b, at + 44), -0.25);
    EXPECT_EQ(f64At(b, at + 52), 0.75);
  }
  // tail: 3 doubles of constraint code, then per group 3 indices, 10 titles, 2 labels
  size_t t = 612 + 60 * static_cast<size_t>(per * 2);
  EXPECT_EQ(f64At(b, t + 16), -0.5);
  t += 24;
  EXPECT_EQ(i32At(b, t), 3);
  EXPECT_EQ(i32At(b, t + 8), 2);
  EXPECT_EQ(b.substr(t + 12, 16), "Group           ");
  EXPECT_EQ(b.substr(t + 92, 16), "ETA1    KSI1    ");
  // Each group takes 12 + 80 + 16 = 108 bytes; after this step t stands on the file count, and t -
  // 108 is the start of group 2.
  t += 2 * (12 + 80 + 16);
  EXPECT_EQ(i32At(b, t - 108 + 8), 3);  // group 2's third index
  // file list: count, then unit, length and name
  EXPECT_EQ(i32At(b, t), 3);
  EXPECT_EQ(i32At(b, t + 4), 10);
  EXPECT_EQ(i32At(b, t + 8), 15);
  EXPECT_EQ(b.substr(t + 12, 15), "/tmp/run/ly.dat");
  EXPECT_EQ(i32At(b, t + 27), 11);
  EXPECT_EQ(i32At(b, t + 31), 0);
  EXPECT_EQ(i32At(b, t + 35), 12);
  // The last entry is 4 bytes of unit, 4 of length and an 18-character name, so the file ends
  // exactly there with no filler.
  EXPECT_EQ(b.size(), t + 35 + 8 + 18);
}

TEST(MsfFormat, NoMatrixFilesEndTheFileWithOneZero) {
  MsfFile f = sample(false);
  f.files.clear();
  const std::string b = bytesOf(f);
  EXPECT_EQ(i32At(b, b.size() - 4), 0);
  EXPECT_EQ(parse(b).files.size(), 0u);
}

// The arguments are not interchangeable: a is the file as built, b the one read back, whose
// fixed-width text comes back filled with blanks.
void expectSame(const MsfFile& a, const MsfFile& b) {
  EXPECT_EQ(a.header.dump, b.header.dump);
  // The sample's report name is 18 characters long; beyond that b holds only the filler, so just
  // this part is compared.
  EXPECT_EQ(a.header.output.substr(0, 18), b.header.output.substr(0, 18));
  EXPECT_EQ(b.header.output.size(), 192u);
  EXPECT_EQ(a.header.df, b.header.df);
  EXPECT_EQ(a.header.chisq, b.header.chisq);
  EXPECT_EQ(a.header.pathFlag, b.header.pathFlag);
  const MsfModel &x = a.model, &y = b.model;
  EXPECT_EQ(std::vector<int32_t>({x.ip, x.iq, x.m, x.n, x.nobs, x.ng, x.noi, x.lw,
                                  x.constraintLength, x.nap, x.lwAgain, x.ncon}),
            std::vector<int32_t>({y.ip, y.iq, y.m, y.n, y.nobs, y.ng, y.noi, y.lw,
                                  y.constraintLength, y.nap, y.lwAgain, y.ncon}));
  EXPECT_EQ(x.options, y.options);
  EXPECT_EQ(x.patterns, y.patterns);
  EXPECT_EQ(x.outp, y.outp);
  EXPECT_EQ(x.form, y.form);
  EXPECT_EQ(x.conv, y.conv);
  EXPECT_EQ(x.convWords, y.convWords);
  EXPECT_EQ(x.timeLimit, y.timeLimit);
  EXPECT_EQ(x.dauto, y.dauto);
  EXPECT_EQ(x.dautoWords, y.dautoWords);
  EXPECT_EQ(x.rep, y.rep);
  EXPECT_EQ(x.ppath, y.ppath);
  // Sizes are asserted before each indexed loop, since a shorter list in b would otherwise be read
  // past its end. A failed assertion leaves this helper only, not the calling test.
  ASSERT_EQ(a.elements.size(), b.elements.size());
  for (size_t k = 0; k < a.elements.size(); ++k) {
    const MsfElement &e = a.elements[k], &g = b.elements[k];
    EXPECT_EQ(std::vector<int32_t>({e.spec, e.reserved, e.matrix, e.row, e.column}),
              std::vector<int32_t>({g.spec, g.reserved, g.matrix, g.row, g.column}));
    EXPECT_EQ(std::vector<double>({e.value, e.t, e.mi, e.change, e.standardized}),
              std::vector<double>({g.value, g.t, g.mi, g.change, g.standardized}));
  }
  EXPECT_EQ(a.constraintCode, b.constraintCode);
  ASSERT_EQ(a.program.size(), b.program.size());
  for (size_t k = 0; k < a.program.size(); ++k) {
    EXPECT_EQ(a.program[k].code, b.program[k].code);
    EXPECT_EQ(a.program[k].first, b.program[k].first);
    EXPECT_EQ(a.program[k].second, b.program[k].second);
  }
  ASSERT_EQ(a.groups.size(), b.groups.size());
  for (size_t g = 0; g < a.groups.size(); ++g) {
    EXPECT_EQ(a.groups[g].variables, b.groups[g].variables);
    for (size_t c = 0; c < 10; ++c) {
      std::string padded = a.groups[g].title[c];
      padded.resize(8, ' ');
      EXPECT_EQ(padded, b.groups[g].title[c]);
    }
    ASSERT_EQ(a.groups[g].latent.size(), b.groups[g].latent.size());
    // Labels in a must have at most 8 characters, because the filler length is an unsigned
    // difference.
    for (size_t c = 0; c < a.groups[g].latent.size(); ++c)
      EXPECT_EQ(a.groups[g].latent[c] + std::string(8 - a.groups[g].latent[c].size(), ' '),
                b.groups[g].latent[c]);
  }
  ASSERT_EQ(a.files.size(), b.files.size());
  for (size_t k = 0; k < a.files.size(); ++k) {
    EXPECT_EQ(a.files[k].unit, b.files[k].unit);
    // File names are stored with their length, so they come back without filler and compare
    // directly.
    EXPECT_EQ(a.files[k].name, b.files[k].name);
  }
}

TEST(MsfFormat, RoundTripWithLinearAndWithNonlinearConstraints) {
  for (bool nonlinear : {false, true}) {
    SCOPED_TRACE(nonlinear ? "nonlinear" : "linear");
    const MsfFile f = sample(nonlinear);
    const std::string b = bytesOf(f);
    const MsfFile back = parse(b);
    expectSame(f, back);
    // and the bytes come out the same again
    EXPECT_EQ(bytesOf(back), b);
  }
}

TEST(MsfFormat, ZeroGroupsGoStraightToTheTail) {
  MsfFile f = sample(false);
  f.model.ng = 0;
  f.elements.clear();
  f.groups.clear();
  const std::string b = bytesOf(f);
  // The constraint code belongs to the model and not to a group, so it stays when the groups go.
  EXPECT_EQ(f64At(b, 612), 3.0);  // the constraint code follows the model block
  expectSame(f, parse(b));
}

// Bytes that decode but hold no fitted model are told apart from a model file, each by its cause.
TEST(MsfFormat, ModelFaultNamesWhyTheBytesAreNoModel) {
  EXPECT_EQ(msfModelFault(parse(bytesOf(sample(false)))), "");
  EXPECT_EQ(msfModelFault(parse(bytesOf(sample(true)))), "");
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(MsfFile&);
    const char* fault;
  };
  const Case cases[] = {
      {[](MsfFile& f) { f.header.dump = 1381258067; }, "its first word is 1381258067"},
      {[](MsfFile& f) { f.header.output = std::string(3, '\0'); }, "the report name of its header holds the byte 0"},
      {[](MsfFile& f) { f.header.chisq = std::nan(""); }, "the chi-square of its header is nan"},
      {[](MsfFile& f) { f.header.chisq = -2.5; }, "the chi-square of its header is -2.5"},
      {[](MsfFile& f) {
         f.model.ng = 0;
         f.elements.clear();
         f.groups.clear();
       },
       "its model has no group (NG = 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    MsfFile f = sample(false);
    c.change(f);
    // Going through the bytes shows that the reader accepts each of these files; only
    // msfModelFault tells them from a model. The fault is matched as a prefix, so its text may go
    // on.
    const std::string fault = msfModelFault(parse(bytesOf(f)));
    EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
  }
  // This one is checked in memory, because its element and index lists keep the sizes of three
  // variables and no longer agree with the changed model block.
  MsfFile none = sample(false);
  none.model.ip = none.model.iq = 0;
  EXPECT_EQ(msfModelFault(none), "its model has no observed variable (NY = 0, NX = 0)");
}

// Byte surgery on a good file; every case must be refused with a message and no crash.
TEST(MsfFormat, DamagedFilesAreRefusedWithAMessage) {
  const std::string good = bytesOf(sample(false));
  const size_t tail = 612 + 60 * static_cast<size_t>(msfElementsPerGroup(sample(false).model) * 2);
  // The string is taken by value, so good stays intact for the other cases and calls can be nested
  // to change two fields.
  const auto setI32 = [](std::string b, size_t off, int32_t v) {
    std::memcpy(b.data() + off, &v, 4);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Offsets from the end rest on the 61-byte file list: count at -61, first unit at -57, first
  // name length at -53, third name length at -22. From the front, 212 is NY, 224 NK, 232 the
  // number of groups, 244 the constraint length and 608 ncon, set to -1 so that the length is read
  // as a program's. A cut at tail + 30 passes the 24 bytes of constraint code and ends inside the
  // indices of group 1.
  const Case cases[] = {
      {"empty file", "", "header block"},
      {"short header", good.substr(0, 100), "header block"},
      {"short model block", good.substr(0, 611), "model block"},
      {"short solution block", good.substr(0, 700), "parameter solution block"},
      {"short tail", good.substr(0, tail + 30), "groups"},
      {"file list cut", good.substr(0, good.size() - 5), "matrix file 3"},
      {"negative NY", setI32(good, 212, -1), "NY = -1"},
      {"huge NK", setI32(good, 224, 70000), "NK = 70000"},
      {"huge number of groups", setI32(good, 232, 2000000000), "do not fit"},
      {"negative number of groups", setI32(good, 232, -3), "negative number of groups"},
      {"huge constraint code", setI32(good, 244, 2147483647), "constraint code"},
      {"negative constraint length", setI32(good, 244, -2), "negative length"},
      {"huge program", setI32(setI32(good, 608, -1), 244, 100000000), "nonlinear-constraint"},
      {"matrix code 15", setI32(good, 612 + 8, 15), "matrix code 15"},
      {"row 0", setI32(good, 612 + 60 + 12, 0), "row 0"},
      {"huge file count", setI32(good, good.size() - 61, 1000000), "list of matrix files"},
      {"negative file count", setI32(good, good.size() - 61, -1), "negative count"},
      {"unit 9", setI32(good, good.size() - 57, 9), "unit 9"},
      {"unit beyond the list", setI32(good, good.size() - 57, 13), "unit 13"},
      {"name of 500 characters", setI32(good, good.size() - 53, 500), "500 characters"},
      {"negative name length", setI32(good, good.size() - 22, -4), "-4 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const engines::IoError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("MSF file: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(MsfFormat, WriterRefusesTailsThatDisagreeWithTheModelBlock) {
  // Each entry breaks one agreement: two doubles where length 5 needs three, an instruction beside
  // a linear code, one group for NG = 2, three labels for m + n = 2, unit 12 where 11 is due, a
  // 193-character name, and a title cell wider than 8.
  const std::function<void(MsfFile&)> spoil[] = {
      [](MsfFile& f) { f.constraintCode.pop_back(); },
      [](MsfFile& f) { f.program.push_back({"ADD", 0.0, 0.0}); },
      [](MsfFile& f) { f.groups.pop_back(); },
      [](MsfFile& f) { f.groups[1].latent.push_back("X"); },
      [](MsfFile& f) { f.files[1].unit = 12; },
      [](MsfFile& f) { f.files[0].name = std::string(193, 'a'); },
      [](MsfFile& f) { f.groups[0].title[3] = "TOO LONG A CELL"; },
  };
  for (const auto& s : spoil) {
    // A fresh sample each time keeps the faults apart, so every throw has a single cause.
    MsfFile f = sample(false);
    s(f);
    std::ostringstream out;
    engines::ByteWriter w(out);
    EXPECT_THROW(writeMsf(w, f), engines::IoError);
  }
}

}  // namespace
}  // namespace korvel
