#include "model/report_head.h"

namespace trv {

void print_banner(Engine&) {}

void write_report_head(Engine&, const model_spec&, const ReportRun&, ReportLabels&) {}

}  // namespace trv
