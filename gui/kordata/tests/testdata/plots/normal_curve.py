# Normal curve over the histogram of HistogramWithNormalCurve: x_i = (37 i mod 101) + i/8,
# i = 1..100, 15 class intervals of width w = (max - min) / 14.  The curve is the frequency a
# class of width w holds under the normal law, n w / s phi(z), at z = -4 + (k + 1/2) 8/17; the
# bars are drawn d = 7.5 wide (w to one decimal, as the axis labels), and the drawn curve is
# scaled by d / w with them: its area is n d, the bars'.
import math

x = [(i * 37) % 101 + i / 8.0 for i in range(1, 101)]
n = len(x)
mean = sum(x) / n
sd = math.sqrt(sum((v - mean) ** 2 for v in x) / (n - 1))
w = (max(x) - min(x)) / 14
s = 8.0 / 17
d = round(w, 1)
print("w = %.17g, d = %g" % (w, d))
for k in range(17):
    z = -4 + (k + 0.5) * s
    print("%.14f %.16f" % (z * sd + mean, n * d / sd * math.exp(-z * z / 2) / math.sqrt(2 * math.pi)))
