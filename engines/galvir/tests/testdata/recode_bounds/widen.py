# Widened bounds of value groups and selection bounds, in single precision (IEEE binary32).
# Prints C++ float literals (hex, exact) for the recode tests.
import struct

def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]

def mul(a, b):
    return f32(f32(a) * f32(b))

LOW_POS, HIGH = f32(0.99999899), f32(1.0000010)

def widen_low(v):
    return mul(v, LOW_POS) if v >= 0 else mul(v, HIGH)

def widen_high(v):
    return mul(v, HIGH) if v > 0 else mul(v, LOW_POS)

cases = {
    'low(-9)': widen_low(-9.0), 'high(-9)': widen_high(-9.0),
    'low(-99)': widen_low(-99.0), 'high(-99)': widen_high(-99.0),
    'low(1)': widen_low(1.0), 'high(3)': widen_high(3.0),
    'low(0)': widen_low(0.0), 'high(0)': widen_high(0.0),
    'sc_low(2)': f32(2.0 + 1.0e-5), 'sc_high(10)': f32(10.0 - 1.0e-5),
    'eq_low(3)': f32(3.0 - 1.0e-5), 'eq_high(3)': f32(f32(3.0 - 1.0e-5) + f32(2.0e-5)),
}
for k, v in cases.items():
    print(f'{k:12s} {v.hex():24s} {v!r}')
