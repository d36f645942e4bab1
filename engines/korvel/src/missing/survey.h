// Design-based standard errors of a full-information fit: the score of every case, the case
// scores grouped by stratum and cluster, the between-PSU covariance G of their totals, and
// the sandwich V = M·B·M with the chi-square scale factor.
#pragma once

#include <cstdint>
#include <span>

namespace engines {
class ByteReader;
class ByteWriter;
class UnitTable;
}  // namespace engines

namespace korvel {

struct State;

// gradient: the weighted score of one case (p observed values rawvec, the pattern's means mui,
// packed inverse covariances sigmai_inv and q derivative columns deltai of p(p+1)/2
// covariances then p means). The score goes to grad_i and is added to the gradient row of
// hessi (positions q(q+1)/2 + 1 ... + q); without a stratum or cluster (design false) its
// outer product is added to sandwich. The record of q scores, s, c, w and 1.0 is written to
// scores. imui and isigmai (q) mark the columns whose mean or covariance part counts.
void gradient(int p, std::span<const double> rawvec, std::span<const double> mui,
              std::span<const double> sigmai_inv, int q, std::span<const double> deltai,
              bool design, double s, double c, double w, std::span<double> grad_i,
              std::span<double> hessi, std::span<double> sandwich, std::span<int> imui,
              std::span<int> isigmai, engines::ByteWriter& scores);

// sortri: heapsort of keyvec (nrec >= 2) into ascending order, perm carried along.
void sortri(int nrec, std::span<double> keyvec, std::span<int32_t> perm);

// sortdata: reorders the nrec records of ncol reals in recs by column key_col (1-based)
// through the record file rec_unit, when sort_flag is 1 and the keys differ; writes the
// size of every run of equal keys to the count file cnt_unit and their number to ngroups.
// perm must hold 1 ... nrec.
void sortdata(engines::UnitTable& units, int rec_unit, int cnt_unit, int ncol, int nrec,
              std::span<double> recs, std::span<int32_t> perm, int key_col,
              std::span<double> keyvec, int& ngroups, int sort_flag);

// gmat: G (packed, q(q+1)/2) := sum over the H strata of n_h/(n_h - 1) times the cross-products
// of the PSU totals (tmathi, q × C by columns) about their stratum means (tmath, q × H); a
// stratum of one PSU adds nothing.
void gmat(int q, int H, std::span<const int32_t> ni_psu, std::span<const double> tmathi,
          std::span<const double> tmath, std::span<double> G);

// t_estims: the PSU totals of the sorted scores (q reals per record, nij_psu records per PSU,
// ni_psu PSUs per stratum) read from scores, their stratum means and G.
void t_estims(engines::ByteReader& scores, int q, int H, int C, std::span<const int32_t> ni_psu,
              std::span<const int32_t> nij_psu, std::span<double> G);

// surveysort: sorts the ncase score records of the score unit (q + 4 reals) by stratum and,
// within it, by cluster (every case its own PSU when cluster_flag is 0), rewrites the file
// with the q scores in that order, counts strata and PSUs and forms G in sandwich. Its count
// files "tempfile.108" and "tempfile.109" are gone on return.
void surveysort(State& st, int score_unit, int ncol, int ncase, int& nstrata, int& npsu,
                std::span<double> sandwich, int cluster_flag);

}  // namespace korvel
