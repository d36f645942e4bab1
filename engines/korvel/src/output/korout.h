// The output phase of an estimated problem: the estimation heading, the chi-squares shared by
// the report sections, the printed solution and goodness of fit of each group, the result
// files and the run's fit record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace korvel {

// The chi-squares and counts of the output phase that the report sections share.
struct FitRecord {
  std::array<double, 5> chisq{};                      // C1 .. C5
  std::array<double, 5> pvalue{1.0, 1.0, 1.0, 1.0, 1.0};
  double adjustedDf = 0.0;                            // d* of C5
  int df = 0;                                         // degrees of freedom of the model
  int t = 0;                                          // parameters of the information criteria
  double nprime = 1.0;                                // n' = NOBS - LRG NK, at least 1
  double fmin = 0.0;                                  // minimum of the fit function (half)
  double indFit = 0.0;                                // independence fit value F_I
  double indChisq = 0.0;                              // its chi-square
  int indDf = 0;                                      // its degrees of freedom
  bool indSolved = true;                              // the independence model has its solution
  int adjFailure = 0;                                 // adjchi reported an inversion failure
  bool adjusted = false;                              // adjchi ran
  double reference = 0.0;                             // the model chi-square kept in /IDENT/
  std::array<double, 35> measures{};                  // the fit measures of the fit record
};

// korout: the output phase of one estimation.
//   ntot         <-->  work-array doubles in use
//   head         <-->  estimation heading buffer
//   line          --   working line
//   fmin         <-->  minimum of the fit function (renewed for two-level models)
//   status       <-->  termination status of the estimation (7 set for solution mode 2)
//   infoStatus    -->  status of the information matrix (negative: not available)
//   miQuiet       -->  0 lets the modification indices show their progress; the driver passes
//                      its TALMORE flag (1: a plain-language problem, so marked in the MSF)
//   outputName    -->  the report file's name
//   nameBuffer    --   names of written matrix files
//   msfName       -->  the MSF file name (ending in "MSF")
//   selection     -->  data-file indices of the observed variables
//   prev          -->  1 when a previous model's chi-square is on record
//   prevDf, prevChisq --> that model's degrees of freedom and chi-square
//   solMode       -->  1 suppresses the printed solution and the fit section; 2 marks it
//   descriptors   -->  element descriptor list (five integers per element)
// Returns 0, or 1 when the calibration matrix, the FTB or the DUMP file cannot be had.
int korout(State& st, int64_t& ntot, std::string& head, std::string& line, double& fmin,
           int& status, int& infoStatus, int miQuiet, const std::string& outputName,
           std::string& nameBuffer, const std::string& msfName, std::vector<int32_t>& selection,
           int& prev, int prevDf, double prevChisq, int solMode,
           std::vector<int32_t>& descriptors);

// pu: the parameter matrices (code 1) or one matrix (13 MA, 14 SI, 15 RM, 16 EC, 17 TH) to
// the file on its unit, with a report line saying where it went.
//   values  -->  the single matrix (not used for code 1)
//   unit   <-->  negative: the unit is rewound afterwards; code 1: receives the unit of the
//                last matrix written
//   status  -->  estimation status: 5 shows the time-limit warning; 2-5 send the parameter
//                matrices to the DUMP unit (third /LUNITS/ word)
//   name   <--   the name of the last file written
void pu(State& st, int code, std::span<const double> values, int& unit, int status,
        std::string& name);

// The estimation heading: "KORVEL Estimates (" and the method.
//   ime   -->  method code (0 ML ... 5 DWLS)
//   w     -->  asymptotic covariance matrix present (slot W not 0)
std::string estimationHeading(int ime, int w);

// The values of one parameter in the fit-function profile: from the lower bound l to 2v - l in
// 58 steps of (v - l)/29 (downwards when l is above the estimate v); none when l equals v.
std::vector<double> profileGrid(double v, double l);

// The degrees of freedom of the fitted model and the parameter count of the information
// criteria.
void modelCounts(const State& st, int& df, int& t);

}  // namespace korvel
