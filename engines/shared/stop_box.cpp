/*
 * Builds the lines of the error-stop box, with the output name cut or padded so that the frame
 * keeps its shape.
 */
#include "shared/stop_box.h"

namespace engines {

std::vector<std::string> stopBox(std::string_view outputName) {
  while (!outputName.empty() && outputName.back() == ' ') outputName.remove_suffix(1);
  // The blank before the name and these 55 characters fill the 56 columns between the bars.
  std::string name(outputName.substr(0, 55));
  name.resize(55, ' ');
  return {
      "",
      "  |========================================================| ",
      "  |                                                        | ",
      "  |  ERROR STOP TO PROGRAM- Reason given in your output    | ",
      "  |  file named :                                          | ",
      "  |                                                        | ",
      "  | " + name + "|",
      "  |                                                        | ",
      "  |========================================================| ",
      "",
  };
}

}  // namespace engines
