/*
 * Computes distances, midpoints, projections, quarter turns and mirror images of points in the
 * plane, and tests whether a cubic Bezier curve is flat. The integer versions cut results to whole
 * coordinates, so they can differ from the double ones. Both flatness tests share one sampling
 * loop and differ only in how a sample and its projection are converted.
 */
#include "korutils/geometry.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace korutils {

namespace {

template <typename Pt>
CPoint_d toDouble(const Pt& p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

// Samples the curve at t = 0, 0.01, ... (t < 1); `sample` turns B(t) into the caller's
// point kind, `project` projects a sample on the chord's line.
template <typename Sample, typename Project>
int isFlat(double tol, const CPoint_d& p0, const CPoint_d& p1, const CPoint_d& p2, const CPoint_d& p3,
           Sample sample, Project project) {
  const double chord = CPtUtil::ptDistance(p0, p3);
  for (double t = 0.0; t < 1.0; t += 0.01) {
    const double s = 1.0 - t;
    // This is the cubic Bezier formula; at t = 0.5 the four points weigh 1/8, 3/8, 3/8 and 1/8.
    const CPoint_d b = sample(
        CPoint_d(s * s * s * p0.x + 3 * t * s * s * p1.x + 3 * t * t * s * p2.x + t * t * t * p3.x,
                 s * s * s * p0.y + 3 * t * s * s * p1.y + 3 * t * t * s * p2.y + t * t * t * p3.y));
    const CPoint_d q = project(b);
    bool fails;
    // A projection between the ends has distances adding up to the chord; one lying d beyond an
    // end adds 2d. The slack of 0.1 therefore lets it pass an end by about 0.05 before the
    // distance to the nearer end is used instead.
    if (CPtUtil::ptDistance(q, p0) + CPtUtil::ptDistance(q, p3) >= chord + 0.1)
      fails = CPtUtil::ptDistance(b, p0) > tol && CPtUtil::ptDistance(b, p3) > tol;  // beyond an end
    else
      fails = CPtUtil::ptDistance(b, q) > tol;
    if (fails) return 0;
  }
  return 1;
}

}  // namespace

double CPtUtil::DotProduct(double x1, double y1, double x2, double y2) { return x1 * x2 + y1 * y2; }
double CPtUtil::DotProduct(const CPoint& a, const CPoint& b) { return DotProduct(a.x, a.y, b.x, b.y); }
double CPtUtil::DotProduct(const CPoint_d& a, const CPoint_d& b) { return DotProduct(a.x, a.y, b.x, b.y); }

double CPtUtil::ptDistance(double x1, double y1, double x2, double y2) {
  return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}
double CPtUtil::ptDistance(const CPoint& a, const CPoint& b) { return ptDistance(a.x, a.y, b.x, b.y); }
double CPtUtil::ptDistance(const CPoint_d& a, const CPoint_d& b) { return ptDistance(a.x, a.y, b.x, b.y); }

int CPtUtil::ptAbsDistance(const CPoint& a, const CPoint& b) {
  return std::abs(b.x - a.x) + std::abs(b.y - a.y);
}

// Integer division drops the half towards zero: 1 and 4 give 2, -1 and -4 give -2.
CPoint CPtUtil::ptMiddle(int x1, int y1, int x2, int y2) { return {(x1 + x2) / 2, (y1 + y2) / 2}; }
CPoint CPtUtil::ptMiddle(const CPoint& a, const CPoint& b) { return ptMiddle(a.x, a.y, b.x, b.y); }
CPoint_d CPtUtil::ptMiddle(const CPoint_d& a, const CPoint_d& b) {
  return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
}

CPoint_d CPtUtil::ptlnProjection(const CPoint_d& p, const CPoint_d& a, const CPoint_d& b) {
  const CPoint_d d = b - a;
  const double dd = DotProduct(d, d);
  // When a and b coincide there is no line and the division would be by zero; a stands in, so
  // ptlnDistance becomes the distance to a.
  if (dd < DBL_MIN) return a;
  // t is not limited to 0..1, so the line runs on past both points: for a = (0,0), b = (4,0), p =
  // (6,3), t is 24/16 = 1.5 and the result (6,0).
  const double t = DotProduct(p - a, d) / dd;
  return {a.x + t * d.x, a.y + t * d.y};
}

CPoint CPtUtil::ptlnProjection(const CPoint& p, const CPoint& a, const CPoint& b) {
  const CPoint_d d(b.x - a.x, b.y - a.y);
  const double dd = DotProduct(d, d);
  if (dd < DBL_MIN) return a;
  const double t = DotProduct(p.x - a.x, p.y - a.y, d.x, d.y) / dd;
  // The offset from a is cut towards zero, so swapping a and b can change the result: (1,1) on the
  // line through (0,0) and (3,1) gives (1,0) from the first point but (2,1) from the second.
  return {a.x + static_cast<int>(t * d.x), a.y + static_cast<int>(t * d.y)};
}

double CPtUtil::ptlnDistance(const CPoint& p, const CPoint& a, const CPoint& b) {
  return ptDistance(p, ptlnProjection(p, a, b));
}
double CPtUtil::ptlnDistance(const CPoint_d& p, const CPoint_d& a, const CPoint_d& b) {
  return ptDistance(p, ptlnProjection(p, a, b));
}

int CPtUtil::IsFlat(double tol, const CPoint_d& p0, const CPoint_d& p1, const CPoint_d& p2,
                    const CPoint_d& p3) {
  return isFlat(tol, p0, p1, p2, p3, [](const CPoint_d& b) { return b; },
                [&](const CPoint_d& b) { return ptlnProjection(b, p0, p3); });
}

int CPtUtil::IsFlat(double tol, const CPoint& p0, const CPoint& p1, const CPoint& p2, const CPoint& p3) {
  // Samples and projections are both brought to integer points before they are measured, so the
  // tolerance applies to whole coordinates.
  return isFlat(tol, toDouble(p0), toDouble(p1), toDouble(p2), toDouble(p3),
                [](const CPoint_d& b) { return toDouble(b.ToPoint()); },
                [&](const CPoint_d& b) { return toDouble(ptlnProjection(b.ToPoint(), p0, p3)); });
}

CPoint CPtUtil::ptMirror(const CPoint& p, const CPoint& c, int kind) {
  switch (kind) {
    // Kinds 0 and 1 are quarter turns about c in opposite directions: with c = (0,0), the point
    // (3,0) goes to (0,-3) and (0,3). Kinds 10 and 11 mirror x and y.
    case 0: return {c.x + (p.y - c.y), c.y - (p.x - c.x)};
    case 1: return {c.x - (p.y - c.y), c.y + (p.x - c.x)};
    case 10: return {2 * c.x - p.x, p.y};
    case 11: return {p.x, 2 * c.y - p.y};
    default: return {0, 0};
  }
}

}  // namespace korutils
