// Draws Tolvane's pictures: the window skin (skin.bmp) and the window icons
// (icons/tolvane-NN.png). Everything is drawn here with cairo and pango; the
// landscape in the panel is computed from value noise with fixed seeds, so
// every run writes the same files.
//
// Usage: tolvane-draw-artwork OUTPUT_DIR [--preview PREVIEW_DIR]
//   OUTPUT_DIR   where skin.bmp and icons/ go (normally the resources folder)
//   PREVIEW_DIR  also writes PNG previews there: the skin as it is, and the
//                skin cut out by its key colour over a dark and a light desktop

#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::artwork {
namespace {

constexpr int kSkinWidth = 438;
constexpr int kSkinHeight = 181;

// The colour the window shape cuts away.
constexpr uint8_t kKeyRed = 91;
constexpr uint8_t kKeyGreen = 95;
constexpr uint8_t kKeyBlue = 251;

// The panel's and the figure's outline; edge pixels blend toward it, never
// toward the key colour, so the cut-out shows no blue fringe.
constexpr double kOutlineRed = 0.16;
constexpr double kOutlineGreen = 0.14;
constexpr double kOutlineBlue = 0.20;

// Panel bounds, inclusive pixels.
constexpr int kPanelLeft = 9;
constexpr int kPanelTop = 30;
constexpr int kPanelRight = 411;
constexpr int kPanelBottom = 154;
constexpr double kPanelRadius = 11.0;

// Where the figure's outermost pixels must end up.
constexpr int kFigureRight = 433;
constexpr int kFigureBottom = 173;

// The title may only use these rows.
constexpr int kTitleTop = 11;
constexpr int kTitleBottom = 28;

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Scale(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Hex(uint32_t rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double SmoothStep(double e0, double e1, double x) {
  double t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}

void SetSource(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// ---------------------------------------------------------------------------
// Value noise. Integer hashing keeps it identical on every machine.

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B1u;
  h ^= static_cast<uint32_t>(x) * 0x85EBCA77u;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<uint32_t>(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

double Lattice(int32_t x, int32_t y, uint32_t seed) {
  return static_cast<double>(Hash(x, y, seed)) / 4294967295.0;
}

double ValueNoise(double x, double y, uint32_t seed) {
  double fx = std::floor(x);
  double fy = std::floor(y);
  auto ix = static_cast<int32_t>(fx);
  auto iy = static_cast<int32_t>(fy);
  double tx = x - fx;
  double ty = y - fy;
  // Quintic fade: no creases along the lattice lines.
  double ux = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
  double uy = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
  double a = Lattice(ix, iy, seed);
  double b = Lattice(ix + 1, iy, seed);
  double c = Lattice(ix, iy + 1, seed);
  double d = Lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * ux) + ((c + (d - c) * ux) - (a + (b - a) * ux)) * uy;
}

// Fractal sum of `octaves` noise layers, in [0, 1].
double Fbm(double x, double y, int octaves, uint32_t seed) {
  double sum = 0.0;
  double amplitude = 0.5;
  double norm = 0.0;
  for (int i = 0; i < octaves; ++i) {
    sum += ValueNoise(x, y, seed + static_cast<uint32_t>(i) * 101u) * amplitude;
    norm += amplitude;
    amplitude *= 0.5;
    x *= 2.03;
    y *= 2.03;
  }
  return sum / norm;
}

// ---------------------------------------------------------------------------
// The landscape: an evening lake under a warm sky, mountains and a forest
// shore. Coordinates are skin pixels.

constexpr double kHorizon = 114.0;  // the water line
constexpr double kSunX = 268.0;
constexpr double kSunY = 70.0;

// The far range: a handful of peaks, roughened with noise. Returns the
// height above the water line.
double FarHeight(double x) {
  struct Peak {
    double x, height, left, right;  // left / right: how far each slope reaches
  };
  static constexpr std::array<Peak, 8> kPeaks = {{{18, 30, 50, 40},
                                                  {74, 46, 40, 62},
                                                  {138, 30, 35, 45},
                                                  {208, 53, 62, 50},
                                                  {244, 36, 25, 40},
                                                  {306, 34, 38, 44},
                                                  {362, 49, 50, 40},
                                                  {418, 31, 30, 50}}};
  double h = 12.0;
  for (const Peak& p : kPeaks) {
    double reach = x < p.x ? p.left : p.right;
    double t = std::max(0.0, 1.0 - std::fabs(x - p.x) / reach);
    h = std::max(h, p.height * std::pow(t, 1.5));
  }
  double rough = (Fbm(x * 0.07, 3.7, 5, 31) - 0.5) * (4.0 + h * 0.25) +
                 (Fbm(x * 0.3, 8.1, 2, 33) - 0.5) * (1.0 + h * 0.05);
  return h + rough;
}

double FarRidge(double x) { return kHorizon - 8.0 - FarHeight(x); }

double MidRidge(double x) {
  double n = Fbm(x * 0.012 + 4.0, 1.3, 4, 53);
  return kHorizon - 6.0 - 18.0 * n * n * 1.6;
}

double ForestRidge(double x) {
  double rise = kHorizon - 2.5 - 4.0 * Fbm(x * 0.025, 7.7, 3, 71);
  // Tree tops: a row of pointed bumps of varying height.
  double phase = x * 0.62 + 3.0 * Fbm(x * 0.05, 0.5, 2, 73);
  double tree = 1.0 - std::fabs(std::fmod(phase, 2.0) - 1.0);
  return rise - 3.5 * tree * (0.4 + 0.6 * Fbm(x * 0.21, 2.2, 2, 79));
}

Rgb SkyColor(double x, double y) {
  double t = (y - kPanelTop) / (kHorizon - kPanelTop);
  Rgb top = Hex(0x2F6DBF);
  Rgb mid = Hex(0x7FB6E8);
  Rgb low = Hex(0xFFD2A6);
  Rgb c = Mix(top, mid, SmoothStep(0.0, 0.6, t));
  c = Mix(c, low, SmoothStep(0.4, 1.0, t));
  // Warm glow around the sun, and the disc.
  double d = std::hypot((x - kSunX) * 0.8, y - kSunY);
  c = Add(c, Scale(Hex(0xFFA860), 0.6 * std::exp(-d / 24.0)));
  c = Mix(c, Hex(0xFFF8E4), SmoothStep(7.0, 5.0, d));
  return c;
}

Rgb CloudLayer(double x, double y, Rgb sky) {
  double band = SmoothStep(26.0, 36.0, y) * (1.0 - SmoothStep(64.0, 86.0, y));
  double n = Fbm(x * 0.014, y * 0.06, 6, 11);
  double density = SmoothStep(0.52, 0.70, n) * band;
  if (density <= 0.0) return sky;
  // Bright where the noise is thick, shadowed toward the bottom of the band;
  // the clouds near the sun catch its colour.
  double light = Clamp01((n - 0.52) * 5.0) * (1.0 - 0.45 * SmoothStep(45.0, 80.0, y));
  Rgb cloud = Mix(Hex(0xC2B4CC), Hex(0xFFFCF6), light);
  double near_sun = std::exp(-std::hypot(x - kSunX, (y - kSunY) * 1.5) / 55.0);
  cloud = Mix(cloud, Hex(0xFFC890), 0.6 * near_sun);
  return Mix(sky, cloud, density * 0.95);
}

// Everything above the water line; the lake reflects it.
Rgb Landscape(double x, double y) {
  Rgb c = CloudLayer(x, y, SkyColor(x, y));
  const Rgb haze = Hex(0xF3C7AE);

  double far = FarRidge(x);
  if (y >= far) {
    // Faces turned toward the sun are lit; the rest stays cool.
    double slope = FarHeight(x + 1.5) - FarHeight(x - 1.5);
    double toward_sun = x < kSunX ? slope : -slope;
    double lit = Clamp01(0.5 + toward_sun * 0.25);
    double grain = Fbm(x * 0.2, y * 0.25, 3, 41);
    Rgb rock = Mix(Hex(0x56679F), Hex(0xA9A9D0), lit * 0.8 + grain * 0.2);
    double height = FarHeight(x);
    double snow_line = far + 4.0 + 6.0 * Fbm(x * 0.15, 1.0, 2, 43);
    double snow = SmoothStep(30.0, 44.0, height) * SmoothStep(snow_line + 1.0, snow_line - 1.0, y);
    rock = Mix(rock, Mix(Hex(0xE0E2F2), Hex(0xFFF4EA), lit), snow);
    double depth = SmoothStep(far, kHorizon, y);
    c = Mix(rock, haze, 0.12 + 0.4 * depth * depth);
  }
  double mid = MidRidge(x);
  if (y >= mid) {
    double depth = SmoothStep(mid, kHorizon, y);
    double grain = Fbm(x * 0.15, y * 0.3, 3, 61);
    Rgb hill = Mix(Hex(0x5E8F8C), Hex(0x3F6F73), depth * 0.7 + grain * 0.3);
    c = Mix(hill, haze, 0.18);
  }
  double forest = ForestRidge(x);
  if (y >= forest) {
    double n = Fbm(x * 0.4, y * 0.4, 2, 83);
    c = Mix(Hex(0x1F4A3A), Hex(0x3B6E48), n * SmoothStep(forest + 3.0, forest, y) + 0.2 * n);
  }
  return c;
}

double ShoreLine(double x) {
  // A grassy bank in the lower left that slips under the water to the right.
  return 136.0 + (x - kPanelLeft) * 0.1 + 3.0 * Fbm(x * 0.04, 5.5, 3, 91);
}

Rgb Water(double x, double y) {
  double depth = (y - kHorizon) / (kPanelBottom - kHorizon);
  double wave = Fbm(x * 0.03, y * 0.8, 3, 101) - 0.5;
  double mirror_y = std::max(kPanelTop + 1.0, 2.0 * kHorizon - y + wave * (1.0 + 4.0 * depth));
  Rgb reflected = Landscape(x + wave * (2.0 + 8.0 * depth), mirror_y);
  Rgb c = Mix(Scale(reflected, 0.9), Hex(0x2E6A98), 0.2 + 0.4 * depth);
  // A thin bright line where the water meets the shore opposite.
  c = Mix(c, Hex(0xFFE6CC), 0.35 * SmoothStep(1.2, 0.0, y - kHorizon));
  // Glitter on the sun's path.
  double path = std::exp(-std::pow((x - kSunX) / (5.0 + 30.0 * depth), 2.0));
  double glint = SmoothStep(0.58, 0.75, Fbm(x * 0.15, y * 1.4, 2, 107));
  c = Mix(c, Hex(0xFFEFD0), 0.9 * path * glint);
  // Light streaks where the breeze ruffles the surface.
  double streak = SmoothStep(0.6, 0.72, Fbm(x * 0.008, y * 0.7, 2, 109));
  return Mix(c, Hex(0xD8E8F4), 0.22 * streak);
}

Rgb Meadow(double x, double y) {
  double n = Fbm(x * 0.12, y * 0.5, 4, 113);
  Rgb c = Mix(Hex(0x4C8C3C), Hex(0x9CCB5E), n);
  // Darker along the water's edge.
  double edge = SmoothStep(3.0, 0.0, y - ShoreLine(x));
  c = Mix(c, Hex(0x2F5A36), 0.55 * edge);
  return c;
}

// Small flowers dotted over the bank.
struct Flower {
  double x, y;
  Rgb color;
};

std::vector<Flower> Flowers() {
  std::vector<Flower> flowers;
  const std::array<Rgb, 4> colours = {Hex(0xFFF6F2), Hex(0xFFD84A), Hex(0xFF8AB0), Hex(0xD9A0FF)};
  for (uint32_t i = 0; flowers.size() < 22 && i < 2000; ++i) {
    double x = kPanelLeft + 5 + (Hash(static_cast<int32_t>(i), 1, 131) % 1000) / 1000.0 * 150.0;
    double y = kPanelTop + 108 + (Hash(static_cast<int32_t>(i), 2, 131) % 1000) / 1000.0 * 16.0;
    if (y < ShoreLine(x) + 3.0 || y > kPanelBottom - 2.5) continue;
    flowers.push_back({x, y, colours[Hash(static_cast<int32_t>(i), 3, 131) % colours.size()]});
  }
  return flowers;
}

Rgb ScenePixel(double x, double y) {
  if (y < kHorizon) return Landscape(x, y);
  if (y >= ShoreLine(x)) return Meadow(x, y);
  return Water(x, y);
}

// Renders the landscape over the whole skin-sized surface (only the panel's
// part is used), 3 x 3 samples per pixel.
cairo_surface_t* RenderScene() {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSkinWidth, kSkinHeight);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = kPanelTop; y <= kPanelBottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = kPanelLeft; x <= kPanelRight; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 3; ++sx)
          sum = Add(sum, ScenePixel(x + (sx + 0.5) / 3.0, y + (sy + 0.5) / 3.0));
      sum = Scale(sum, 1.0 / 9.0);
      auto channel = [](double v) {
        return static_cast<uint32_t>(std::lround(Clamp01(v) * 255.0));
      };
      row[x] = 0xff000000u | channel(sum.r) << 16 | channel(sum.g) << 8 | channel(sum.b);
    }
  }
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  for (const Flower& f : Flowers()) {
    SetSource(cr, Hex(0x2F6A2E), 0.5);
    cairo_arc(cr, f.x, f.y + 0.5, 1.0, 0, 2 * kPi);
    cairo_fill(cr);
    SetSource(cr, f.color, 0.9);
    cairo_arc(cr, f.x, f.y, 0.8, 0, 2 * kPi);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  return surface;
}

// A box blur run three times (close to a Gaussian) over an ARGB32 surface.
cairo_surface_t* Blurred(cairo_surface_t* source, int radius) {
  int w = cairo_image_surface_get_width(source);
  int h = cairo_image_surface_get_height(source);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(source);
  int in_stride = cairo_image_surface_get_stride(source);
  const unsigned char* in = cairo_image_surface_get_data(source);
  std::vector<double> buf(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        buf[(static_cast<size_t>(y) * w + x) * 4 + c] = in[y * in_stride + x * 4 + c];
  std::vector<double> tmp(buf.size());
  auto pass = [&](bool horizontal) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (int k = -radius; k <= radius; ++k) {
            int sx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
            int sy = horizontal ? y : std::clamp(y + k, 0, h - 1);
            sum += buf[(static_cast<size_t>(sy) * w + sx) * 4 + c];
          }
          tmp[(static_cast<size_t>(y) * w + x) * 4 + c] = sum / (2 * radius + 1);
        }
    buf.swap(tmp);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  unsigned char* o = cairo_image_surface_get_data(out);
  int out_stride = cairo_image_surface_get_stride(out);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        o[y * out_stride + x * 4 + c] =
            static_cast<unsigned char>(std::lround(buf[(static_cast<size_t>(y) * w + x) * 4 + c]));
  cairo_surface_mark_dirty(out);
  return out;
}

// ---------------------------------------------------------------------------
// Drawing helpers.

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// Adds an ellipse about (cx, cy) with radii rx and ry to the path.
void Ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
  cairo_restore(cr);
}

