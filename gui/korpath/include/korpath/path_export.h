// Pictures of path diagrams: a drawing surface that writes a standard metafile, the
// placeable header that goes before it, and the converter from such a metafile to a GIF.
#pragma once

#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "korpath/path_objects.h"

namespace korpath {

// A surface that records the drawing as standard metafile records (16-bit words, little
// endian): the header, mapping records, objects made, selected and deleted as the drawing
// changes them, lines, polygons, rectangles, ellipses and texts.
class CMetafileSurface : public CPathSurface {
 public:
  CMetafileSurface();
  void Save() override;
  void Restore() override;
  bool SetPen(const korapp::LogPen& pen) override;
  bool SetBrush(const korapp::LogBrush& brush) override;
  bool SetFont(const korapp::LogFont& font) override;
  void SetBkMode(bool opaque) override;
  void SetBkColor(korapp::Colour c) override;
  void SetTextColor(korapp::Colour c) override;
  void SetTextAlign(unsigned align) override;
  void MoveTo(CPoint p) override;
  void LineTo(CPoint p) override;
  void Polygon(const std::vector<CPoint>& points) override;
  void Rectangle(const CRect& r) override;
  void Ellipse(const CRect& r) override;
  void DrawText(const std::string& text, const CRect& r) override;
  void TextOut(CPoint p, const std::string& text) override;
  CSize TextExtent(const std::string& text) override;
  void InvertRect(const CRect&) override {}
  void FillRect(const CRect& r, korapp::Colour c) override;

  void SetMapMode(int mode);
  void SetWindowExt(int x, int y);
  void SetWindowOrg(int x, int y);
  // The finished metafile: header, records and the end record.
  std::vector<unsigned char> Close();

 private:
  enum Kind { kPen, kBrush, kFont };
  void Record(std::uint16_t function, const std::vector<std::uint16_t>& params);
  int Create(std::uint16_t function, const std::vector<std::uint16_t>& params);
  void Select(Kind kind, int slot);
  void Release(int slot);
  bool InUse(int slot) const;

  std::vector<std::uint16_t> words_;
  std::uint32_t maxRecord_ = 3;
  std::vector<bool> slots_;
  int current_[3] = {-1, -1, -1};
  std::vector<std::array<int, 3>> saved_;
  std::vector<unsigned> savedAlign_;
  std::vector<korapp::LogFont> savedFont_;
  korapp::LogFont font_;
  unsigned align_ = 0;
};

// The 22-byte placeable header of a page of width x height (0.01 inch).
std::vector<unsigned char> PlaceableHeader(int width, int height);

// Draws a metafile (placeable or not) on an image at `xppi`, `yppi` pixels per inch of the
// window extent; a null image when the bytes are no metafile.
QImage ReplayMetafile(const std::vector<unsigned char>& bytes, int xppi, int yppi, int* status = nullptr);

// Converts the metafile to a GIF: 1 converted, 0 not enough memory, -1 not a recognised
// metafile, -2 the GIF file could not be written, -3 the metafile could not be opened.
int MetaToGif(const char* metafile, const char* gif, int xppi, int yppi);

}  // namespace korpath
