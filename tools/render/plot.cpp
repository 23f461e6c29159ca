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
constexpr double kHeight = 400.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 24.0;
constexpr double kTop = 40.0;
constexpr double kBottom = 44.0;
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
constexpr Colour kPress{0.10, 0.60, 0.25};
constexpr Colour kHeld{0.10, 0.60, 0.25};

double toDb(double meanSquare) {
  return meanSquare > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(meanSquare)) : kFloorDb;
}

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

class Canvas {
 public:
  Canvas(cairo_t* cr, double seconds) : cr_(cr), seconds_(std::max(seconds, 1e-3)) {}

  double x(double t) const { return kLeft + (kWidth - kLeft - kRight) * t / seconds_; }
  double y(double db) const {
    const double clamped = std::min(kCeilingDb, std::max(kFloorDb, db));
    return kTop + (kHeight - kTop - kBottom) * (kCeilingDb - clamped) / (kCeilingDb - kFloorDb);
  }

  void colour(const Colour& c, double alpha = 1.0) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

  void text(double px, double py, const std::string& s, double size, bool right = false) {
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    cairo_move_to(cr_, right ? px - e.x_advance : px, py);
    cairo_show_text(cr_, s.c_str());
  }

  void grid() {
    cairo_set_line_width(cr_, 1.0);
    for (double db = kFloorDb; db <= kCeilingDb; db += 20.0) {
      cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
      cairo_move_to(cr_, kLeft, y(db));
      cairo_line_to(cr_, kWidth - kRight, y(db));
      cairo_stroke(cr_);
      cairo_set_source_rgb(cr_, 0.3, 0.3, 0.3);
      text(kLeft - 6, y(db) + 4, formatted("%.0f dB", db), 11, true);
    }
    // A tick step of 1, 2 or 5 times a power of ten, about ten ticks wide.
    const double raw = seconds_ / 10.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
      if (m * power >= raw) {
        step = m * power;
        break;
      }
    }
    for (double t = 0.0; t <= seconds_ + 1e-9; t += step) {
      cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
      cairo_move_to(cr_, x(t), kTop);
      cairo_line_to(cr_, x(t), kHeight - kBottom);
      cairo_stroke(cr_);
      cairo_set_source_rgb(cr_, 0.3, 0.3, 0.3);
      text(x(t) - 8, kHeight - kBottom + 16, formatted(step < 1.0 ? "%.1f" : "%.0f", t), 11);
    }
    text(kWidth - kRight, kHeight - 8, "time (s)", 11, true);
    cairo_set_source_rgb(cr_, 0.2, 0.2, 0.2);
    cairo_rectangle(cr_, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
    cairo_stroke(cr_);
  }

  void curve(const std::vector<float>& values, double window, const Colour& c, double width) {
    if (values.empty()) return;
    colour(c);
    cairo_set_line_width(cr_, width);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i % kPointsBetweenChecks == 0) stopIfInterrupted();
      const double px = x((static_cast<double>(i) + 0.5) * window);
      const double py = y(toDb(values[i]));
      if (i == 0) cairo_move_to(cr_, px, py);
      else cairo_line_to(cr_, px, py);
    }
    cairo_stroke(cr_);
  }

  void marker(double t, bool press) {
    colour(kPress);
    cairo_set_line_width(cr_, 1.5);
    const double dashes[] = {5.0, 4.0};
    cairo_set_dash(cr_, dashes, press ? 0 : 2, 0.0);
    cairo_move_to(cr_, x(t), kTop);
    cairo_line_to(cr_, x(t), kHeight - kBottom);
    cairo_stroke(cr_);
    cairo_set_dash(cr_, nullptr, 0, 0.0);
    text(x(t) + 3, kTop + 12, (press ? "freeze " : "release ") + formatted("%.2f s", t), 11);
  }

  void heldSpan(double from, double to) {
    colour(kHeld, 0.08);
    cairo_rectangle(cr_, x(from), kTop, x(to) - x(from), kHeight - kTop - kBottom);
    cairo_fill(cr_);
  }

  // Over the curves, on a white ground so that it stays readable.
  void heldLevel(double from, double to, double db) {
    colour(kHeld);
    cairo_set_line_width(cr_, 2.0);
    cairo_move_to(cr_, x(from), y(db));
    cairo_line_to(cr_, x(to), y(db));
    cairo_stroke(cr_);
    const std::string label = "held " + formatted("%.1f dB", db);
    cairo_set_font_size(cr_, 12);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, label.c_str(), &e);
    const double px = x(from) + 6;
    const double py = y(db) + 20;
    cairo_set_source_rgba(cr_, 1.0, 1.0, 1.0, 0.85);
    cairo_rectangle(cr_, px - 3, py - e.height - 3, e.x_advance + 6, e.height + 7);
    cairo_fill(cr_);
    colour(kHeld);
    text(px, py, label, 12);
  }

  void legend() {
    const struct {
      const char* name;
      Colour colour;
    } entries[] = {{"in L", kInputLeft}, {"in R", kInputRight}, {"out L", kOutputLeft}, {"out R", kOutputRight}};
    double px = kWidth - kRight - 4 * 70.0;
    for (const auto& e : entries) {
      colour(e.colour);
      cairo_set_line_width(cr_, 3.0);
      cairo_move_to(cr_, px, kTop - 12);
      cairo_line_to(cr_, px + 18, kTop - 12);
      cairo_stroke(cr_);
      cairo_set_source_rgb(cr_, 0.2, 0.2, 0.2);
      text(px + 22, kTop - 8, e.name, 11);
      px += 70.0;
    }
  }

 private:
  cairo_t* cr_;
  double seconds_;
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
  return toDb(count > 0 ? sum / static_cast<double>(count) : 0.0);
}

