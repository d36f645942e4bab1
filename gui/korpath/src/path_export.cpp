// Export of path diagrams: the metafile surface, the placeable metafile file, its
// conversion to GIF (replayed on an image, written with giflib) and the two export
// commands of the view.
#include "korpath/path_export.h"

#include <gif_lib.h>
#include <stdlib.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "korpath/path_doc.h"
#include "korutils/replace_ext.h"

namespace korpath {

namespace {

// Values are cut to signed 16 bits, so -1 is stored as 0xFFFF. Anything outside -32768 to 32767
// wraps, so coordinates passed to the surface have to stay in that range.
std::uint16_t W(int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); }
// Lo and Hi split a 32-bit value into the two words of a record, low word first: 0x00123456 gives
// 0x3456, then 0x0012.
std::uint16_t Lo(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
std::uint16_t Hi(std::uint32_t v) { return static_cast<std::uint16_t>(v >> 16); }

// Metafile functions of the records written and replayed.
enum : std::uint16_t {
  kSaveDC = 0x001E,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kRestoreDC = 0x0127,
  kDeleteObject = 0x01F0,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kCreatePen = 0x02FA,
  kCreateFont = 0x02FB,
  kCreateBrush = 0x02FC,
  kPolygon = 0x0324,
  kEllipse = 0x0418,
  kRectangle = 0x041B,
  kTextOut = 0x0521,
};

// The size of the face name field includes the terminating zero, so at most 31 characters of a
// name are kept.
constexpr int kFaceBytes = 32;

}  // namespace

// ---------------------------------------------------------------- the metafile surface

CMetafileSurface::CMetafileSurface() { words_.assign(9, 0); }

// Sizes are counted in 16-bit words and include the three words written here: a record with two
// parameters has size 5. The largest size seen is kept because the file header has to state it.
void CMetafileSurface::Record(std::uint16_t function, const std::vector<std::uint16_t>& params) {
  const std::uint32_t size = 3 + static_cast<std::uint32_t>(params.size());
  words_.push_back(Lo(size));
  words_.push_back(Hi(size));
  words_.push_back(function);
  words_.insert(words_.end(), params.begin(), params.end());
  maxRecord_ = std::max(maxRecord_, size);
}

// A create record carries no slot number; the player gives the object the lowest free slot of its
// table. This method keeps the same table, so that later select and delete records name the right
// object. With slots 0 and 2 taken, the next object is slot 1.
int CMetafileSurface::Create(std::uint16_t function, const std::vector<std::uint16_t>& params) {
  Record(function, params);
  // the object takes the lowest free slot of the table
  size_t slot = 0;
  while (slot < slots_.size() && slots_[slot]) ++slot;
  if (slot == slots_.size()) slots_.push_back(false);
  slots_[slot] = true;
  return static_cast<int>(slot);
}

// A negative slot stands for no object and counts as in use, which keeps Release from writing a
// delete record for it.
bool CMetafileSurface::InUse(int slot) const {
  if (slot < 0) return true;
  for (int c : current_)
    if (c == slot) return true;
  // A slot held by an outer Save still counts, because the matching Restore selects that object
  // again.
  for (const auto& s : saved_)
    for (int c : s)
      if (c == slot) return true;
  return false;
}

// An object is deleted once neither the current state nor a saved one refers to it. Its slot is
// then free for the next Create, just as in the player's table.
void CMetafileSurface::Release(int slot) {
  if (slot < 0 || InUse(slot)) return;
  Record(kDeleteObject, {W(slot)});
  slots_[static_cast<size_t>(slot)] = false;
}

// The new object is selected before the old one is deleted, since a selected object must not be
// deleted. The current slot also has to change before Release, or InUse would still find the old
// one. A run of pens on a new surface therefore takes slots 0, 1, 0, 1.
void CMetafileSurface::Select(Kind kind, int slot) {
  Record(kSelectObject, {W(slot)});
  const int old = current_[kind];
  current_[kind] = slot;
  Release(old);
}

// The three stacks grow and shrink together with the player's own stack. The slots serve object
// deletion, the alignment serves DrawText and the font serves TextExtent.
void CMetafileSurface::Save() {
  Record(kSaveDC, {});
  saved_.push_back({current_[0], current_[1], current_[2]});
  savedAlign_.push_back(align_);
  savedFont_.push_back(font_);
}

// Without a matching Save nothing is written, so the records stay balanced.
void CMetafileSurface::Restore() {
  if (saved_.empty()) return;
  // The parameter -1 means the most recently saved state.
  Record(kRestoreDC, {W(-1)});
  const std::array<int, 3> now = {current_[0], current_[1], current_[2]};
  const std::array<int, 3> back = saved_.back();
  saved_.pop_back();
  for (int k = 0; k < 3; ++k) current_[k] = back[static_cast<size_t>(k)];
  // Objects selected since the Save are dropped here, after the restore record and after current_
  // has gone back. Those that the restored state also uses are found by InUse and stay.
  for (int slot : now) Release(slot);
  align_ = savedAlign_.back();
  savedAlign_.pop_back();
  font_ = savedFont_.back();
  savedFont_.pop_back();
}

bool CMetafileSurface::SetPen(const korapp::LogPen& pen) {
  // Create runs first, as the argument of Select, so the create record precedes the select record
  // that refers to it.
  Select(kPen, Create(kCreatePen, {W(static_cast<int>(pen.style)), W(pen.widthX), W(pen.widthY), Lo(pen.colour),
                                   Hi(pen.colour)}));
  return true;
}

bool CMetafileSurface::SetBrush(const korapp::LogBrush& brush) {
  Select(kBrush, Create(kCreateBrush, {W(static_cast<int>(brush.style)), Lo(brush.colour), Hi(brush.colour),
                                       W(static_cast<int>(brush.hatch))}));
  return true;
}

// The record has 25 parameter words: five numbers, eight single-byte fields packed in pairs, and
// 16 words of face name.
bool CMetafileSurface::SetFont(const korapp::LogFont& font) {
  std::vector<std::uint16_t> p = {W(font.height), W(font.width), W(font.escapement), W(font.orientation),
                                  W(font.weight)};
  const unsigned char bytes[8] = {font.italic,       font.underline,     font.strikeOut, font.charSet,
                                  font.outPrecision, font.clipPrecision, font.quality,   font.pitchAndFamily};
  // The first byte of each pair goes into the low half of the word, so italic is the low byte of
  // parameter 5, where the replay looks for it.
  for (int i = 0; i < 8; i += 2) p.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  char face[kFaceBytes] = {};
  // The buffer starts zeroed and at most 31 bytes are copied, so the name is terminated even when
  // it is too long.
  std::memcpy(face, font.faceName.data(), std::min<size_t>(font.faceName.size(), kFaceBytes - 1));
  for (int i = 0; i < kFaceBytes; i += 2)
    p.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(face[i]) |
                                           (static_cast<unsigned char>(face[i + 1]) << 8)));
  Select(kFont, Create(kCreateFont, p));
  // The font is remembered because the records cannot be measured; TextExtent asks the display
  // with it.
  font_ = font;
  return true;
}