const Rgb kOutline{kOutlineRed, kOutlineGreen, kOutlineBlue};
const Rgb kInk = Hex(0x1E2230);

// Sets the source to a vertical gradient from `top` at y0 to `bottom` at y1.
void SetVerticalGradient(cairo_t* cr, Rgb top, Rgb bottom, double y0, double y1) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);  // which keeps its own reference
  cairo_pattern_destroy(p);
}

// Fills the current path with a vertical gradient, then strokes it with the
// outline colour.
void FillAndOutline(cairo_t* cr, Rgb top, Rgb bottom, double y0, double y1, double line = 1.5) {
  SetVerticalGradient(cr, top, bottom, y0, y1);
  cairo_fill_preserve(cr);
  SetSource(cr, kOutline);
  cairo_set_line_width(cr, line);
  cairo_stroke(cr);
}

PangoLayout* MakeLayout(cairo_t* cr, const char* font, const char* text,
                        double letter_spacing = 0.0) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Fixed font options: the pictures must not depend on the desktop settings.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96.0);
  pango_layout_context_changed(layout);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text, -1);
  if (letter_spacing != 0.0) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(
        attrs, pango_attr_letter_spacing_new(static_cast<int>(letter_spacing * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

// Draws `text` with its baseline at (x, baseline); `halo` > 0 first strokes a
// light rim of that width around the letters.
struct TextStyle {
  const char* font;
  Rgb ink;
  double halo = 0.0;  // how far a light rim reaches beyond the letters
  Rgb halo_color = Hex(0xFFFFFF);
  double letter_spacing = 0.0;
  double embolden = 0.0;  // extra stroke width that thickens the letters
};

// Draws `text` with its baseline at (x, baseline); returns its advance width.
double DrawText(cairo_t* cr, const TextStyle& style, const char* text, double x, double baseline) {
  PangoLayout* layout = MakeLayout(cr, style.font, text, style.letter_spacing);
  double base = pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  cairo_save(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, x, baseline - base);
  pango_cairo_layout_path(cr, layout);
  if (style.halo > 0.0) {
    SetSource(cr, style.halo_color);
    cairo_set_line_width(cr, style.embolden + 2.0 * style.halo);
    cairo_stroke_preserve(cr);
  }
  SetSource(cr, style.ink);
  cairo_fill_preserve(cr);
  if (style.embolden > 0.0) {
    cairo_set_line_width(cr, style.embolden);
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
  cairo_restore(cr);
  g_object_unref(layout);
  return logical.width;
}

double TextWidth(cairo_t* cr, const TextStyle& style, const char* text) {
  PangoLayout* layout = MakeLayout(cr, style.font, text, style.letter_spacing);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return logical.width;
}

// ---------------------------------------------------------------------------
// The skin's parts.

const TextStyle kTitleStyle{
    "NanumSquareRound Bold 18px", Hex(0x1E2230), 1.1, Hex(0xFFF8EC), 0.6, 0.9};
const TextStyle kSubtitleStyle{"NanumBarunGothic 12px", Hex(0x2E2A48), 1.0,
                               Hex(0xFFF8EC),           0.6,           0.4};
const TextStyle kCaptionStyle{"NanumBarunGothic Bold 12px", Hex(0x1E2230)};
const TextStyle kFooterStyle{"NanumBarunGothic Bold 11px", Hex(0x1E2230), 0.0, Hex(0xFFFFFF), 0.2};

void DrawTitle(cairo_t* cr, double dy) {
  cairo_save(cr);
  cairo_translate(cr, 0, dy);
  const double baseline = 24.0;
  double w = DrawText(cr, kTitleStyle, "Tolvane", 15.0, baseline);
  DrawText(cr, kSubtitleStyle, "웹 페이지 JPEG 저장", 15.0 + w + 7.0, baseline);
  cairo_restore(cr);
}

// A frosted-glass pane: the blurred landscape, lightened, with a soft rim.
void DrawGlass(cairo_t* cr, cairo_surface_t* blurred, double x, double y, double w, double h,
               double r, double tint) {
  cairo_save(cr);
  RoundedRect(cr, x, y, w, h, r);
  cairo_clip(cr);
  cairo_set_source_surface(cr, blurred, 0, 0);
  cairo_paint(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
  cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, tint + 0.08);
  cairo_pattern_add_color_stop_rgba(p, 1, 1, 0.98, 0.96, tint - 0.04);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
  RoundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r - 0.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  RoundedRect(cr, x - 0.5, y - 0.5, w + 1, h + 1, r + 0.5);
  cairo_set_source_rgba(cr, 0.1, 0.12, 0.2, 0.22);
  cairo_stroke(cr);
}

void DrawPanel(cairo_t* cr) {
  cairo_surface_t* scene = RenderScene();
  cairo_surface_t* blurred = Blurred(scene, 2);

  const double x = kPanelLeft;
  const double y = kPanelTop;
  const double w = kPanelRight - kPanelLeft + 1;
  const double h = kPanelBottom - kPanelTop + 1;

  cairo_save(cr);
  RoundedRect(cr, x, y, w, h, kPanelRadius);
  cairo_clip(cr);
  cairo_set_source_surface(cr, scene, 0, 0);
  cairo_paint(cr);

  // The pane under the controls, and a small one under the line of text.
  DrawGlass(cr, blurred, 13, 44, 337, 91, 8, 0.42);
  DrawGlass(cr, blurred, 236, 137, 118, 15, 7.5, 0.6);
  cairo_restore(cr);

  // Light inner rim, then the outline on the outermost pixels.
  RoundedRect(cr, x + 1.5, y + 1.5, w - 3, h - 3, kPanelRadius - 1.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.4);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  RoundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, kPanelRadius - 0.5);
  SetSource(cr, kOutline);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);

  // Caption for the address box (x 63..343, y 49..67), right-aligned to it.
  double cw = TextWidth(cr, kCaptionStyle, "주소");
  DrawText(cr, kCaptionStyle, "주소", 58.0 - cw, 62.5);

  const char* footer = "한 장으로 저장합니다";
  double fw = TextWidth(cr, kFooterStyle, footer);
  DrawText(cr, kFooterStyle, footer, 295.0 - fw / 2.0, 148.5);

  cairo_surface_destroy(blurred);
  cairo_surface_destroy(scene);
}

// The mascot: a little orange robot with a screen for a face, sitting on the
// panel's lower edge with a camera in its lap, waving. Drawn around its own
// origin; DrawSkin moves it so its outermost pixels land where they belong.
void DrawFigure(cairo_t* cr, double dx, double dy) {
  cairo_save(cr);
  cairo_translate(cr, dx, dy);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  const Rgb orange_light = Hex(0xFFC36E);
  const Rgb orange = Hex(0xF28C28);
  const Rgb orange_dark = Hex(0xD9731A);
  const Rgb steel_light = Hex(0xC9CED8);
  const Rgb steel = Hex(0x8E95A3);
  const Rgb screen_top = Hex(0x343A4C);
  const Rgb screen_bottom = Hex(0x1E2230);
  const Rgb glow = Hex(0x8FF5CF);

  // Legs dangling over the edge, and shoes.
  for (double lx : {-10.0, 8.0}) {
    RoundedRect(cr, lx - 3.5, 40, 7, 20, 3.5);
    FillAndOutline(cr, steel_light, steel, 40, 60);
    Ellipse(cr, lx + (lx < 0 ? -1.5 : 1.5), 62.5, 8.5, 5.0);
    FillAndOutline(cr, Hex(0xFF7A6B), Hex(0xC94B43), 57.5, 67.5);
  }

  // The waving arm, behind the body.
  cairo_move_to(cr, 18, 8);
  cairo_curve_to(cr, 26, 6, 32, -2, 34, -12);
  SetSource(cr, kOutline);
  cairo_set_line_width(cr, 8.5);
  cairo_stroke_preserve(cr);
  SetSource(cr, orange);
  cairo_set_line_width(cr, 6.0);
  cairo_stroke(cr);
  cairo_arc(cr, 35, -15, 5.5, 0, 2 * kPi);
  FillAndOutline(cr, orange_light, orange, -20, -10);

  // Body.
  RoundedRect(cr, -22, 0, 44, 44, 11);
  FillAndOutline(cr, orange_light, orange_dark, 0, 44);

  // Neck and head.
  cairo_rectangle(cr, -7, -5, 14, 7);
  FillAndOutline(cr, steel_light, steel, -5, 2);

  // Antenna.
  cairo_move_to(cr, 2, -47);
  cairo_curve_to(cr, 3, -52, 5, -56, 8, -59);
  SetSource(cr, kOutline);
  cairo_set_line_width(cr, 4.0);
  cairo_stroke_preserve(cr);
  SetSource(cr, steel_light);
  cairo_set_line_width(cr, 1.6);
  cairo_stroke(cr);
  cairo_arc(cr, 9.5, -61.5, 4.2, 0, 2 * kPi);
  FillAndOutline(cr, Hex(0xFF9E8F), Hex(0xE8463C), -66, -57);

  // Ear bolts.
  for (double ex : {-33.0, 28.0}) {
    RoundedRect(cr, ex, -32, 5, 14, 2.5);
    FillAndOutline(cr, steel_light, steel, -32, -18);
  }

  RoundedRect(cr, -30, -48, 60, 45, 13);
  FillAndOutline(cr, orange_light, orange_dark, -48, -3, 1.6);
  // Shine on the head's upper left.
  cairo_move_to(cr, -24, -32);
  cairo_curve_to(cr, -24, -40, -20, -43, -12, -43);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
  cairo_set_line_width(cr, 2.2);
  cairo_stroke(cr);

  // Face screen with eyes, a smile and glowing cheeks.
  RoundedRect(cr, -22, -40, 44, 30, 8);
  FillAndOutline(cr, screen_top, screen_bottom, -40, -10, 1.2);
  for (double ex : {-9.5, 9.5}) {
    Ellipse(cr, ex, -27.5, 3.6, 4.8);
    SetSource(cr, glow);
    cairo_fill(cr);
    cairo_arc(cr, ex + 1.2, -29.5, 1.2, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  }
  cairo_arc(cr, 0, -22.5, 5.5, 0.2 * kPi, 0.8 * kPi);
  SetSource(cr, glow);
  cairo_set_line_width(cr, 2.0);
  cairo_stroke(cr);
  for (double cx : {-15.5, 15.5}) {
    Ellipse(cr, cx, -19, 3.2, 2.0);
    cairo_set_source_rgba(cr, 1.0, 0.5, 0.62, 0.75);
    cairo_fill(cr);
  }

  // Camera in its lap.
  RoundedRect(cr, -12, 9, 11, 6, 2);
  FillAndOutline(cr, Hex(0x5A6072), Hex(0x3A3F4D), 9, 15);
  RoundedRect(cr, -20, 13, 40, 25, 5);
  FillAndOutline(cr, Hex(0x626A7E), Hex(0x363B48), 13, 38);
  cairo_rectangle(cr, -19.2, 22, 38.4, 7);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_fill(cr);
  cairo_arc(cr, 2, 25.5, 10.5, 0, 2 * kPi);
  FillAndOutline(cr, Hex(0xD6DAE3), Hex(0x7D8494), 15, 36);
  cairo_arc(cr, 2, 25.5, 7.5, 0, 2 * kPi);
  {
    cairo_pattern_t* lens = cairo_pattern_create_radial(-1, 22, 1, 2, 25.5, 7.5);
    cairo_pattern_add_color_stop_rgb(lens, 0, 0.45, 0.75, 0.85);
    cairo_pattern_add_color_stop_rgb(lens, 0.6, 0.10, 0.28, 0.40);
    cairo_pattern_add_color_stop_rgb(lens, 1, 0.05, 0.10, 0.16);
    cairo_set_source(cr, lens);
    cairo_fill(cr);
    cairo_pattern_destroy(lens);
  }
  cairo_arc(cr, -0.5, 23, 2.0, 0, 2 * kPi);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_fill(cr);
  RoundedRect(cr, 12, 16, 5, 3.5, 1);
  FillAndOutline(cr, Hex(0xFFFFFF), Hex(0xDDE6F0), 16, 19.5, 1.0);
  cairo_arc(cr, -15.5, 17.5, 1.6, 0, 2 * kPi);
  SetSource(cr, Hex(0xFF5A4E));
  cairo_fill(cr);

  // Hands on the camera's sides.
  for (double hx : {-21.0, 21.0}) {
    cairo_arc(cr, hx, 28, 5.0, 0, 2 * kPi);
    FillAndOutline(cr, orange_light, orange, 23, 33);
  }
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Turning the drawing into the skin: every pixel is either the key colour or
// opaque. Pixels at least half covered stay; their missing coverage is made
// up with the outline colour.

struct Bounds {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};

Bounds OpaqueBounds(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  Bounds b;
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
      uint32_t px = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      if ((px >> 24) >= 128) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x);
        b.bottom = std::max(b.bottom, y);
      }
    }
  return b;
}

// Rows of 0x00RRGGBB, top row first.
using Pixels = std::vector<uint32_t>;

constexpr uint32_t kKey = static_cast<uint32_t>(kKeyRed) << 16 | kKeyGreen << 8 | kKeyBlue;

Pixels KeyCanvas() { return Pixels(static_cast<size_t>(kSkinWidth) * kSkinHeight, kKey); }

// How a kept edge pixel makes up for the coverage it lacks.
enum class Edge {
  kOutline,  // mixed with the outline colour (panel, figure)
  kOwn,      // its own colour at full strength (the title's light rim)
};

// Stamps the pixels of `layer` that are at least half covered onto `out`.
void CutOut(cairo_surface_t* layer, Edge edge, Pixels& out) {
  cairo_surface_flush(layer);
  const unsigned char* data = cairo_image_surface_get_data(layer);
  int stride = cairo_image_surface_get_stride(layer);
  for (int y = 1; y < kSkinHeight - 1; ++y)
    for (int x = 1; x < kSkinWidth - 1; ++x) {
      uint32_t px = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      uint32_t a = px >> 24;
      if (a < 128) continue;
      auto channel = [&](int shift, double outline) {
        double premultiplied = (px >> shift) & 0xff;
        double v = edge == Edge::kOutline ? premultiplied + (255.0 - a) * outline
                                          : premultiplied * 255.0 / a;
        return static_cast<uint32_t>(std::lround(std::min(255.0, v)));
      };
      uint32_t rgb = channel(16, kOutlineRed) << 16 | channel(8, kOutlineGreen) << 8 |
                     channel(0, kOutlineBlue);
      if (rgb == kKey) rgb ^= 1;  // a drawn pixel must never read as cut away
      out[static_cast<size_t>(y) * kSkinWidth + x] = rgb;
    }
}

void PutLe16(std::vector<unsigned char>& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void PutLe32(std::vector<unsigned char>& b, uint32_t v) {
  PutLe16(b, v & 0xffff);
  PutLe16(b, v >> 16);
}

// A Windows bitmap: BITMAPFILEHEADER + BITMAPINFOHEADER, 32 bits per pixel,
// BI_RGB, bottom row first, bytes blue, green, red, 0.
std::vector<unsigned char> EncodeBmp(const Pixels& pixels, int width, int height) {
  const uint32_t header_size = 14 + 40;
  const uint32_t image_size = static_cast<uint32_t>(width) * height * 4;
  std::vector<unsigned char> b;
  b.reserve(header_size + image_size);
  b.push_back('B');
  b.push_back('M');
  PutLe32(b, header_size + image_size);
  PutLe32(b, 0);  // reserved
  PutLe32(b, header_size);
  PutLe32(b, 40);
  PutLe32(b, static_cast<uint32_t>(width));
  PutLe32(b, static_cast<uint32_t>(height));  // positive: bottom-up
  PutLe16(b, 1);                              // planes
  PutLe16(b, 32);                             // bits per pixel
  PutLe32(b, 0);                              // BI_RGB
  PutLe32(b, image_size);
  PutLe32(b, 2835);  // 72 dpi
  PutLe32(b, 2835);
  PutLe32(b, 0);  // colours used
  PutLe32(b, 0);  // important colours
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) {
      uint32_t px = pixels[static_cast<size_t>(y) * width + x];
      b.push_back(px & 0xff);
      b.push_back((px >> 8) & 0xff);
      b.push_back((px >> 16) & 0xff);
      b.push_back(0);
    }
  return b;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

Pixels DrawSkin() {
  // Place the figure: draw it once to measure, then move it by whole pixels
  // so its extreme pixels are exactly at kFigureRight / kFigureBottom.
  const double base_x = 392.0;
  const double base_y = 108.0;
  cairo_surface_t* probe =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSkinWidth + 64, kSkinHeight + 64);
  cairo_t* pcr = cairo_create(probe);
  DrawFigure(pcr, base_x, base_y);
  cairo_destroy(pcr);
  Bounds fb = OpaqueBounds(probe);
  cairo_surface_destroy(probe);
  double shift_x = kFigureRight - fb.right;
  double shift_y = kFigureBottom - fb.bottom;

  // The title likewise, centred in its rows.
  probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSkinWidth, kSkinHeight);
  pcr = cairo_create(probe);
  DrawTitle(pcr, 0);
  cairo_destroy(pcr);
  Bounds tb = OpaqueBounds(probe);
  cairo_surface_destroy(probe);
  double title_dy = std::floor((kTitleTop + kTitleBottom - tb.top - tb.bottom) / 2.0);

  Pixels skin = KeyCanvas();
  cairo_surface_t* art = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSkinWidth, kSkinHeight);
  cairo_t* cr = cairo_create(art);
  DrawPanel(cr);
  DrawFigure(cr, base_x + shift_x, base_y + shift_y);
  cairo_destroy(cr);
  CutOut(art, Edge::kOutline, skin);
  cairo_surface_destroy(art);

  cairo_surface_t* title = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSkinWidth, kSkinHeight);
  cr = cairo_create(title);
  DrawTitle(cr, title_dy);
  cairo_destroy(cr);
  CutOut(title, Edge::kOwn, skin);
  cairo_surface_destroy(title);
  return skin;
}