void draw(cairo_t* cr, const PlotRequest& request) {
  const LevelTrack& levels = *request.levels;
  const double window = static_cast<double>(levels.window) / request.sampleRate;
  const double seconds = static_cast<double>(levels.outL.size()) * window;
  Canvas canvas(cr, seconds);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Held spans: (from, to, level), shaded first, so that the curves are drawn over them.
  struct Span {
    double from, to;
  };
  std::vector<Span> spans;
  double pressedAt = request.frozenAtStart ? 0.0 : -1.0;
  for (const FreezeEvent& e : request.events) {
    const double t = static_cast<double>(e.frame) / request.sampleRate;
    if (e.value >= 0.5f) {
      pressedAt = t;
    } else if (pressedAt >= 0.0) {
      spans.push_back(Span{pressedAt, t});
      pressedAt = -1.0;
    }
  }
  if (pressedAt >= 0.0 && seconds > pressedAt) spans.push_back(Span{pressedAt, seconds});
  for (const Span& s : spans) canvas.heldSpan(s.from, s.to);
  canvas.grid();
  canvas.curve(levels.inL, window, kInputLeft, 1.2);
  canvas.curve(levels.inR, window, kInputRight, 1.2);
  canvas.curve(levels.outL, window, kOutputLeft, 1.6);
  canvas.curve(levels.outR, window, kOutputRight, 1.6);
  for (const Span& s : spans) canvas.heldLevel(s.from, s.to, heldLevel(levels, window, s.from, s.to));
  for (const FreezeEvent& e : request.events) {
    const double t = static_cast<double>(e.frame) / request.sampleRate;
    if (t <= seconds) canvas.marker(t, e.value >= 0.5f);
  }
  canvas.legend();
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  canvas.text(kLeft, 20, request.title + " - RMS level, " + formatted("%.0f ms", window * 1000.0) + " windows", 13);
}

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
    cairo_debug_reset_static_data();
    FcFini();
  }
};

}  // namespace

void requirePlotting(const std::string&) {}

std::vector<uint8_t> drawLevelPlot(const PlotRequest& request, const std::string& path) {
  std::string extension = path.substr(path.find_last_of('.') + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<uint8_t> bytes;
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  {
    const FontCacheRelease release;
    if (extension == "svg") {
      const Surface surface(cairo_svg_surface_create_for_stream(&collect, &bytes, kWidth, kHeight), &cairo_surface_destroy);
      {
        const Context cr(cairo_create(surface.get()), &cairo_destroy);
        draw(cr.get(), request);
        status = cairo_status(cr.get());
      }
      cairo_surface_finish(surface.get());
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
    } else {
      const Surface surface(
          cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth), static_cast<int>(kHeight)),
          &cairo_surface_destroy);
      {
        const Context cr(cairo_create(surface.get()), &cairo_destroy);
        draw(cr.get(), request);
        status = cairo_status(cr.get());
      }
      stopIfInterrupted();
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface.get(), &collect, &bytes);
    }
  }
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
  requirePlotting(path);
  return {};
}

#endif

}  // namespace render
