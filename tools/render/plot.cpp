/*
 * Draws the level curves of a render with cairo and returns them as PNG or SVG bytes. The work has
 * two passes: layOut measures the text on a tiny surface, pairs presses with releases and puts the
 * labels in rows, which fixes the height; draw then paints that layout through Canvas on a surface
 * of the right size. Both passes must agree on font, label size and time scale, or the labels
 * would miss their places. Without cairo the drawing functions refuse with a Failure, and the list
 * of labels is empty.
 */
#include "tools/render/plot.h"

#include "tools/render/failure.h"

#if KELVANE_HAVE_CAIRO
#include <cairo/cairo-svg.h>
#include <cairo/cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/render/interrupt.h"
#endif

namespace render {

#if KELVANE_HAVE_CAIRO
namespace {

constexpr double kWidth = 960.0;
constexpr double kLeft = kPlotLabelsFrom;
// The margin right of the plot: 960 - 936 = 24, so the time axis spans x from 64 to 936.
constexpr double kRight = kWidth - kPlotLabelsTo;
constexpr double kTitleY = 20.0;
constexpr double kLegendY = 40.0;
constexpr double kBandTop = 52.0;   // the rows of labels begin here
constexpr double kRowHeight = 17.0;
constexpr double kPlotHeight = 316.0;
constexpr double kBottom = 44.0;
constexpr double kLabelGap = 8.0;   // between two labels in a row
constexpr double kLabelSize = 11.0;
constexpr double kFloorDb = -80.0;
constexpr double kCeilingDb = 0.0;
// Points of a curve between two looks at the interrupt flag.
constexpr std::size_t kPointsBetweenChecks = 4096;

struct Colour {
  double r, g, b;
};
constexpr Colour kInputLeft{0.55, 0.55, 0.55};
constexpr Colour kInputRight{0.75, 0.75, 0.75};
constexpr Colour kOutputLeft{0.10, 0.35, 0.80};
constexpr Colour kOutputRight{0.90, 0.45, 0.10};
constexpr Colour kInputPeak{0.68, 0.68, 0.68};
constexpr Colour kOutputPeak{0.35, 0.20, 0.55};
constexpr Colour kKnee{0.80, 0.10, 0.10};
constexpr Colour kPress{0.10, 0.60, 0.25};
constexpr Colour kText{0.2, 0.2, 0.2};

// For mean squares, which are already powers, hence the factor 10: 0.01 gives -20 dB. Zero has no
// logarithm and gets the floor, as does a value below it.
double powerDb(double meanSquare) {
  return meanSquare > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(meanSquare)) : kFloorDb;
}
// For peaks, which are amplitudes, hence the factor 20: 0.1 gives -20 dB, on the same scale as
// powerDb.
double amplitudeDb(double peak) { return peak > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(peak)) : kFloorDb; }

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Returns the advance, which includes trailing space, and leaves the font size set on the context.
// Canvas::text and the axis title rely on that when they show the string right after measuring it.
double textWidth(cairo_t* cr, const std::string& s, double size) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// A label above the plot, at the time it belongs to: a press or release, or
// the level held between them.
struct Label {
  std::string text;
  double anchor;  // x of what it names
  bool centred;   // held levels sit over their span's middle; events start at their marker
  Colour colour;
  double x = 0.0;
  double width = 0.0;
  int row = 0;
};

