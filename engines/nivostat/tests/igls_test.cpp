// The convergence test of the IGLS iterations and its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "linear/eqcon.h"
#include "linear/igls.h"
#include "test_folder.h"

namespace nivostat {
namespace {

namespace fs = std::filesystem;

TEST(Converge, CountsTheParametersThatMovedLessThanTheTolerance) {
  const fs::path dir = testing::makeTestFolder("conv");
  State st;
  std::istringstream in;
  std::ostringstream console;
  st.units.setConsole(&in, &console);
  st.console = 6;
  st.units.open(3, (dir / "c.out").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  st.model = kGeneral;
  st.opti.converge = 0.01;
  Estimation e;
  e.p = 2;
  e.t3 = 1, e.t2 = 3, e.t1 = 1;
  e.maxiter = 2;
  e.indvec = {1, 2, 0, 4, 5};  // the level-2 covariance is held
  e.alpha = {1.0, 2.0};
  e.phi3 = {1.0};
  e.phi2 = {1.0, 0.0, 1.0};
  e.phi1 = {1.0};
  // iteration 1: the first coefficient moves by exactly the tolerance (not counted), the held
  // covariance moves far (not counted either: it takes no part)
  e.iteration = 1;
  e.alphahat = {1.01, 2.0};
  e.phi3hat = {1.0};
  e.phi2hat = {1.005, 5.0, 1.0};
  e.phi1hat = {2.0};
  converge(st, e);
  EXPECT_EQ(e.endFlag, 0);
  EXPECT_EQ(e.alpha, e.alphahat);
  EXPECT_EQ(e.phi2[1], 5.0);
  // iteration 2 = the limit: everything still
  e.iteration = 2;
  e.phi1hat = {2.001};
  converge(st, e);
  EXPECT_EQ(e.endFlag, 1);
  // no iteration ran: nothing is written or taken
  e.endFlag = 2;
  e.alphahat = {9.0, 9.0};
  converge(st, e);
  EXPECT_EQ(e.alpha[0], 1.01);
  EXPECT_EQ(console.str(), "      1  |  1 OUT OF   2  |   3 OUT OF    4 |\n      2  |  2 OUT OF   2  |   4 OUT OF    4 |\n");

  // the limit without convergence
  e.endFlag = 0;
  e.iteration = 2;
  e.alphahat = {5.0, 2.0};
  converge(st, e);
  EXPECT_EQ(e.endFlag, 0);
  st.units.close(3);
  std::ifstream f(dir / "c.out");
  std::stringstream text;
  text << f.rdbuf();
  const std::string dashes(66, '-');
  EXPECT_EQ(text.str(),
            "\n --------------------------------------\n CONVERGENCE REACHED IN    2 ITERATIONS\n"
            " --------------------------------------\n\n\n " + dashes +
                "\n CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    2 ITERATIONS\n " + dashes + "\n\n" +
                " W_A_R_N_I_N_G: The IGLS iterations stopped short of their solution: raise MAXITER to 12 or more\n");
  fs::remove_all(dir);
}

// Equal codes merge their rows and columns; the matrix is the packed
// [[1,2,3],[2,4,5],[3,5,6]] with right-hand side (1,2,3), reduced by hand.
TEST(Eqcon, EqualCodesAreOneParameter) {
  struct Case {
    std::vector<int> code;
    std::vector<int> map;
    std::vector<double> rhs, mat;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {0, 1, 2}, {1, 2, 3}, {1, 2, 4, 3, 5, 6}},
      {{1, 2, 1}, {0, 1, 0}, {4, 2}, {13, 7, 4}},
      {{2, 2, 2}, {0, 0, 0}, {6}, {31}},
      {{3, 1, 3}, {0, 1, 0}, {4, 2}, {13, 7, 4}},
  };
  for (const auto& c : cases) {
    std::vector<double> rhs{1, 2, 3}, mat{1, 2, 4, 3, 5, 6}, second = mat;
    const EqualityMap m = eqcon(c.code, rhs, mat);
    eqconMatrix(m, second);
    EXPECT_EQ(m.map, c.map);
    EXPECT_EQ(m.neq, static_cast<int>(c.rhs.size()));
    EXPECT_EQ(rhs, c.rhs);
    EXPECT_EQ(mat, c.mat);
    EXPECT_EQ(second, c.mat);
  }
  // a held parameter (code 0) has no row: (2, 0, 2) on the two free ones is one parameter
  std::vector<double> rhs{1, 3}, mat{1, 3, 6};
  const EqualityMap m = eqcon({2, 0, 2}, rhs, mat);
  EXPECT_EQ(m.codes, (std::vector<int>{2, 2}));
  EXPECT_EQ(m.neq, 1);
  EXPECT_EQ(rhs, std::vector<double>{4});
  EXPECT_EQ(mat, std::vector<double>{13});
}

}  // namespace
}  // namespace nivostat
