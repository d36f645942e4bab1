/*
 * Counts a problem's title lines and keeps each in a ten-entry slot of the label array, skipping
 * stores that would fall outside either array.
 */
#include "output/title.h"

#include <algorithm>
#include <string>

#include "driver/files.h"

namespace korvel {

void title(State& st, int64_t area, int& ng, std::string_view text) {
  ++ng;
  if (st.work.allocated() && ng >= 1 && ng <= st.work.size()) st.work[ng] = 0.0;
  const int64_t first = area + 10 * static_cast<int64_t>(ng - 1);
  if (first >= 1 && first + 9 <= st.labels.size()) st.labels.setText80(first, text);
  scp(st, "");
  scp(st, text.substr(0, std::min<size_t>(text.size(), 78)));
}

}  // namespace korvel