// Each label in the first row where it stays clear of the others and of
// both edges: those of events close together go into rows below each other,
// the held levels into rows of their own under them, nearest the plot.
// Returns the number of rows.
int placeLabels(cairo_t* cr, std::vector<Label>& labels) {
  for (Label& l : labels) {
    l.width = textWidth(cr, l.text, kLabelSize);
    l.x = l.centred ? l.anchor - l.width / 2.0 : l.anchor + 3.0;
    // An event's label that would run off the right edge goes left of its marker.
    if (!l.centred && l.x + l.width > kWidth - kRight) l.x = l.anchor - 3.0 - l.width;
    // The left edge is applied last, so a label wider than the plot begins at kLeft and runs over
    // on the right.
    l.x = std::max(kLeft, std::min(l.x, kWidth - kRight - l.width));
  }
  int rows = 0;
  for (const bool held : {false, true}) {
    // Pointers are sorted, not the labels themselves: draw matches the first labels with
    // Layout::presses by index, so the vector must keep its order.
    std::vector<Label*> group;
    for (Label& l : labels) {
      if (l.centred == held) group.push_back(&l);
    }
    std::stable_sort(group.begin(), group.end(), [](const Label* a, const Label* b) { return a->x < b->x; });
    // The right end of the last label in each row. Going from left to right, a label needs to be
    // compared with that end only: after one that ends at 150, the next fits in the row from x =
    // 158 on, otherwise it tries the row below.
    std::vector<double> rowEnds;
    for (Label* l : group) {
      std::size_t row = 0;
      while (row < rowEnds.size() && l->x < rowEnds[row] + kLabelGap) ++row;
      if (row == rowEnds.size()) rowEnds.push_back(0.0);
      rowEnds[row] = l->x + l->width;
      l->row = rows + static_cast<int>(row);
    }
    // Held levels start counting after the last event row, so the two groups never share a row.
    rows += static_cast<int>(rowEnds.size());
  }
  // One row is kept even without labels, so the plot's top does not depend on there being any.
  return std::max(1, rows);
}

class Canvas {
 public:
  // The lower limit on seconds keeps x() from dividing by zero for an empty render; layOut uses
  // the same limit for its anchors. The top must match the sum in Layout::height(): with one row
  // it is 52 + 17 + 6 = 75.
  Canvas(cairo_t* cr, double seconds, int rows)
      : cr_(cr), seconds_(std::max(seconds, 1e-3)), top_(kBandTop + rows * kRowHeight + 6.0) {}

  double top() const { return top_; }
  double bottom() const { return top_ + kPlotHeight; }
  double x(double t) const { return kLeft + (kWidth - kLeft - kRight) * t / seconds_; }
  // Levels outside the scale are drawn on its edge. The scale runs downwards from 0 dB at the top:
  // -20 dB lies 316 * 20 / 80 = 79 below it.
  double y(double db) const {
    const double clamped = std::min(kCeilingDb, std::max(kFloorDb, db));
    return top_ + kPlotHeight * (kCeilingDb - clamped) / (kCeilingDb - kFloorDb);
  }

  void colour(const Colour& c, double alpha = 1.0) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

  void text(double px, double py, const std::string& s, double size, bool right = false) {
    const double width = textWidth(cr_, s, size);
    cairo_move_to(cr_, right ? px - width : px, py);
    cairo_show_text(cr_, s.c_str());
  }

