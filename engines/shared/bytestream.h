// Little-endian byte streams without record markers: int32, 8- and 4-byte IEEE reals,
// fixed-width blank-padded texts. Every read and write is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "shared/io_error.h"

namespace engines {

class ByteWriter {
public:
    explicit ByteWriter(std::ostream& out) : out_(&out) {}

    void i32(int32_t v);
    void f64(double v);
    void f64s(const double* v, size_t n);  // n reals in one write
    void f32(float v);
    // s blank-padded to width; a longer s is an IoError (never cut silently)
    void text(std::string_view s, size_t width);
    void bytes(const void* p, size_t n);

private:
    std::ostream* out_;
};

class ByteReader {
public:
    explicit ByteReader(std::istream& in) : in_(&in) {}

    int32_t i32();
    double f64();
    void f64s(double* v, size_t n);  // n reals in one read
    float f32();
    std::string text(size_t width);  // exactly width bytes, padding kept
    void bytes(void* p, size_t n);
    void skip(uint64_t n);           // IoError when fewer than n bytes remain
    bool atEnd();
    uint64_t position();

private:
    void need(void* p, size_t n, const char* what);
    std::istream* in_;
};

}  // namespace engines
