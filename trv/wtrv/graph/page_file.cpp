/*
 * Writes a graph page as plain text and reads it back. Lines start with a keyword, except the rows
 * of numbers that follow a dataset line; whatever follows a chart line belongs to that chart.
 * Writer and reader must agree on the keywords, the order of the numbers and the separators, so a
 * change to one needs the same change to the other. The reader fills a model of its own and hands
 * it over only after the end line, so a refused text leaves the caller's page as it was.
 */
#include "graph/page_file.h"

#include <cstdio>
#include <sstream>

namespace trv::wtrv {

std::string PageNumber(double v) {
  char buffer[32];
  // 17 significant digits bring a double back exactly, so 0.1 is written as 0.10000000000000001.
  // The longest result, with sign and exponent, fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

std::string PageRect(const KitRect& r) {
  return PageNumber(r.x1) + " " + PageNumber(r.y1) + " " + PageNumber(r.x2) + " " + PageNumber(r.y2);
}

namespace {

std::string num(double v) { return PageNumber(v); }
std::string rect(const KitRect& r) { return PageRect(r); }

// The rest of the line after its first word and one blank.
std::string rest(const std::string& line) {
  // Cuts at the first blank only, so blanks inside a caption or title survive.
  const std::size_t at = line.find(' ');
  return at == std::string::npos ? std::string() : line.substr(at + 1);
}

}  // namespace

std::string WritePageFile(const PageModel& page) {
  std::string out = "SAVEPAGE 1\npage " + page.caption + "\n";
  for (const PageChart& c : page.charts) {
    out += "chart " + rect(c.where) + "\nplotarea " + rect(c.plotArea) + "\n";
    // Both minimums come before both maximums; the reader takes them in this order.
    if (c.hasScale) out += "scale " + num(c.xmin) + " " + num(c.ymin) + " " + num(c.xmax) + " " + num(c.ymax) + "\n";
    const struct {
      const char* word;
      const PageAxis& axis;
    } axes[] = {{"xaxis", c.xAxis}, {"yaxis", c.yAxis}};
    for (const auto& a : axes) {
      if (!a.axis.present) continue;
      out += std::string(a.word) + " " + num(a.axis.spacing) + " " + std::to_string(a.axis.minorTicks) + " " +
             std::to_string(a.axis.decimals) + "\n";
    }
    if (c.hasXTitle) out += "xtitle " + c.xTitle + "\n";
    if (c.hasYTitle) out += "ytitle " + c.yTitle + "\n";
    if (c.hasTitle) out += "title " + c.title + "\n";
    if (c.hasLegend) {
      out += "legend ";
      for (std::size_t i = 0; i < c.legend.size(); ++i) out += (i == 0 ? "" : "|") + c.legend[i];
      out += "\n";
    }
    for (const PageDataSet& d : c.sets) {
      // A count below 1 is written as 1, since the reader refuses anything smaller.
      const std::size_t per = static_cast<std::size_t>(d.perPosition > 0 ? d.perPosition : 1);
      // The plot must be one word, because the reader takes it up to the next blank. The label may
      // contain blanks and therefore comes last.
      out += "dataset " + d.plot + " " + std::to_string(d.colour) + " " + std::to_string(d.x.size()) + " " +
             std::to_string(per) + " " + d.label + "\n";
      for (std::size_t p = 0; p < d.x.size(); ++p) {
        out += num(d.x[p]);
        for (std::size_t j = 0; j < per; ++j) {
          // The values of one position lie together: with 3 per position, position 2 and j = 1
          // give 2 * 3 + 1 = 7. A value that is not there is written as 0, so that each row has
          // the full number the reader demands.
          const std::size_t k = p * per + j;
          out += " " + num(k < d.values.size() ? d.values[k] : 0.0);
        }
        out += "\n";
      }
    }
  }
  return out + "end\n";
}

bool ReadPageFile(const std::string& text, PageModel& page) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "SAVEPAGE 1") return false;
  PageModel read;
  PageChart* chart = nullptr;
  bool ended = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "end") {
      ended = true;
      break;
    }
    if (word == "page") {
      read.caption = rest(line);
      continue;
    }
    if (word == "chart") {
      read.charts.emplace_back();
      // Taken anew after each emplace_back, which may move the charts and make the earlier pointer
      // invalid.
      chart = &read.charts.back();
      KitRect& r = chart->where;
      if (!(words >> r.x1 >> r.y1 >> r.x2 >> r.y2)) return false;
      continue;
    }
    // Only page and end lines may come before the first chart, since the others need a chart to
    // fill.
    if (chart == nullptr) return false;
    if (word == "plotarea") {
      KitRect& r = chart->plotArea;
      if (!(words >> r.x1 >> r.y1 >> r.x2 >> r.y2)) return false;
    } else if (word == "scale") {
      chart->hasScale = true;
      if (!(words >> chart->xmin >> chart->ymin >> chart->xmax >> chart->ymax)) return false;
    } else if (word == "xaxis" || word == "yaxis") {
      PageAxis& a = word == "xaxis" ? chart->xAxis : chart->yAxis;
      a.present = true;
      if (!(words >> a.spacing >> a.minorTicks >> a.decimals)) return false;
    } else if (word == "xtitle") {
      chart->hasXTitle = true;
      chart->xTitle = rest(line);
    } else if (word == "ytitle") {
      chart->hasYTitle = true;
      chart->yTitle = rest(line);
    } else if (word == "title") {
      chart->hasTitle = true;
      chart->title = rest(line);
    } else if (word == "legend") {
      chart->hasLegend = true;
      std::istringstream texts(rest(line));
      std::string t;
      while (std::getline(texts, t, '|')) chart->legend.push_back(t);
    } else if (word == "dataset") {
      PageDataSet d;
      std::size_t positions = 0;
      // The limits are tested before any row is read, so a wrong count cannot start a huge loop. A
      // negative number of positions wraps to a very large one and is refused as well.
      if (!(words >> d.plot >> d.colour >> positions >> d.perPosition) || d.perPosition < 1 || positions > 100000 ||
          d.perPosition > 1800) {
        return false;
      }
      std::getline(words, d.label);
      // Extraction stops before the blank that separates the label, so exactly one is removed;
      // further blanks belong to the label.
      if (!d.label.empty() && d.label[0] == ' ') d.label.erase(0, 1);
      for (std::size_t p = 0; p < positions; ++p) {
        // Rows are taken from the outer stream, so the keyword loop goes on after the last of
        // them. A missing row or number refuses the whole text.
        if (!std::getline(in, line)) return false;
        std::istringstream values(line);
        double x = 0.0;
        if (!(values >> x)) return false;
        d.x.push_back(x);
        for (int j = 0; j < d.perPosition; ++j) {
          double v = 0.0;
          if (!(values >> v)) return false;
          d.values.push_back(v);
        }
      }
      chart->sets.push_back(std::move(d));
    } else {
      // An unknown keyword or a blank line refuses the text, so a new keyword needs a branch here
      // before the writer uses it.
      return false;
    }
  }
  // Without the end line the text counts as cut off, even if everything before it could be read.
  if (!ended) return false;
  page = std::move(read);
  return true;
}

}  // namespace trv::wtrv