  void grid() {
    cairo_set_line_width(cr_, 1.0);
    for (double db = kFloorDb; db <= kCeilingDb; db += 20.0) {
      cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
      cairo_move_to(cr_, kLeft, y(db));
      cairo_line_to(cr_, kWidth - kRight, y(db));
      cairo_stroke(cr_);
      colour(kText);
      text(kLeft - 6, y(db) + 4, formatted("%.0f", db), 11, true);
    }
    cairo_save(cr_);
    // The start point is set before the rotation and keeps its place on the page. The text then
    // runs upwards from it, so it starts half its width below the middle of the plot. Save and
    // restore keep the rotation from reaching later drawing.
    cairo_move_to(cr_, 18, (top() + bottom()) / 2.0 + textWidth(cr_, "level (dBFS)", 11) / 2.0);
    cairo_rotate(cr_, -M_PI / 2.0);
    cairo_show_text(cr_, "level (dBFS)");
    cairo_restore(cr_);
    // A tick step of 1, 2 or 5 times a power of ten, about ten ticks wide.
    const double raw = seconds_ / 10.0;
    // For 30 seconds raw is 3 and power is 1; 1 and 2 are too small, so the step becomes 5, with
    // ticks from 0 to 30. The multiplier 10 covers a raw value above 5 times the power.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
      if (m * power >= raw) {
        step = m * power;
        break;
      }
    }
    // The small allowance lets the last tick appear when adding up the steps has rounded to just
    // above the end.
    for (double t = 0.0; t <= seconds_ + 1e-9; t += step) {
      cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
      cairo_move_to(cr_, x(t), top());
      cairo_line_to(cr_, x(t), bottom());
      cairo_stroke(cr_);
      colour(kText);
      const std::string label = formatted(step < 1.0 ? "%.1f" : "%.0f", t);
      const double width = textWidth(cr_, label, 11);
      // Centred under its tick, but pushed inwards where it would leave the picture.
      text(std::max(0.0, std::min(x(t) - width / 2.0, kWidth - width)), bottom() + 16, label, 11);
    }
    text(kWidth - kRight, bottom() + 36, "time (s)", 11, true);
  }

  void frame() {
    cairo_set_source_rgb(cr_, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr_, 1.0);
    cairo_rectangle(cr_, kLeft, top(), kWidth - kLeft - kRight, kPlotHeight);
    cairo_stroke(cr_);
  }

  // Draws one value for each window as a single path. The values are linear, and toDb must suit
  // them: powerDb for mean squares, amplitudeDb for peaks.
  void curve(const std::vector<float>& values, double window, const Colour& c, double width, double (*toDb)(double)) {
    if (values.empty()) return;
    colour(c);
    cairo_set_line_width(cr_, width);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i % kPointsBetweenChecks == 0) stopIfInterrupted();
      // A value stands for its whole window and is drawn at the middle: with windows of 0.5 s the
      // first point lies at 0.25 s.
      const double px = x((static_cast<double>(i) + 0.5) * window);
      const double py = y(toDb(values[i]));
      if (i == 0) cairo_move_to(cr_, px, py);
      else cairo_line_to(cr_, px, py);
    }
    cairo_stroke(cr_);
  }

  void knee(double db) {
    colour(kKnee, 0.8);
    cairo_set_line_width(cr_, 1.0);
    const double dashes[] = {6.0, 3.0};
    cairo_set_dash(cr_, dashes, 2, 0.0);
    cairo_move_to(cr_, kLeft, y(db));
    cairo_line_to(cr_, kWidth - kRight, y(db));
    cairo_stroke(cr_);
    // The dash pattern belongs to the context, so it is cleared here, or the strokes that follow
    // would be dashed too.
    cairo_set_dash(cr_, nullptr, 0, 0.0);
  }

  // From the label's row down through the plot; dashed for a release.
  void marker(const Label& label, bool press) {
    colour(kPress);
    cairo_set_line_width(cr_, 1.5);
    const double dashes[] = {5.0, 4.0};
    // A count of 0 turns dashing off, which gives a press its solid line.
    cairo_set_dash(cr_, dashes, press ? 0 : 2, 0.0);
    // Starts at the lower edge of the label's row, exactly where the white ground drawn by label()
    // ends, so a label does not cut into its own marker.
    cairo_move_to(cr_, label.anchor, rowBaseline(label.row) + 4.0);
    cairo_line_to(cr_, label.anchor, bottom());
    cairo_stroke(cr_);
    cairo_set_dash(cr_, nullptr, 0, 0.0);
  }

  void heldSpan(double from, double to) {
    colour(kPress, 0.08);
    cairo_rectangle(cr_, x(from), top(), x(to) - x(from), kPlotHeight);
    cairo_fill(cr_);
  }

  // Under the curves, so that it hides none of them.
  void heldLevel(double from, double to, double db) {
    colour(kPress, 0.9);
    cairo_set_line_width(cr_, 1.5);
    cairo_move_to(cr_, x(from), y(db));
    cairo_line_to(cr_, x(to), y(db));
    cairo_stroke(cr_);
  }

  // On a white ground, over the marker lines of the rows below it.
  void label(const Label& l) {
    const double baseline = rowBaseline(l.row);
    cairo_set_source_rgb(cr_, 1.0, 1.0, 1.0);
    // Covers the row from 12 above the baseline to 4 below it and 2 beyond the text on each side.
    // It relies on x, width and row as set by placeLabels.
    cairo_rectangle(cr_, l.x - 2.0, baseline - kRowHeight + 5.0, l.width + 4.0, kRowHeight - 1.0);
    cairo_fill(cr_);
    colour(l.colour);
    text(l.x, baseline, l.text, kLabelSize);
  }

  void legend(double kneeDb) {
    struct Entry {
      std::string name;
      Colour colour;
      double width;
      bool dashed;
    };
    const Entry entries[] = {{"in L", kInputLeft, 3.0, false},       {"in R", kInputRight, 3.0, false},
                             {"in peak", kInputPeak, 1.5, false},    {"out L", kOutputLeft, 3.0, false},
                             {"out R", kOutputRight, 3.0, false},    {"out peak", kOutputPeak, 1.5, false},
                             {"soft clip " + formatted("%.1f dBFS", kneeDb), kKnee, 1.0, true}};
    double total = 0.0;
    for (const Entry& e : entries) total += 22.0 + textWidth(cr_, e.name, 11) + 14.0;
    // Each entry takes 22 for line and gap, its text, and 14 of space. The space after the last
    // one is given back, so that its text ends at the plot's right edge.
    double px = kWidth - kRight - total + 14.0;
    for (const Entry& e : entries) {
      colour(e.colour);
      cairo_set_line_width(cr_, e.width);
      const double dashes[] = {4.0, 2.0};
      cairo_set_dash(cr_, dashes, e.dashed ? 2 : 0, 0.0);
      cairo_move_to(cr_, px, kLegendY - 4);
      cairo_line_to(cr_, px + 18, kLegendY - 4);
      cairo_stroke(cr_);
      cairo_set_dash(cr_, nullptr, 0, 0.0);
      colour(kText);
      text(px + 22, kLegendY, e.name, 11);
      px += 22.0 + textWidth(cr_, e.name, 11) + 14.0;
    }
  }

  // The title on its row, shortened in the middle when it would not fit.
  void title(const std::string& s) {
    cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
    std::string shown = s;
    const double room = kWidth - kLeft - kRight;
    // keep is the number of bytes kept, half from each end, and falls until the text fits or few
    // are left. Of 100 bytes with keep at 60, bytes 0 to 29 and 70 to 99 remain around the dots.
    for (std::size_t keep = s.size(); keep > 8 && textWidth(cr_, shown, 13) > room; --keep) {
      // Cut at character starts only.
      std::size_t head = keep / 2;
      while (head > 0 && (static_cast<unsigned char>(s[head]) & 0xC0u) == 0x80u) --head;
      // The cut at the head moves back and the one at the tail moves forward over UTF-8
      // continuation bytes, so neither half holds part of a character.
      std::size_t tail = s.size() - (keep - head);
      while (tail < s.size() && (static_cast<unsigned char>(s[tail]) & 0xC0u) == 0x80u) ++tail;
      shown = s.substr(0, head) + "..." + s.substr(tail);
    }
    text(kLeft, kTitleY, shown, 13);
  }

 private:
  double rowBaseline(int row) const { return kBandTop + (row + 1) * kRowHeight - 4.0; }

  cairo_t* cr_;
  double seconds_;
  double top_;
};