void CMetafileSurface::SetBkMode(bool opaque) { Record(kSetBkMode, {W(opaque ? 2 : 1)}); }
void CMetafileSurface::SetBkColor(korapp::Colour c) { Record(kSetBkColor, {Lo(c), Hi(c)}); }
void CMetafileSurface::SetTextColor(korapp::Colour c) { Record(kSetTextColor, {Lo(c), Hi(c)}); }
void CMetafileSurface::SetTextAlign(unsigned align) {
  align_ = align;
  Record(kSetTextAlign, {W(static_cast<int>(align))});
}
// Parameters are stored last argument first, so y comes before x. The points of a polygon are the
// exception and keep x before y.
void CMetafileSurface::MoveTo(CPoint p) { Record(kMoveTo, {W(p.y), W(p.x)}); }
void CMetafileSurface::LineTo(CPoint p) { Record(kLineTo, {W(p.y), W(p.x)}); }

// The point count comes first, then the points: a triangle takes seven parameter words.
void CMetafileSurface::Polygon(const std::vector<CPoint>& points) {
  std::vector<std::uint16_t> p = {W(static_cast<int>(points.size()))};
  for (const CPoint& q : points) {
    p.push_back(W(q.x));
    p.push_back(W(q.y));
  }
  Record(kPolygon, p);
}

