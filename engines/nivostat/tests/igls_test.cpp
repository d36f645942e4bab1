// The convergence test of the IGLS iterations and its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
                "\n CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    2 ITERATIONS\n " + dashes + "\n\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nivostat