// The output's level over a held span, both channels together.
double heldLevel(const LevelTrack& levels, double window, double from, double to) {
  const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(from / window)));
  const auto last = std::min(levels.outL.size(), static_cast<std::size_t>(std::ceil(to / window)));
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = first; i < last; ++i) {
    sum += 0.5 * (static_cast<double>(levels.outL[i]) + levels.outR[i]);
    ++count;
  }
  return powerDb(count > 0 ? sum / static_cast<double>(count) : 0.0);
}

// What the picture shows, laid out before it is drawn: its height depends
// on how many rows its labels need.
struct Layout {
  double window = 0.0;
  double seconds = 0.0;
  struct Span {
    double from, to, db;
  };
  std::vector<Span> spans;
  std::vector<Label> labels;
  std::vector<bool> presses;  // for the labels of events, in their order; held labels follow
  int rows = 1;
  // Must stay in step with the top computed in Canvas, or the bottom margin with the time labels
  // would be wrong. One row gives 435.
  double height() const { return kBandTop + rows * kRowHeight + 6.0 + kPlotHeight + kBottom; }
};

// Needs request.levels set, a sample rate above zero and the events in time order, since each
// release closes the press before it.
Layout layOut(cairo_t* measure, const PlotRequest& request) {
  const LevelTrack& levels = *request.levels;
  Layout layout;
  layout.window = static_cast<double>(levels.window) / request.sampleRate;
  layout.seconds = static_cast<double>(levels.outL.size()) * layout.window;
  const double seconds = std::max(layout.seconds, 1e-3);
  const auto xOf = [&](double t) { return kLeft + (kWidth - kLeft - kRight) * t / seconds; };
  // Start of the hold now open, or negative when none is. A render frozen from the start has a
  // hold open at 0, so a first release at frame 88200 of 44100 Hz gives a span from 0 to 2 s.
  double pressedAt = request.frozenAtStart ? 0.0 : -1.0;
  for (const FreezeEvent& e : request.events) {
    const double t = static_cast<double>(e.frame) / request.sampleRate;
    const bool press = e.value >= 0.5f;
    if (press) {
      pressedAt = t;
    } else if (pressedAt >= 0.0) {
      layout.spans.push_back(Layout::Span{pressedAt, t, 0.0});
      pressedAt = -1.0;
    }
    // An event after the last window has no place on the time axis and gets neither label nor
    // marker. Label and press are added together below, so that their indexes match.
    if (t > layout.seconds) continue;
    layout.labels.push_back(Label{(press ? "freeze " : "release ") + formatted("%.2f s", t), xOf(t), false, kPress});
    layout.presses.push_back(press);
  }
  // A hold without a release lasts to the end of the levels.
  if (pressedAt >= 0.0 && layout.seconds > pressedAt) layout.spans.push_back(Layout::Span{pressedAt, layout.seconds, 0.0});
  // Runs after all events, so that the held labels come behind those of the events, as the indexes
  // in presses require.
  for (Layout::Span& s : layout.spans) {
    s.db = heldLevel(levels, layout.window, s.from, s.to);
    layout.labels.push_back(
        Label{"held " + formatted("%.1f dBFS", s.db), (xOf(s.from) + xOf(s.to)) / 2.0, true, Colour{0.05, 0.45, 0.18}});
  }
  // Set before placeLabels measures, and the same face as in draw, so that the measured widths
  // hold for the final picture.
  cairo_select_font_face(measure, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  layout.rows = placeLabels(measure, layout.labels);
  return layout;
}

// The order of the calls is the stacking order, as later strokes cover earlier ones. Peaks come
// before the RMS curves of the same side, and labels after the markers, whose lines their white
// ground has to cover.
void draw(cairo_t* cr, const PlotRequest& request, const Layout& layout) {
  const LevelTrack& levels = *request.levels;
  Canvas canvas(cr, layout.seconds, layout.rows);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const double kneeDb = amplitudeDb(kSoftClipKnee);

  // Shading, grid and held levels first, so that the curves are drawn over them.
  for (const Layout::Span& s : layout.spans) canvas.heldSpan(s.from, s.to);
  canvas.grid();
  for (const Layout::Span& s : layout.spans) canvas.heldLevel(s.from, s.to, s.db);
  canvas.knee(kneeDb);
  canvas.curve(levels.inPeak, layout.window, kInputPeak, 0.8, amplitudeDb);
  canvas.curve(levels.inL, layout.window, kInputLeft, 1.2, powerDb);
  canvas.curve(levels.inR, layout.window, kInputRight, 1.2, powerDb);
  canvas.curve(levels.outPeak, layout.window, kOutputPeak, 0.8, amplitudeDb);
  canvas.curve(levels.outL, layout.window, kOutputLeft, 1.6, powerDb);
  canvas.curve(levels.outR, layout.window, kOutputRight, 1.6, powerDb);
  // Goes by the size of presses, which leaves out the held labels at the end: they have no marker.
  for (std::size_t i = 0; i < layout.presses.size(); ++i) canvas.marker(layout.labels[i], layout.presses[i]);
  canvas.frame();
  for (const Label& l : layout.labels) canvas.label(l);
  canvas.legend(kneeDb);
  canvas.title(request.title + " - RMS and peak level, " + formatted("%.0f ms", layout.window * 1000.0) + " windows");
}

// cairo hands over the file in pieces, so each is appended to the vector passed as closure.
cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The picture is drawn once per run: the font caches go with it, also when
// drawing is interrupted, so that leak checkers see only what the tool keeps.
struct FontCacheRelease {
  ~FontCacheRelease() {
    // cairo lets go of its cached fonts first, as they hold fontconfig data that FcFini then
    // frees. An object of this type must be declared before the surfaces and contexts, so that it
    // is destroyed after them.
    cairo_debug_reset_static_data();
    FcFini();
  }
};

}  // namespace

