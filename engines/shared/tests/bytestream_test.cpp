// Byte streams: exact little-endian layout, round trips, short reads and failed writes.
#include "shared/bytestream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace engines {
namespace {

// Gives two digits per byte, the high half first. The bytes are taken as unsigned char because a
// negative char would index before the digit table.
std::string hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST(ByteWriter, LayoutIsLittleEndianIeee) {
    // expected bytes: two's complement and IEEE 754 encodings (python3 struct.pack('<i'/'<d'/'<f'))
    struct C {
        std::function<void(ByteWriter&)> put;
        const char* bytes;
    } cases[] = {
        {[](ByteWriter& w) { w.i32(1); }, "01000000"},
        {[](ByteWriter& w) { w.i32(-2); }, "FEFFFFFF"},
        {[](ByteWriter& w) { w.i32(0x12345678); }, "78563412"},
        {[](ByteWriter& w) { w.f64(1.0); }, "000000000000F03F"},
        {[](ByteWriter& w) { w.f64(-2.5); }, "00000000000004C0"},
        {[](ByteWriter& w) { w.f64(-0.0); }, "0000000000000080"},
        {[](ByteWriter& w) { w.f32(1.0f); }, "0000803F"},
        {[](ByteWriter& w) { w.f32(-9.99e10f); }, "0814BAD1"},  // the no-value marker
        {[](ByteWriter& w) { w.text("AB", 4); }, "41422020"},
        {[](ByteWriter& w) { w.text("", 3); }, "202020"},
        {[](ByteWriter& w) { w.text("XY   ", 2); }, "5859"},  // blanks beyond the field are not text
    };
    for (const auto& c : cases) {
        // A new stream for each case lets the whole output be compared, so surplus bytes fail as
        // well as wrong ones.
        std::ostringstream os;
        ByteWriter w(os);
        c.put(w);
        EXPECT_EQ(hex(os.str()), c.bytes);
    }
}

TEST(ByteStream, RoundTrips) {
    std::stringstream ss;
    ByteWriter w(ss);
    const int32_t ints[] = {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    const double dbls[] = {0.1, -0.0, 1e-310, std::numeric_limits<double>::infinity(), -1.7976931348623157e308};
    for (auto v : ints) w.i32(v);
    for (auto v : dbls) w.f64(v);
    w.f32(3.25f);
    w.text("label", 8);
    // Written apart from dbls because a NaN is unequal to itself and would fail the EXPECT_EQ of
    // that loop.
    w.f64(std::nan(""));
    std::string blob(70, '\0');
    // Keeps the low 8 bits of i * 37, which differ for all 70 positions (i = 7 gives 259, stored
    // as 3), so a lost or swapped byte shows. Zero bytes and bytes above 127 occur too.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 37);
    w.bytes(blob.data(), blob.size());

    ByteReader r(ss);
    // The stream carries no type marks, so the reads must repeat the order of the writes exactly.
    for (auto v : ints) EXPECT_EQ(r.i32(), v);
    for (auto v : dbls) {
        double x = r.f64();
        EXPECT_EQ(x, v);
        // -0.0 == 0.0 holds, so the comparison above would not notice a lost sign.
        EXPECT_EQ(std::signbit(x), std::signbit(v));
    }
    EXPECT_EQ(r.f32(), 3.25f);
    EXPECT_EQ(r.text(8), "label   ");
    EXPECT_TRUE(std::isnan(r.f64()));
    std::string back(blob.size(), ' ');
    r.bytes(back.data(), back.size());
    EXPECT_EQ(back, blob);
    // Nothing may be left over, and a read from here must throw rather than return a made-up
    // number.
    EXPECT_TRUE(r.atEnd());
    EXPECT_THROW(r.i32(), IoError);
}

// Each case holds too few bytes for its read, such as 3 of the 4 of an integer. The message must
// name both the item being read and the end of the file.
TEST(ByteReader, ShortReadsNameWhatWasRead) {
    struct C {
        std::string data;
        std::function<void(ByteReader&)> get;
        const char* what;
    } cases[] = {
        {"abc", [](ByteReader& r) { r.i32(); }, "an integer"},
        {"abcdefg", [](ByteReader& r) { r.f64(); }, "a double"},
        {"", [](ByteReader& r) { r.f32(); }, "a real"},
        {"abcd", [](ByteReader& r) { r.text(5); }, "a text"},
        {"abcd", [](ByteReader& r) { char b[8]; r.bytes(b, 8); }, "bytes"},
        {"abcd", [](ByteReader& r) { r.skip(5); }, "skipping"},
    };
    for (const auto& c : cases) {
        std::istringstream is(c.data);
        ByteReader r(is);
        try {
            c.get(r);
            // Reached only when the read returned without throwing.
            ADD_FAILURE() << "no error for " << c.what;
        } catch (const IoError& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("end of file"), std::string::npos) << e.what();
        }
    }
}

TEST(ByteReader, SkipAndPosition) {
    // The length 12 is needed because the literal contains zero bytes; without it the string would
    // end after the first byte.
    std::istringstream is(std::string("\x01\x00\x00\x00xxxx\x02\x00\x00\x00", 12));
    ByteReader r(is);
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(r.i32(), 1);
    r.skip(4);
    EXPECT_EQ(r.position(), 8u);
    EXPECT_FALSE(r.atEnd());
    EXPECT_EQ(r.i32(), 2);
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(r.position(), 12u);
    // Skipping nothing is allowed at the end of the file, while a single byte more is an error.
    r.skip(0);
    EXPECT_THROW(r.skip(1), IoError);
    // The largest count would be -1 as a signed offset, so it checks that such a skip is refused
    // and not taken as a move backwards.
    EXPECT_THROW(r.skip(UINT64_MAX), IoError);
}

// a stream that refuses every byte
struct FullBuf : std::streambuf {
    // With no buffer set, each character put reaches overflow, and eof tells the stream that the
    // write failed.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(ByteWriter, FailedWritesAndOverlongTexts) {
    FullBuf buf;
    std::ostream os(&buf);
    ByteWriter w(os);
    EXPECT_THROW(w.i32(1), IoError);
    std::ostringstream ok;
    ByteWriter w2(ok);
    // Nine letters do not fit a field of 8. Only trailing blanks may be dropped, as in the "XY   "
    // case of the layout test.
    EXPECT_THROW(w2.text("ABCDEFGHI", 8), IoError);  // never cut silently
    EXPECT_EQ(ok.str(), "");                          // nothing written
}

}  // namespace
}  // namespace engines
