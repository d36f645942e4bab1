// Little-endian byte streams: every read and write checked.
#include "shared/bytestream.h"

#include <bit>
#include <cstring>

namespace engines {

namespace {

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 4- and 8-byte reals expected");

// Turns a native unsigned value into little-endian byte order and back again, since reversing
// twice restores it; the readers and the writers share it for that reason.
template <class U>
U toLittle(U v) {
    if constexpr (std::endian::native == std::endian::big) {
        U r = 0;
        // Takes the lowest byte of v first and shifts it upward in r, so 0x11223344 becomes
        // 0x44332211.
        for (size_t i = 0; i < sizeof(U); ++i) r = static_cast<U>((r << 8) | ((v >> (8 * i)) & 0xFF));
        return r;
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------- writer

void ByteWriter::bytes(const void* p, size_t n) {
    // Returning here keeps a null pointer with length 0, such as an empty text's data, away from
    // the stream.
    if (n == 0) return;
    out_->write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
    if (!*out_) throw IoError("write failed (" + std::to_string(n) + " bytes)");
}

void ByteWriter::i32(int32_t v) {
    uint32_t u = toLittle(static_cast<uint32_t>(v));
    bytes(&u, 4);
}

void ByteWriter::f64(double v) {
    uint64_t u = toLittle(std::bit_cast<uint64_t>(v));
    bytes(&u, 8);
}

void ByteWriter::f64s(const double* v, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        bytes(v, n * sizeof(double));
    } else {
        for (size_t i = 0; i < n; ++i) f64(v[i]);
    }
}

void ByteWriter::f32(float v) {
    uint32_t u = toLittle(std::bit_cast<uint32_t>(v));
    bytes(&u, 4);
}

void ByteWriter::text(std::string_view s, size_t width) {
    if (s.size() > width) {
        // trailing blanks beyond the field lose nothing; anything else is refused
        if (s.find_first_not_of(' ', width) != std::string_view::npos)
            throw IoError("text \"" + std::string(s) + "\" is longer than its field of " +
                          std::to_string(width) + " characters");
        // Reached when the bytes past width are blanks: "AB  " with width 3 is written as "AB ".
        s = s.substr(0, width);
    }
    bytes(s.data(), s.size());
    static const char blanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // Padding goes out in blocks of up to 64 blanks: 150 missing characters take writes of 64, 64
    // and 22.
    for (size_t left = width - s.size(); left > 0;) {
        size_t k = left < sizeof blanks ? left : sizeof blanks;
        bytes(blanks, k);
        left -= k;
    }
}

// ---------------------------------------------------------------- reader

void ByteReader::need(void* p, size_t n, const char* what) {
    if (n == 0) return;
    in_->read(static_cast<char*>(p), static_cast<std::streamsize>(n));
    // gcount tells how many bytes arrived, so a short read is caught even when part of the item
    // was delivered; p may then hold those first bytes.
    auto got = static_cast<size_t>(in_->gcount());
    if (got != n) {
        if (in_->bad()) throw IoError(std::string("read error while reading ") + what);
        throw IoError(std::string("unexpected end of file while reading ") + what + " (" +
                      std::to_string(n) + " bytes wanted, " + std::to_string(got) + " left)");
    }
}

void ByteReader::bytes(void* p, size_t n) { need(p, n, "bytes"); }

int32_t ByteReader::i32() {
    uint32_t u;
    need(&u, 4, "an integer");
    return static_cast<int32_t>(toLittle(u));
}

double ByteReader::f64() {
    uint64_t u;
    need(&u, 8, "a double");
    return std::bit_cast<double>(toLittle(u));
}

void ByteReader::f64s(double* v, size_t n) {
    // On a little-endian machine memory already has the file's order, so the array comes in one
    // read; elsewhere f64 swaps value by value.
    if constexpr (std::endian::native == std::endian::little) {
        need(v, n * sizeof(double), "reals");
    } else {
        for (size_t i = 0; i < n; ++i) v[i] = f64();
    }
}

float ByteReader::f32() {
    uint32_t u;
    need(&u, 4, "a real");
    return std::bit_cast<float>(toLittle(u));
}

std::string ByteReader::text(size_t width) {
    std::string s(width, ' ');
    need(s.data(), width, "a text");
    return s;
}

void ByteReader::skip(uint64_t n) {
    if (n == 0) return;
    std::streampos here = in_->tellg();
    // A file stream accepts a seek past its end, so the distance to the end is measured first;
    // otherwise the shortage would show at a later read.
    if (here != std::streampos(-1)) {
        in_->seekg(0, std::ios::end);
        std::streampos end = in_->tellg();
        in_->seekg(here);
        uint64_t left = end > here ? static_cast<uint64_t>(end - here) : 0;
        if (end == std::streampos(-1) || left < n)
            throw IoError("unexpected end of file while skipping " + std::to_string(n) + " bytes (" +
                          std::to_string(left) + " left)");
        in_->seekg(static_cast<std::streamoff>(n), std::ios::cur);
        if (!*in_) throw IoError("seek failed while skipping " + std::to_string(n) + " bytes");
        return;
    }
    // The stream gave no position, so the bytes are read and dropped in blocks instead: 10000
    // bytes go as 4096, 4096 and 1808. The flags are reset first, or a failure left by the
    // position request would stop these reads.
    in_->clear();
    char buf[4096];
    while (n > 0) {
        size_t k = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
        need(buf, k, "skipped bytes");
        n -= k;
    }
}

bool ByteReader::atEnd() {
    if (in_->peek() == std::char_traits<char>::eof()) {
        if (in_->bad()) throw IoError("read error");
        // peek sets eofbit at the end of the data, and with that flag set a following position()
        // would fail; the other flags stay as they are.
        in_->clear(in_->rdstate() & ~std::ios::eofbit);
        return true;
    }
    return false;
}

uint64_t ByteReader::position() {
    std::streampos p = in_->tellg();
    if (p == std::streampos(-1)) throw IoError("stream position unknown");
    return static_cast<uint64_t>(static_cast<std::streamoff>(p));
}

}  // namespace engines