// Preview: the skin as the desktop shows it, over a dark and a light backdrop,
// at twice the size.
void WritePreview(const Pixels& skin, const std::filesystem::path& dir) {
  const uint32_t key = kKey;
  cairo_surface_t* raw = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSkinWidth, kSkinHeight);
  cairo_surface_t* cut = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSkinWidth, kSkinHeight);
  for (int y = 0; y < kSkinHeight; ++y)
    for (int x = 0; x < kSkinWidth; ++x) {
      uint32_t px = skin[static_cast<size_t>(y) * kSkinWidth + x];
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(raw) +
                                  y * cairo_image_surface_get_stride(raw))[x] = px;
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(cut) +
                                  y * cairo_image_surface_get_stride(cut))[x] =
          px == key ? 0u : (0xff000000u | px);
    }
  cairo_surface_mark_dirty(raw);
  cairo_surface_mark_dirty(cut);
  cairo_surface_write_to_png(raw, (dir / "skin.png").c_str());

  const int scale = 2;
  const int w = kSkinWidth * scale;
  const int h = kSkinHeight * scale;
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h * 3);
  cairo_t* cr = cairo_create(sheet);
  const std::array<Rgb, 3> backdrops = {Hex(0x202124), Hex(0xF2F2F2), Hex(0x5C8A3A)};
  for (int i = 0; i < 3; ++i) {
    SetSource(cr, backdrops[i]);
    cairo_rectangle(cr, 0, h * i, w, h);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_translate(cr, 0, h * i);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, cut, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(sheet, (dir / "skin-desktop.png").c_str());

  // A rough mock-up of the window with its controls in place, to judge the
  // layout by; the real widgets come from the desktop's theme.
  cairo_surface_t* mock = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cr = cairo_create(mock);
  SetSource(cr, Hex(0x3B4252));
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, cut, 0, 0);
  cairo_paint(cr);
  const TextStyle widget_text{"NanumBarunGothic 11px", Hex(0x1E2230)};
  RoundedRect(cr, 63.5, 49.5, 280, 18, 3);  // address
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  SetSource(cr, Hex(0x9AA3B5));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  DrawText(cr, widget_text, "file:///usr/share/tolvane/sample.html", 68, 62);
  DrawText(cr, widget_text, "JPG 품질 : 85%", 21, 92);
  RoundedRect(cr, 125, 86, 205, 4, 2);  // slider trough and knob
  SetSource(cr, Hex(0xC9CED8));
  cairo_fill(cr);
  RoundedRect(cr, 125, 86, 174, 4, 2);
  SetSource(cr, Hex(0x2F6DBF));
  cairo_fill(cr);
  cairo_arc(cr, 299, 88, 6, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  SetSource(cr, Hex(0x9AA3B5));
  cairo_stroke(cr);
  for (auto [x, label] : {std::pair{38.0, "종료"}, std::pair{119.0, "저장"}}) {
    RoundedRect(cr, x + 0.5, 105.5, 74, 24, 4);
    SetSource(cr, Hex(0xF4F5F8));
    cairo_fill_preserve(cr);
    SetSource(cr, Hex(0x9AA3B5));
    cairo_stroke(cr);
    DrawText(cr, widget_text, label, x + 37 - TextWidth(cr, widget_text, label) / 2, 121.5);
  }
  RoundedRect(cr, 200.5, 109.5, 128, 16, 3);  // progress
  SetSource(cr, Hex(0xE6E9EF));
  cairo_fill_preserve(cr);
  SetSource(cr, Hex(0x9AA3B5));
  cairo_stroke(cr);
  RoundedRect(cr, 202, 111, 60, 13, 2);
  SetSource(cr, Hex(0x2F6DBF));
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(mock, (dir / "window-mockup.png").c_str());
  cairo_surface_destroy(mock);
  cairo_surface_destroy(sheet);
  cairo_surface_destroy(cut);
  cairo_surface_destroy(raw);
}

