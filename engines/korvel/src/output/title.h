// Title lines of a problem.
#pragma once

#include <cstdint>
#include <string_view>

#include "state.h"

namespace korvel {

// Stores one title line and shows it on the console.
//   area  -->   label-array entry where the title area begins (group g at area + 10 (g - 1))
//   ng   <-->   groups read so far; raised by one; work-array element ng is cleared
//   text  -->   the line (first 80 characters stored, 78 shown)
void title(State& st, int64_t area, int& ng, std::string_view text);

}  // namespace korvel
