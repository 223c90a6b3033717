// Scenes of items lying on the virtual scanner's glass: photos drawn from
// gradients, textures and shapes, receipts and business cards whose only
// trace on the white lid is a faint paper edge, pages of text, and dust.
// A scene renders to an RGB image of linear reflectance (the virtual
// scanner's PNM document format) together with where each item truly lies,
// and each item also renders on its own, unrotated, for comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrsim::scenes {

enum class ItemKind {
  Landscape,   // sky, sun, hills and a textured field
  Portrait,    // a face drawn from ellipses on a gradient
  Texture,     // wood grain
  Receipt,     // near-white paper, a faint edge, narrow text rows
  Card,        // a business card: near-white, faint edge, logo and text
  TextPage,    // a page of text lines
};

enum class Exposure { Normal, Dark, Light };

// One item; positions in millimetres from the glass's top-left corner, x to
// the right, y down. The item's own x axis points along (cos a, sin a), so a
// positive angle turns it clockwise as seen on the image.
struct SceneItem {
  ItemKind kind = ItemKind::Landscape;
  double centreXMm = 0;
  double centreYMm = 0;
  double widthMm = 0;   // along the item's own x axis
  double heightMm = 0;  // along its y axis
  double angleDegrees = 0;
  Exposure exposure = Exposure::Normal;
  uint32_t seed = 1;
  bool paperEdge = true;  // the faint edge line of receipts, cards and pages
};

// Dust on the glass: small dark specks and a hair.
struct SceneDust {
  int specks = 0;
  bool hair = false;
  uint32_t seed = 7;
};

struct Scene {
  std::string name;
  double widthMm = 0;   // the area of the glass the scene covers, from the
  double heightMm = 0;  // corner; beyond it lies the white lid
  std::vector<SceneItem> items;
  SceneDust dust;
};

// An RGB image of 8-bit samples, rows top to bottom.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;  // width × height × 3
};

// The named scenes: the accuracy table, the shipped samples and the special
// cases (empty glass, glass full edge to edge).
const std::vector<Scene>& SceneTable();
const Scene* FindScene(const std::string& name);

// The scene at `dpi`, samples linear reflectance × 255.
RgbImage RenderScene(const Scene& scene, double dpi);

// One item alone at `dpi`, straight, its size rounded to whole pixels.
RgbImage RenderItem(const SceneItem& item, double dpi);

// Writes `image` as a binary PNM (P6, maxval 255) with a resolution comment.
bool WritePnm(const RgbImage& image, double dpi, const std::string& path);

}  // namespace kvrsim::scenes
