// Plane geometry: middles, projections, mirroring and the flatness test of Bezier curves.
#include <gtest/gtest.h>

#include <cmath>

#include "korutils/geometry.h"

namespace {

using korutils::CPoint;
using korutils::CPoint_d;
using korutils::CPtUtil;

struct Access : CPtUtil {
  using CPtUtil::ptlnProjection;
};

TEST(Geometry, PointsDistancesAndMiddles) {
  CPoint_d a(1.5, -2.0), b(-0.5, 4.0);
  EXPECT_EQ(a + b, CPoint_d(1.0, 2.0));
  EXPECT_EQ(a - b, CPoint_d(2.0, -6.0));
  EXPECT_EQ(-a, CPoint_d(-1.5, 2.0));
  EXPECT_TRUE(a != b);
  EXPECT_EQ(CPoint_d(-2.7, 3.9).ToPoint(), CPoint(-2, 3));  // toward zero
  EXPECT_EQ(CPoint_d(CPoint(7, -8)), CPoint_d(7.0, -8.0));

  EXPECT_DOUBLE_EQ(CPtUtil::DotProduct(1, 2, 3, 4), 11.0);
  EXPECT_DOUBLE_EQ(CPtUtil::ptDistance(CPoint(0, 0), CPoint(3, 4)), 5.0);
  EXPECT_EQ(CPtUtil::ptAbsDistance(CPoint(1, 5), CPoint(-2, 1)), 7);
  EXPECT_EQ(CPtUtil::ptMiddle(CPoint(-3, 0), CPoint(0, 0)), CPoint(-1, 0));
  EXPECT_EQ(CPtUtil::ptMiddle(3, 5, 0, 0), CPoint(1, 2));
  EXPECT_EQ(CPtUtil::ptMiddle(CPoint_d(-3, 0), CPoint_d(0, 1)), CPoint_d(-1.5, 0.5));
}

TEST(Geometry, ProjectionsAndMirrors) {
  // a and b equal: a itself
  EXPECT_EQ(Access::ptlnProjection(CPoint(5, 5), CPoint(1, 2), CPoint(1, 2)), CPoint(1, 2));
  EXPECT_EQ(Access::ptlnProjection(CPoint_d(5, 5), CPoint_d(1, 2), CPoint_d(1, 2)), CPoint_d(1, 2));
  // onto the diagonal y = x: (1,3) -> (2,2); distance sqrt(2)
  EXPECT_EQ(Access::ptlnProjection(CPoint_d(1, 3), CPoint_d(0, 0), CPoint_d(4, 4)), CPoint_d(2, 2));
  EXPECT_DOUBLE_EQ(CPtUtil::ptlnDistance(CPoint_d(1, 3), CPoint_d(0, 0), CPoint_d(4, 4)), std::sqrt(2.0));
  // integer version truncates t*d: (0,3) on the line (0,0)-(2,2) gives t*d = (1.5, 1.5) -> (1, 1)
  EXPECT_EQ(Access::ptlnProjection(CPoint(0, 3), CPoint(0, 0), CPoint(2, 2)), CPoint(1, 1));

  struct Case {
    CPoint p, c;
    int kind;
    CPoint want;
  } cases[] = {
      {{3, 4}, {1, 1}, 0, {4, -1}},  {{3, 4}, {1, 1}, 1, {-2, 3}}, {{3, 4}, {1, 1}, 10, {-1, 4}},
      {{3, 4}, {1, 1}, 11, {3, -2}}, {{3, 4}, {1, 1}, 5, {0, 0}},
  };
  for (const Case& k : cases) EXPECT_EQ(CPtUtil::ptMirror(k.p, k.c, k.kind), k.want) << k.kind;
}

TEST(Geometry, FlatCurves) {
  // collinear control points along the chord: flat for any positive tolerance
  for (double tol : {0.01, 1.0, 10.0}) {
    EXPECT_EQ(CPtUtil::IsFlat(tol, CPoint_d(0, 0), CPoint_d(30, 0), CPoint_d(60, 0), CPoint_d(90, 0)), 1);
    EXPECT_EQ(CPtUtil::IsFlat(tol, CPoint_d(0, 0), CPoint_d(30, 30), CPoint_d(60, 60), CPoint_d(90, 90)), 1);
  }
  // the integer projection truncates, so the integer test sees samples up to 1 off the line
  EXPECT_EQ(CPtUtil::IsFlat(1.0, CPoint(0, 0), CPoint(30, 0), CPoint(60, 0), CPoint(90, 0)), 1);
  // control points 50 off the chord: the curve's middle is 37.5 away (3/4 of 50)
  EXPECT_EQ(CPtUtil::IsFlat(1.0, CPoint_d(0, 0), CPoint_d(30, 50), CPoint_d(60, 50), CPoint_d(90, 0)), 0);
  EXPECT_EQ(CPtUtil::IsFlat(1.0, CPoint(0, 0), CPoint(30, 50), CPoint(60, 50), CPoint(90, 0)), 0);
  EXPECT_EQ(CPtUtil::IsFlat(38.0, CPoint_d(0, 0), CPoint_d(30, 50), CPoint_d(60, 50), CPoint_d(90, 0)), 1);
  // control points beyond an end of the chord: samples outside it fail when far from both ends
  EXPECT_EQ(CPtUtil::IsFlat(1.0, CPoint_d(0, 0), CPoint_d(-40, 0), CPoint_d(10, 0), CPoint_d(10, 0)), 0);
  EXPECT_EQ(CPtUtil::IsFlat(20.0, CPoint_d(0, 0), CPoint_d(-40, 0), CPoint_d(10, 0), CPoint_d(10, 0)), 1);
}

}  // namespace
