// A model of the given counts for the tests: the variables take their positions in array
// order (observed: the y-variables first, then the x-variables, then one variable outside the
// model; latent: etas, then ksis).
#pragma once

#include <algorithm>
#include <cstdint>

#include "korpath/korstruct.h"

namespace korpath {

inline void PlaceModel(CKorstruct& k, int nx, int ny, int nk, int ne, int means = 0) {
  k.m_nObserved = nx + ny + 1;
  k.m_nLatent = nk + ne;
  k.m_observed.SetSize(std::max(k.m_observed.GetSize(), k.m_nObserved));
  k.m_latent.SetSize(std::max(k.m_latent.GetSize(), k.m_nLatent));
  for (int i = 0; i < ny; ++i) k.m_observed[i].nOrder = kEndogenous + i;
  for (int i = 0; i < nx; ++i) k.m_observed[ny + i].nOrder = i;
  for (int i = 0; i < ne; ++i) k.m_latent[i].nOrder = kEndogenous + i;
  for (int i = 0; i < nk; ++i) k.m_latent[ne + i].nOrder = i;
  k.m_nNX = nx;
  k.m_nNY = ny;
  k.m_nNK = nk;
  k.m_nNE = ne;
  k.m_bMeans = static_cast<uint8_t>(means);
  k.InitModel(1);
}

}  // namespace korpath