// The bare landscape, before the panes and the figure cover parts of it.
void WriteScenePreview(const std::filesystem::path& dir) {
  cairo_surface_t* scene = RenderScene();
  const int scale = 3;
  const int w = (kPanelRight - kPanelLeft + 1) * scale;
  const int h = (kPanelBottom - kPanelTop + 1) * scale;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, scene, -kPanelLeft, -kPanelTop);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(out, (dir / "scene.png").c_str());
  cairo_surface_destroy(out);
  cairo_surface_destroy(scene);
}

// ---------------------------------------------------------------------------
// Icons: the robot's head, drawn afresh for each size. Small sizes snap every
// edge to the pixel grid and drop details that would turn to mush.

void DrawIcon(cairo_t* cr, int size) {
  const double s = size;
  const Rgb orange_light = Hex(0xFFC36E);
  const Rgb orange_dark = Hex(0xE07A1E);
  const Rgb screen_top = Hex(0x363C50);
  const Rgb screen_bottom = Hex(0x1E2230);
  const Rgb glow = Hex(0x8FF5CF);
  const bool tiny = size <= 24;
  const double line = size <= 32 ? 1.0 : std::round(s / 32.0);

  auto px = [&](double fraction) { return std::round(fraction * s); };

  // Head box, whole pixels.
  double hx0 = px(0.06), hx1 = s - px(0.06);
  double hy0 = px(tiny ? 0.25 : 0.24), hy1 = s - px(0.04);
  if (size >= 48) {
    hx0 = px(0.12);
    hx1 = s - px(0.12);
  }
  double radius = std::max(2.0, std::round(s * 0.16));

  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

  // Antenna and its ball.
  const double mid = s / 2.0;
  if (tiny) {
    double stem_w = 1.0 + (size > 16 ? 1.0 : 0.0);
    double ball = size > 16 ? 5.0 : 4.0;
    double bx = std::round(mid - ball / 2.0);
    cairo_rectangle(cr, std::round(mid - stem_w / 2.0), ball - 1.0, stem_w, hy0 - ball + 1.0);
    SetSource(cr, kOutline);
    cairo_fill(cr);
    cairo_rectangle(cr, bx, 0, ball, ball);
    SetSource(cr, kOutline);
    cairo_fill(cr);
    cairo_rectangle(cr, bx + 1, 1, ball - 2, ball - 2);
    SetSource(cr, Hex(0xFF6A5C));
    cairo_fill(cr);
  } else {
    double ball_r = s * 0.075;
    double by = line + ball_r + 0.5;
    cairo_move_to(cr, mid, hy0 + line);
    cairo_line_to(cr, mid, by);
    SetSource(cr, kOutline);
    cairo_set_line_width(cr, s * 0.05 + 2.0 * line);
    cairo_stroke_preserve(cr);
    SetSource(cr, Hex(0xC9CED8));
    cairo_set_line_width(cr, s * 0.05);
    cairo_stroke(cr);
    cairo_arc(cr, mid, by, ball_r, 0, 2 * kPi);
    FillAndOutline(cr, Hex(0xFF9E8F), Hex(0xE8463C), by - ball_r, by + ball_r, line);
  }

  // Ear bolts on the larger sizes.
  if (size >= 48) {
    // Each bolt reaches under the head, so only its outer part shows.
    double ew = px(0.08) + 2.0 * line, eh = px(0.24);
    double ey = std::round((hy0 + hy1) / 2.0 - eh / 2.0);
    for (double ex : {hx0 - px(0.08), hx1 + px(0.08) - ew}) {
      RoundedRect(cr, ex + line / 2, ey + line / 2, ew - line, eh - line, std::round(s * 0.03));
      FillAndOutline(cr, Hex(0xC9CED8), Hex(0x8E95A3), ey, ey + eh, line);
    }
  }

  // Head.
  if (tiny) {
    RoundedRect(cr, hx0, hy0, hx1 - hx0, hy1 - hy0, radius);
    SetSource(cr, kOutline);
    cairo_fill(cr);
    RoundedRect(cr, hx0 + 1, hy0 + 1, hx1 - hx0 - 2, hy1 - hy0 - 2, radius - 1);
    SetVerticalGradient(cr, orange_light, orange_dark, hy0, hy1);
    cairo_fill(cr);
  } else {
    RoundedRect(cr, hx0 + line / 2, hy0 + line / 2, hx1 - hx0 - line, hy1 - hy0 - line, radius);
    FillAndOutline(cr, orange_light, orange_dark, hy0, hy1, line);
    if (size >= 48) {
      cairo_move_to(cr, hx0 + s * 0.07, hy0 + s * 0.2);
      cairo_curve_to(cr, hx0 + s * 0.07, hy0 + s * 0.1, hx0 + s * 0.1, hy0 + s * 0.06,
                     hx0 + s * 0.2, hy0 + s * 0.06);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
      cairo_set_line_width(cr, s * 0.03);
      cairo_stroke(cr);
    }
  }

  // Screen.
  double inset = tiny ? (size > 16 ? 3.0 : 2.0) : px(0.11);
  double sx0 = hx0 + inset, sx1 = hx1 - inset;
  double sy0 = hy0 + inset, sy1 = hy1 - inset;
  double sr = tiny ? 1.0 : std::round(s * 0.09);
  if (tiny) {
    cairo_rectangle(cr, sx0, sy0, sx1 - sx0, sy1 - sy0);
    SetSource(cr, screen_bottom);
    cairo_fill(cr);
  } else {
    RoundedRect(cr, sx0, sy0, sx1 - sx0, sy1 - sy0, sr);
    FillAndOutline(cr, screen_top, screen_bottom, sy0, sy1, line);
  }

  // Eyes and smile.
  double sw = sx1 - sx0;
  double sh = sy1 - sy0;
  if (tiny) {
    double ew = size > 16 ? 3.0 : 2.0;
    double eh = size > 16 ? 4.0 : 3.0;
    double gap = size > 16 ? 3.0 : 2.0;
    double ey = sy0 + (size > 16 ? 2.0 : 1.0);
    double left = std::round(mid - gap / 2.0 - ew);
    for (double ex : {left, left + ew + gap}) {
      cairo_rectangle(cr, ex, ey, ew, eh);
      SetSource(cr, glow);
      cairo_fill(cr);
    }
    if (size > 16) {
      // A smile: a short line with its ends one pixel up.
      double my = ey + eh + 2.0;
      double right = left + 2 * ew + gap;
      cairo_rectangle(cr, left + 2, my, right - left - 4, 1);
      cairo_rectangle(cr, left + 1, my - 1, 1, 1);
      cairo_rectangle(cr, right - 2, my - 1, 1, 1);
      SetSource(cr, glow);
      cairo_fill(cr);
    }
  } else {
    double eye_rx = sw * 0.1, eye_ry = sh * 0.2;
    double ey = sy0 + sh * 0.4;
    for (double ex : {mid - sw * 0.22, mid + sw * 0.22}) {
      Ellipse(cr, ex, ey, eye_rx, eye_ry);
      SetSource(cr, glow);
      cairo_fill(cr);
      if (size >= 48) {
        cairo_arc(cr, ex + eye_rx * 0.3, ey - eye_ry * 0.4, eye_rx * 0.35, 0, 2 * kPi);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
      }
    }
    double smile_r = sw * 0.14;
    cairo_arc(cr, mid, sy0 + sh * 0.56, smile_r, 0.2 * kPi, 0.8 * kPi);
    SetSource(cr, glow);
    cairo_set_line_width(cr, std::max(1.5, s * 0.035));
    cairo_stroke(cr);
    if (size >= 48) {
      for (double cx : {mid - sw * 0.36, mid + sw * 0.36}) {
        Ellipse(cr, cx, sy0 + sh * 0.7, sw * 0.08, sh * 0.07);
        cairo_set_source_rgba(cr, 1.0, 0.5, 0.62, 0.75);
        cairo_fill(cr);
      }
    }
  }
}

