// A canvas that records what a drawing draws, and text metrics of a fixed
// width per character, for layout tests of the equation display.
#pragma once

#include <string>
#include <vector>

#include "model/equation_display.h"

namespace wtrv_test {

struct Piece {
  int x, y;
  trv::wtrv::Font font;
  std::string text;
  trv::wtrv::Ink ink;
  bool highlighted;
};

struct RecordingCanvas : trv::wtrv::Canvas {
  std::vector<Piece> pieces;
  int lines = 0, highlightFills = 0, clears = 0;
  bool highlight = false;
  void clear() override { ++clears; }
  void drawText(int x, int y, trv::wtrv::Font font, std::string_view text, trv::wtrv::Ink ink) override {
    pieces.push_back({x, y, font, std::string(text), ink, highlight});
  }
  void drawLine(int, int, int, int) override { ++lines; }
  void fillRect(int, int, int, int, trv::wtrv::Fill fill) override {
    if (fill == trv::wtrv::Fill::Highlight) ++highlightFills;
  }
  void setHighlightBackground(bool on) override { highlight = on; }

  // The texts drawn after the first piece `from` up to (without) the first piece `to` after it.
  std::vector<std::string> textsBetween(const std::string& from, const std::string& to) const {
    std::vector<std::string> out;
    bool in = false;
    for (const Piece& p : pieces) {
      if (in && p.text == to) break;
      if (in) out.push_back(p.text);
      if (p.text == from) in = true;
    }
    return out;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const Piece& p : pieces) n += p.text == text;
    return n;
  }
};

// 7 pixels a character (code point); the normal font 16 high with 3 of internal leading.
struct FixedMetrics : trv::wtrv::TextMetrics {
  int textWidth(trv::wtrv::Font, std::string_view text) override {
    int n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return 7 * n;
  }
  trv::wtrv::FontHeights fontHeights(trv::wtrv::Font font) override {
    using trv::wtrv::Font;
    const bool small = font == Font::Small || font == Font::SmallItalic || font == Font::SmallPlain;
    return small ? trv::wtrv::FontHeights{13, 2, 0} : trv::wtrv::FontHeights{16, 3, 1};
  }
};

}  // namespace wtrv_test
