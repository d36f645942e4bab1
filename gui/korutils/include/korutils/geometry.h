// Plane geometry of the drawing editors: integer and double-precision points and static
// helpers for distances, projections, mirroring and the flatness of Bezier curves.  No Qt.
#pragma once

namespace korutils {

// Integer point (window coordinates).
struct CPoint {
  int x = 0;
  int y = 0;
  CPoint() = default;
  CPoint(int px, int py) : x(px), y(py) {}
  bool operator==(const CPoint&) const = default;
};

// Double-precision point; default construction leaves the coordinates unset.
class CPoint_d {
 public:
  double x;
  double y;

  CPoint_d() {}  // NOLINT: unset on purpose, as a plain pair of doubles
  CPoint_d(double px, double py) : x(px), y(py) {}
  explicit CPoint_d(const CPoint& p) : x(p.x), y(p.y) {}

  // Each coordinate truncated toward zero.
  CPoint ToPoint() const { return {static_cast<int>(x), static_cast<int>(y)}; }

  bool operator==(const CPoint_d& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CPoint_d& o) const { return !(*this == o); }
  CPoint_d& operator+=(const CPoint_d& o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  CPoint_d& operator-=(const CPoint_d& o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  CPoint_d operator+(const CPoint_d& o) const { return {x + o.x, y + o.y}; }
  CPoint_d operator-(const CPoint_d& o) const { return {x - o.x, y - o.y}; }
  CPoint_d operator-() const { return {-x, -y}; }
};

class CPtUtil {
 public:
  static double DotProduct(const CPoint& a, const CPoint& b);
  static double DotProduct(const CPoint_d& a, const CPoint_d& b);
  static double DotProduct(double x1, double y1, double x2, double y2);

  static double ptDistance(const CPoint& a, const CPoint& b);
  static double ptDistance(const CPoint_d& a, const CPoint_d& b);
  static double ptDistance(double x1, double y1, double x2, double y2);
  static int ptAbsDistance(const CPoint& a, const CPoint& b);

  // Integer middle truncates toward zero.
  static CPoint ptMiddle(const CPoint& a, const CPoint& b);
  static CPoint ptMiddle(int x1, int y1, int x2, int y2);
  static CPoint_d ptMiddle(const CPoint_d& a, const CPoint_d& b);

  // Distance from p to the line through a and b.
  static double ptlnDistance(const CPoint& p, const CPoint& a, const CPoint& b);
  static double ptlnDistance(const CPoint_d& p, const CPoint_d& a, const CPoint_d& b);

  // 1 when the cubic Bezier curve p0..p3 stays within `tolerance` of the chord p0-p3.
  static int IsFlat(double tolerance, const CPoint& p0, const CPoint& p1, const CPoint& p2,
                    const CPoint& p3);
  static int IsFlat(double tolerance, const CPoint_d& p0, const CPoint_d& p1, const CPoint_d& p2,
                    const CPoint_d& p3);

  // Kind 0: quarter turn one way about c; 1: the other way; 10: mirrored at the vertical
  // through c; 11: at the horizontal; any other kind (0, 0).
  static CPoint ptMirror(const CPoint& p, const CPoint& c, int kind);

 protected:
  // Projection of p on the line through a and b (a when a and b coincide).
  static CPoint ptlnProjection(const CPoint& p, const CPoint& a, const CPoint& b);
  static CPoint_d ptlnProjection(const CPoint_d& p, const CPoint_d& a, const CPoint_d& b);
};

}  // namespace korutils