void requirePlotting(const std::string&) {}

std::vector<PlotLabel> plotLabels(const PlotRequest& request) {
  std::vector<PlotLabel> placed;
  const FontCacheRelease release;
  // Measuring text needs a context but no room to draw, so one pixel is enough.
  const Surface measure(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), &cairo_surface_destroy);
  const Context cr(cairo_create(measure.get()), &cairo_destroy);
  for (const Label& l : layOut(cr.get(), request).labels) placed.push_back(PlotLabel{l.text, l.x, l.x + l.width, l.row});
  return placed;
}

std::vector<uint8_t> drawLevelPlot(const PlotRequest& request, const std::string& path) {
  // Without a dot find_last_of gives npos, and adding 1 wraps to 0, so the whole path is compared.
  // Only "svg", in any case of letters, selects SVG; every other ending gives PNG.
  std::string extension = path.substr(path.find_last_of('.') + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<uint8_t> bytes;
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  {
    const FontCacheRelease release;
    Layout layout;
    {
      const Surface measure(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), &cairo_surface_destroy);
      const Context cr(cairo_create(measure.get()), &cairo_destroy);
      layout = layOut(cr.get(), request);
    }
    // The image surface takes whole pixels, so the height is rounded up to keep the bottom margin
    // whole.
    const double height = std::ceil(layout.height());
    if (extension == "svg") {
      const Surface surface(cairo_svg_surface_create_for_stream(&collect, &bytes, kWidth, height), &cairo_surface_destroy);
      {
        const Context cr(cairo_create(surface.get()), &cairo_destroy);
        draw(cr.get(), request, layout);
        status = cairo_status(cr.get());
      }
      // Finishing writes the rest of the SVG through collect, so bytes is complete only after
      // this. The context is gone by then, and a failure to write shows in the surface's status.
      cairo_surface_finish(surface.get());
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
    } else {
      const Surface surface(
          cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth), static_cast<int>(height)),
          &cairo_surface_destroy);
      {
        const Context cr(cairo_create(surface.get()), &cairo_destroy);
        draw(cr.get(), request, layout);
        status = cairo_status(cr.get());
      }
      // Encoding the PNG is one long call without a look at the flag, so an interrupt is honoured
      // before it starts.
      stopIfInterrupted();
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface.get(), &collect, &bytes);
    }
  }
  // No bytes at all count as a failure even when cairo reports success, so the caller never gets
  // an empty picture.
  if (status != CAIRO_STATUS_SUCCESS || bytes.empty()) {
    throw Failure(kExitOutput, "cannot draw " + path + ": " + cairo_status_to_string(status));
  }
  return bytes;
}

#else

void requirePlotting(const std::string& path) {
  throw Failure(kExitOutput, "cannot draw " + path + ": this build of kelvane-render has no drawing library (cairo)");
}

std::vector<uint8_t> drawLevelPlot(const PlotRequest&, const std::string& path) {
  // Always throws here; the return below only gives the function a value on paper.
  requirePlotting(path);
  return {};
}

std::vector<PlotLabel> plotLabels(const PlotRequest&) { return {}; }

#endif

}  // namespace render
