// Model-implied moments of the whole structural model for one parameter vector, with their
// derivatives, for the estimators that do not work in the slots of the work array.
#pragma once

#include <cstdint>
#include <span>

namespace korvel {

// compsigma: Sigma, mu and (on request) their derivatives.
//   ny, nx, ne, nk -->  numbers of y-, x-, eta- and ksi-variables
//   table   -->  14 one-based positions into par (0 = absent): LY LX BE GA PH PS TE TD TY TX
//                AL KA, then the scratch pieces for Cov(eta) (packed) and E(eta)
//   records -->  four integers per parameter position: matrix (1..12), row, column,
//                free-parameter number (0 fixed); symmetric matrices take either order
//   par    <-->  parameter vector; the two scratch pieces are written
//   mu     <--   ny + nx means, y first
//   sigma  <--   packed covariance matrix of order ny + nx, y first
//   derivs  -->  1: derivatives are added into delta
//   delta  <-->  one block of (ny+nx)(ny+nx+1)/2 + ny + nx doubles per free parameter, in the
//                order of the numbers: dSigma (packed) then dmu; blocks of equal numbers add
//   err    <--   0, or 1 when I - BE is singular (the results must then not be used)
// An absent LY, LX, GA or PH acts as the identity, an absent BE as zero, an absent PS, TE or
// mean vector as zero; TD is always ignored.
void compsigma(int ny, int nx, int ne, int nk, std::span<const int32_t> table,
               std::span<const int32_t> records, std::span<double> par, std::span<double> mu,
               std::span<double> sigma, int derivs, std::span<double> delta, int& err);

}  // namespace korvel