bool WriteIcons(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (int size : {16, 24, 32, 48, 64, 72, 96, 128}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    DrawIcon(cr, size);
    cairo_destroy(cr);
    std::filesystem::path path = dir / ("tolvane-" + std::to_string(size) + ".png");
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), cairo_status_to_string(status));
      return false;
    }
  }
  // The scalable icon: the largest drawing, as vector paths.
  const std::filesystem::path svg = dir / "tolvane.svg";
  cairo_surface_t* surface = cairo_svg_surface_create(svg.c_str(), 128, 128);
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface);
  DrawIcon(cr, 128);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s: %s\n", svg.c_str(), cairo_status_to_string(status));
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--preview") == 0)) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR [--preview PREVIEW_DIR]\n", argv[0]);
    return 2;
  }
  std::filesystem::path out_dir = argv[1];
  std::filesystem::create_directories(out_dir);

  Pixels skin = DrawSkin();
  if (!WriteFile(out_dir / "skin.bmp", EncodeBmp(skin, kSkinWidth, kSkinHeight))) return 1;
  if (!WriteIcons(out_dir / "icons")) return 1;

  if (argc == 4) {
    std::filesystem::path preview_dir = argv[3];
    std::filesystem::create_directories(preview_dir);
    WritePreview(skin, preview_dir);
    WriteScenePreview(preview_dir);
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::artwork

int main(int argc, char** argv) { return tolvane::artwork::Run(argc, argv); }