// The corners too are stored in reverse: bottom, right, top, left.
void CMetafileSurface::Rectangle(const CRect& r) { Record(kRectangle, {W(r.bottom), W(r.right), W(r.top), W(r.left)}); }
void CMetafileSurface::Ellipse(const CRect& r) { Record(kEllipse, {W(r.bottom), W(r.right), W(r.top), W(r.left)}); }

// The count is in bytes, while the text is padded with a zero to whole words. "abc" gives the
// count 3, two words of text, then y and x, five parameters in all.
void CMetafileSurface::TextOut(CPoint p, const std::string& text) {
  std::vector<std::uint16_t> w = {W(static_cast<int>(text.size()))};
  for (size_t i = 0; i < text.size(); i += 2) {
    const unsigned char a = static_cast<unsigned char>(text[i]);
    const unsigned char b = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    w.push_back(static_cast<std::uint16_t>(a | (b << 8)));
  }
  w.push_back(W(p.y));
  w.push_back(W(p.x));
  Record(kTextOut, w);
}

// The text is one line hung from the middle of the top edge; the bottom of the rectangle plays no
// part. The caller's alignment is written back afterwards, as the player keeps the last one it was
// given.
void CMetafileSurface::DrawText(const std::string& text, const CRect& r) {
  const unsigned old = align_;
  SetTextAlign(6);  // centred, top
  TextOut({(r.left + r.right) / 2, r.top}, text);
  SetTextAlign(old);
}

CSize CMetafileSurface::TextExtent(const std::string& text) { return PathDisplay().MeasureText(font_, text); }

// Save and Restore give the caller back its pen and brush, and Restore also deletes the two
// objects made here. Pen style 5 draws no outline and brush style 0 fills solid.
void CMetafileSurface::FillRect(const CRect& r, korapp::Colour c) {
  Save();
  SetPen({5, 0, 0, 0});
  SetBrush({0, c, 0});
  Rectangle(r);
  Restore();
}

void CMetafileSurface::SetMapMode(int mode) { Record(kSetMapMode, {W(mode)}); }
void CMetafileSurface::SetWindowExt(int x, int y) { Record(kSetWindowExt, {W(y), W(x)}); }
void CMetafileSurface::SetWindowOrg(int x, int y) { Record(kSetWindowOrg, {W(y), W(x)}); }

// The work is done on a copy, so the surface keeps its records and can be closed again with the
// same result.
std::vector<unsigned char> CMetafileSurface::Close() {
  std::vector<std::uint16_t> w = words_;
  w.insert(w.end(), {3, 0, 0});  // the end record
  // The size is taken after the end record is added, since the header states the length of the
  // whole metafile in words, header included.
  const std::uint32_t size = static_cast<std::uint32_t>(w.size());
  // The object count is the length of the slot table, which does not shrink and so gives the most
  // objects that existed at one time.
  const std::uint16_t header[9] = {1, 9, 0x0300, Lo(size), Hi(size), W(static_cast<int>(slots_.size())),
                                   Lo(maxRecord_), Hi(maxRecord_), 0};
  // The header overwrites the nine words that the constructor set aside at the front.
  std::copy(std::begin(header), std::end(header), w.begin());
  std::vector<unsigned char> bytes;
  bytes.reserve(w.size() * 2);
  for (std::uint16_t v : w) {
    // Bytes are split out by hand, low byte first, so the file is the same whatever the byte order
    // of the machine.
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  return bytes;
}

// The result is 22 bytes: ten words and a checksum, which is the XOR of those ten. The box reaches
// three times the page size to either side of zero, so a width or height above 10922 would wrap in
// 16 bits.
std::vector<unsigned char> PlaceableHeader(int width, int height) {
  const std::uint16_t w[10] = {0xCDD7, 0x9AC6, 0, W(width * -3), W(height * -3), W(width * 3), W(height * 3), 576, 0, 0};
  std::uint16_t sum = 0;
  for (std::uint16_t v : w) sum ^= v;
  std::vector<unsigned char> b;
  for (std::uint16_t v : w) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>(v >> 8));
  }
  b.push_back(static_cast<unsigned char>(sum & 0xFF));
  b.push_back(static_cast<unsigned char>(sum >> 8));
  return b;
}

// ---------------------------------------------------------------- replay

namespace {

// Red is in the lowest byte: the words 0x20FF and 0x0010 give red 255, green 32 and blue 16.
QColor ToColour(std::uint16_t lo, std::uint16_t hi) {
  const std::uint32_t c = lo | (static_cast<std::uint32_t>(hi) << 16);
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// State holds what a save record keeps. The current point, the window origin and the object table
// lie outside it, so a restore leaves them as they are.
struct Replay {
  struct Obj {
    int kind = -1;  // 0 pen, 1 brush, 2 font
    QPen pen;
    QBrush brush;
    QFont font;
  };
  struct State {
    QPen pen{Qt::black};
    QBrush brush{Qt::white};
    QFont font;
    QColor text{Qt::black}, bk{Qt::white};
    bool opaque = true;
    unsigned align = 0;
  };
  double sx = 1, sy = 1;
  int ox = 0, oy = 0;
  QPointF cur;
  State st;
  std::vector<State> stack;
  std::vector<Obj> objects;
  // The origin is subtracted before scaling: with an origin of -425 and a scale of 1, x = -400
  // lands on pixel 25.
  QPointF Dev(int x, int y) const { return {(x - ox) * sx, (y - oy) * sy}; }
};

std::int16_t S(std::uint16_t v) { return static_cast<std::int16_t>(v); }

}  // namespace

// The records are walked twice: first to check their sizes and find the picture size, then to
// draw. On failure the image is null and the status is -1 for data that is no metafile or has no
// size, or 0 when the image is too large or cannot be made; success gives 1.
QImage ReplayMetafile(const std::vector<unsigned char>& bytes, int xppi, int yppi, int* status) {
  auto fail = [status](int code) {
    if (status) *status = code;
    return QImage();
  };
  const size_t nb = bytes.size() / 2;
  std::vector<std::uint16_t> w(nb);
  for (size_t i = 0; i < nb; ++i) w[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  size_t at = 0;
  int boxW = 0, boxH = 0, units = 0;
  // The placeable header is optional. Its 11 words are skipped, and its box serves as the picture
  // size if no record gives one.
  if (nb >= 11 && w[0] == 0xCDD7 && w[1] == 0x9AC6) {
    boxW = S(w[5]) - S(w[3]);
    boxH = S(w[6]) - S(w[4]);
    units = w[7];
    at = 11;
  }
  if (nb < at + 9 || (w[at] != 1 && w[at] != 2) || w[at + 1] != 9) return fail(-1);
  at += 9;
  // the records, checked before anything is drawn
  struct Rec {
    std::uint16_t function;
    size_t params, count;
  };
  std::vector<Rec> recs;
  int extX = 0, extY = 0;
  bool ended = false;
  while (at + 3 <= nb) {
    const std::uint32_t size = w[at] | (static_cast<std::uint32_t>(w[at + 1]) << 16);
    // A size below 3 could not move the walk past the record, and one beyond the remaining words
    // would read outside the buffer.
    if (size < 3 || size > nb - at) return fail(-1);
    const Rec r{w[at + 2], at + 3, size - 3};
    if (r.function == 0) {
      ended = true;
      break;
    }
    // The first extent whose x is not zero decides the size of the picture; later ones are not
    // looked at.
    if (r.function == kSetWindowExt && r.count >= 2 && extX == 0) {
      extY = S(w[r.params]);
      extX = S(w[r.params + 1]);
    }
    recs.push_back(r);
    at += size;
  }
  if (!ended) return fail(-1);
  if (extX == 0 && units > 0) {
    // The box is converted to hundredths of an inch: 4800 units at 576 to the inch become 833.
    extX = boxW * 100 / units;
    extY = boxH * 100 / units;
  }
  // Extents count hundredths of an inch, so 1100 by 850 at 96 pixels to the inch gives 1056 by 816
  // pixels.
  const long width = std::labs(static_cast<long>(extX)) * xppi / 100, height = std::labs(static_cast<long>(extY)) * yppi / 100;
  if (width <= 0 || height <= 0) return fail(-1);
  // The limit is tested before the image is allocated.
  if (width * height > 64L * 1024 * 1024) return fail(0);
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  if (image.isNull()) return fail(0);
  image.fill(Qt::white);
  QPainter p(&image);
  Replay s;
  // A negative extent turns its axis round, so the sign goes into the scale and later code takes
  // the absolute value for widths and heights.
  s.sx = xppi / 100.0 * (extX < 0 ? -1 : 1);
  s.sy = yppi / 100.0 * (extY < 0 ? -1 : 1);
  auto apply = [&p, &s] {
    p.setPen(s.st.pen);
    p.setBrush(s.st.brush);
    p.setFont(s.st.font);
  };
  apply();
  for (const Rec& r : recs) {
    const std::uint16_t* a = w.data() + r.params;
    const size_t n = r.count;
    switch (r.function) {
      case kSetWindowOrg:
        if (n >= 2) {
          s.oy = S(a[0]);
          s.ox = S(a[1]);
        }
        break;
      case kSaveDC: s.stack.push_back(s.st); break;
      case kRestoreDC:
        // One level is taken back for each record, which matches the -1 that Restore writes. A
        // restore without a save is passed over.
        if (!s.stack.empty()) {
          s.st = s.stack.back();
          s.stack.pop_back();
          apply();
        }
        break;
      case kCreatePen:
      case kCreateBrush:
      case kCreateFont: {
        Replay::Obj o;
        if (r.function == kCreatePen && n >= 5) {
          o.kind = 0;
          static const Qt::PenStyle styles[] = {Qt::SolidLine,   Qt::DashLine,       Qt::DotLine,
                                                Qt::DashDotLine, Qt::DashDotDotLine, Qt::NoPen};
          o.pen = QPen(ToColour(a[3], a[4]));
          // Thin pens are raised to one pixel so that lines stay visible at small scales.
          o.pen.setWidthF(std::max(1.0, S(a[1]) * std::abs(s.sx)));
          o.pen.setStyle(a[0] < 6 ? styles[a[0]] : Qt::SolidLine);
        } else if (r.function == kCreateBrush && n >= 3) {
          o.kind = 1;
          o.brush = a[0] == 1 ? QBrush(Qt::NoBrush) : QBrush(ToColour(a[1], a[2]));
        } else if (r.function == kCreateFont && n >= 9) {
          o.kind = 2;
          std::string face;
          for (size_t i = 9; i < n; ++i)
            for (int k = 0; k < 2; ++k) {
              const char c = static_cast<char>(k == 0 ? a[i] & 0xFF : a[i] >> 8);
              // Setting i to n at the first zero byte ends both loops, so padding after the name
              // is not read.
              if (c == 0) i = n;
              else if (i < n) face += c;
              if (i >= n) break;
            }
          o.font = QFont(QString::fromLatin1(face.c_str()));
          o.font.setPixelSize(std::max(1, static_cast<int>(std::abs(S(a[0])) * std::abs(s.sy))));
          // Weights are rounded down to whole hundreds, 650 to 600; a weight of 0 leaves Qt's
          // default.
          if (S(a[4]) > 0) o.font.setWeight(static_cast<QFont::Weight>(std::clamp(S(a[4]) / 100 * 100, 100, 900)));
          o.font.setItalic((a[5] & 0xFF) != 0);
        }
        // This has to choose slots as CMetafileSurface::Create does, or the select records would
        // name other objects.
        auto free = std::find_if(s.objects.begin(), s.objects.end(), [](const Replay::Obj& x) { return x.kind < 0; });
        if (free == s.objects.end()) s.objects.push_back(o);
        else *free = o;
        break;
      }
      case kSelectObject:
        if (n >= 1 && a[0] < s.objects.size()) {
          const Replay::Obj& o = s.objects[a[0]];
          if (o.kind == 0) s.st.pen = o.pen;
          if (o.kind == 1) s.st.brush = o.brush;
          if (o.kind == 2) s.st.font = o.font;
          apply();
        }
        break;
      case kDeleteObject:
        // The entry is just marked free. The state holds copies, so a pen or font already taken
        // into use is not affected.
        if (n >= 1 && a[0] < s.objects.size()) s.objects[a[0]].kind = -1;
        break;
      case kSetBkMode:
        if (n >= 1) s.st.opaque = a[0] == 2;
        break;
      case kSetBkColor:
        if (n >= 2) s.st.bk = ToColour(a[0], a[1]);
        break;
      case kSetTextColor:
        if (n >= 2) s.st.text = ToColour(a[0], a[1]);
        break;
      case kSetTextAlign:
        if (n >= 1) s.st.align = a[0];
        break;
      case kMoveTo:
        if (n >= 2) s.cur = s.Dev(S(a[1]), S(a[0]));
        break;
      case kLineTo:
        if (n >= 2) {
          const QPointF to = s.Dev(S(a[1]), S(a[0]));
          p.drawLine(s.cur, to);
          s.cur = to;
        }
        break;
      case kPolygon:
        // The count comes from the file and is checked against the length of the record before a
        // point is read.
        if (n >= 1 && n >= 1 + 2 * static_cast<size_t>(a[0])) {
          QPolygonF poly;
          for (size_t i = 0; i < a[0]; ++i) poly << s.Dev(S(a[1 + 2 * i]), S(a[2 + 2 * i]));
          p.drawPolygon(poly);
        }
        break;
      case kRectangle:
      case kEllipse:
        if (n >= 4) {
          // With a turned axis the corners change places, so the box is normalized before drawing.
          const QRectF box = QRectF(s.Dev(S(a[3]), S(a[2])), s.Dev(S(a[1]), S(a[0]))).normalized();
          if (r.function == kRectangle) p.drawRect(box);
          else p.drawEllipse(box);
        }
        break;
      case kTextOut:
        // The record must hold the count, the text rounded up to whole words, and the two
        // coordinates.
        if (n >= 1 && n >= 1 + (a[0] + 1u) / 2 + 2) {
          std::string text;
          for (size_t i = 0; i < a[0]; ++i) text += static_cast<char>(i % 2 == 0 ? a[1 + i / 2] & 0xFF : a[1 + i / 2] >> 8);
          const size_t k = 1 + (a[0] + 1u) / 2;
          QPointF d = s.Dev(S(a[k + 1]), S(a[k]));
          const QString t = QString::fromLatin1(text.c_str());
          const QFontMetricsF fm(p.font());
          // Centring is bits 2 and 4 together, so it is tested before bit 2 alone, which means
          // right-aligned.
          if ((s.st.align & 6) == 6) d.rx() -= fm.horizontalAdvance(t) / 2;
          else if (s.st.align & 2) d.rx() -= fm.horizontalAdvance(t);
          // Qt draws text from its baseline, so the point is moved down by the ascent for top
          // alignment, or up by the descent when bit 8 is set.
          d.ry() += (s.st.align & 8) ? -fm.descent() : fm.ascent();
          p.save();
          p.setPen(s.st.text);
          p.drawText(d, t);
          p.restore();
        }
        break;
      default: break;  // records outside the subset are passed over
    }
  }
  p.end();
  if (status) *status = 1;
  return image;
}

// Returns 1 on success, -3 if the metafile cannot be opened and -2 if the GIF cannot be written;
// -1 and 0 come from the replay, and 0 also covers failed allocations here. ConvertToGif turns
// these codes into messages.
int MetaToGif(const char* metafile, const char* gif, int xppi, int yppi) {
  std::ifstream in(metafile, std::ios::binary);
  if (!in) return -3;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int status = -1;
  const QImage picture = ReplayMetafile(bytes, xppi, yppi, &status);
  if (picture.isNull()) return status;
  // GIF holds at most 256 colours. Dithering is avoided so that plain areas and text keep even
  // colours.
  const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  if (indexed.isNull()) return 0;
  // giflib wants a map whose size is a power of two, so it gets 256 entries and those beyond the
  // image's table are black.
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (map == nullptr) return 0;
  const QVector<QRgb> table = indexed.colorTable();
  for (int i = 0; i < 256; ++i) {
    const QRgb c = i < table.size() ? table[i] : 0;
    map->Colors[i] = {static_cast<GifByteType>(qRed(c)), static_cast<GifByteType>(qGreen(c)),
                      static_cast<GifByteType>(qBlue(c))};
  }
  int error = 0;
  GifFileType* file = EGifOpenFileName(gif, false, &error);
  if (file == nullptr) {
    GifFreeMapObject(map);
    return -2;
  }
  const int width = indexed.width(), height = indexed.height();
  bool ok = EGifPutScreenDesc(file, width, height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(file, 0, 0, width, height, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < height; ++y)
    ok = EGifPutLine(file, const_cast<GifPixelType*>(indexed.constScanLine(y)), width) == GIF_OK;
  // The close stands first so that it also runs after a failed write, and its own result counts
  // too.
  ok = EGifCloseFile(file, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  if (!ok) {
    std::remove(gif);
    return -2;
  }
  return 1;
}

// ---------------------------------------------------------------- the view's export

namespace {

// A new empty file under the temporary folder with the suffix; empty when none can be made.
std::string TempFile(const char* suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/pathXXXXXX" + suffix;
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back(0);
  // mkstemps replaces the X characters in the buffer, which is why a writable copy is used, and
  // needs the length of the suffix that follows them. The file exists from here on and the caller
  // has to remove it.
  const int fd = mkstemps(buf.data(), static_cast<int>(std::strlen(suffix)));
  if (fd < 0) return {};
  ::close(fd);
  return buf.data();
}

}  // namespace

// The drawing is recorded in memory, written to a temporary file and then copied to the target
// behind the placeable header. Returns 1 on success and 0 on failure, with the temporary file
// removed either way.
int CPathView::WriteMetafile(const std::string& target) {
  const std::string temp = TempFile("");
  if (temp.empty()) return 0;
  const CRect extent = doc_->GetExtent();
  const int L = doc_->m_objects.empty() ? 0 : extent.left, T = doc_->m_objects.empty() ? 0 : extent.top;
  // the objects place their labels when drawn for the screen; a drawing that was never
  // painted gets them here
  CRecordingSurface measure;
  doc_->Draw(measure, this);
  CMetafileSurface mf;
  m_bExporting = 1;
  // Mode 8 lets the window extent set the scale, so it has to be recorded before the extent.
  mf.SetMapMode(8);
  mf.SetWindowExt(doc_->m_nPageWidth, doc_->m_nPageHeight);
  // For a left edge of -400 the origin is -425, which puts that edge 25 units inside the picture.
  mf.SetWindowOrg(-(std::abs(L) + 25), -(T + 5));
  doc_->Draw(mf, this);
  m_bExporting = 0;
  const std::vector<unsigned char> bytes = mf.Close();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::remove(temp.c_str());
      return 0;
    }
  }
  std::FILE* in = std::fopen(temp.c_str(), "rb");
  // The target is opened, and so emptied, after the temporary file could be opened; a failure
  // before that leaves an existing picture as it was.
  std::FILE* out = in ? std::fopen(target.c_str(), "w+b") : nullptr;
  if (in == nullptr || out == nullptr) {
    if (in) std::fclose(in);
    std::remove(temp.c_str());
    return 0;
  }
  const std::vector<unsigned char> header = PlaceableHeader(doc_->m_nPageWidth, doc_->m_nPageHeight);
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  char block[1024];
  size_t n = 0;
  while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0) ok = std::fwrite(block, 1, n, out) == n;
  // Closing writes out what is still buffered, so its result is part of success, and it runs even
  // when a write has failed.
  ok = std::fclose(out) == 0 && ok;
  std::fclose(in);
  std::remove(temp.c_str());
  if (!ok) std::remove(target.c_str());  // no partial picture is left
  return ok ? 1 : 0;
}

void CPathView::ConvertToGif(const std::string& metafile, const std::string& gif) {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // At 100 pixels to the inch one drawing unit becomes one pixel.
  const int r = MetaToGif(metafile.c_str(), gif.c_str(), 100, 100);
  QGuiApplication::restoreOverrideCursor();
  QString text;
  switch (r) {
    case -3: text = "Could not open the specified metafile"; break;
    case -2: text = "Could not write gif file"; break;
    case -1: text = QString("Not a recognized metafile: %1").arg(QString::fromStdString(metafile)); break;
    case 0: text = "Not enough memory"; break;
    case 1:
      text = QString("Path Diagram converted to GIF format.\n\nFile saved as: %1").arg(QString::fromStdString(gif));
      break;
    default: return;
  }
  korapp::AfxMessageBox(text, korapp::kButtonsOk);
}

void CPathView::ExportMetafile() {
  const std::string target = korutils::ReplaceExt(doc_->LocalPath(), ".WMF");
  // The picture is opened in the application after a complete write; a failed one opens nothing.
  if (WriteMetafile(target) == 1)
    if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) app->OpenDocumentFile(QString::fromStdString(target));
}

// The GIF is made by way of a temporary metafile, which is removed whether or not the conversion
// succeeds.
void CPathView::ExportGif() {
  const std::string temp = TempFile(".WMF");
  if (temp.empty()) return;
  if (WriteMetafile(temp) == 1) ConvertToGif(temp, korutils::ReplaceExt(doc_->LocalPath(), ".GIF"));
  std::remove(temp.c_str());
}

}  // namespace korpath
