// The named scenes. The first twelve are the accuracy table (one to six
// items, angles from -15 to 15 degrees, touching items, items at the glass
// edge, very different sizes, dust); the rest are special cases.
#include "GlassScene.h"

namespace kvrsim::scenes {
namespace {

using K = ItemKind;
using E = Exposure;

// Builds one item from positional values, which must stay in SceneItem's field order: the
// neighbouring doubles would swap without a compile error. cx and cy are the item's centre, so the
// 150 by 100 photo of "full-glass" sits at 75, 50 to cover the glass exactly.
SceneItem Item(K kind, double cx, double cy, double w, double h, double angle,
               E exposure = E::Normal, uint32_t seed = 1, bool edge = true) {
  return SceneItem{kind, cx, cy, w, h, angle, exposure, seed, edge};
}

// Position matters: the twelve accuracy scenes must stay ahead of "empty-glass", so a new special
// case belongs at the end. Moving or turning an item in "touching" breaks its overlap. The first
// photo's right side is at 50 + 45 = 95, and the second's leftmost corner at 139.3 - (40 cos 10 +
// 30 sin 10), about 94.7.
std::vector<Scene> MakeTable() {
  return {
      {"dark-photo", 160, 120, {Item(K::Landscape, 80, 60, 100, 70, 5, E::Dark, 3)}, {}},
      {"light-photo", 160, 130, {Item(K::Portrait, 80, 65, 110, 85, -8, E::Light, 4)}, {}},
      {"three-photos", 210, 297,
       {Item(K::Landscape, 60, 50, 102, 76, -3, E::Normal, 5),
        Item(K::Portrait, 160, 80, 76, 102, 7, E::Normal, 6),
        Item(K::Texture, 100, 200, 127, 89, 12, E::Normal, 7)},
       {}},
      {"receipt", 120, 220, {Item(K::Receipt, 60, 110, 80, 190, 2, E::Normal, 8)}, {}},
      {"two-cards", 200, 140,
       {Item(K::Card, 55, 40, 85, 55, -10, E::Normal, 9),
        Item(K::Card, 150, 100, 85, 55, 4, E::Normal, 10)},
       {}},
      {"skewed-page", 210, 297, {Item(K::TextPage, 105, 148, 148, 210, 3, E::Normal, 11)}, {}},
      {"six-items", 210, 297,
       {Item(K::Card, 50, 35, 85, 55, 6, E::Normal, 12),
        Item(K::Card, 150, 40, 85, 55, -4, E::Normal, 13),
        Item(K::Landscape, 45, 110, 60, 45, -12, E::Normal, 14),
        Item(K::Portrait, 140, 115, 45, 60, 9, E::Dark, 15),
        Item(K::Receipt, 55, 215, 70, 130, 1, E::Normal, 16),
        Item(K::Texture, 155, 215, 90, 70, -6, E::Light, 17)},
       {}},
      // The second photo's corner and the card's corner reach 0.3 mm into the first photo.
      {"touching", 200, 150,
       {Item(K::Landscape, 50, 50, 90, 65, 0, E::Normal, 18),
        Item(K::Texture, 139.3, 37.4, 80, 60, 10, E::Normal, 19),
        Item(K::Card, 45, 113.3, 85, 55, -5, E::Normal, 20)},
       {}},
      {"at-edges", 210, 200,
       {Item(K::Landscape, 50, 35, 100, 70, 0, E::Normal, 21),
        Item(K::Card, 42.5, 120, 85, 55, 0, E::Normal, 22),
        Item(K::Receipt, 175, 110, 70, 150, 0, E::Normal, 23)},
       {}},
      {"sizes", 210, 250,
       {Item(K::Landscape, 100, 75, 180, 120, 2, E::Normal, 24),
        Item(K::Portrait, 40, 190, 30, 25, -7, E::Normal, 25),
        Item(K::Card, 140, 200, 85, 55, 11, E::Normal, 26)},
       {}},
      {"extreme-angles", 210, 250,
       {Item(K::Landscape, 65, 70, 100, 70, -15, E::Normal, 27),
        Item(K::Texture, 140, 180, 90, 65, 15, E::Dark, 28)},
       {}},
      {"mixed-dust", 210, 250,
       {Item(K::Portrait, 50, 60, 70, 95, 4, E::Dark, 29),
        Item(K::Receipt, 150, 100, 75, 160, -6, E::Normal, 30),
        Item(K::Card, 55, 200, 85, 55, 8, E::Normal, 31)},
       {40, true, 9}},
      // Special cases.
      {"empty-glass", 150, 150, {}, {30, true, 5}},
      {"full-glass", 150, 100, {Item(K::Landscape, 75, 50, 150, 100, 0, E::Normal, 32)}, {}},
      {"text-page-no-edge", 210, 297,
       {Item(K::TextPage, 105, 148, 180, 260, 3, E::Normal, 33, false)},
       {}},
  };
}

}  // namespace

const std::vector<Scene>& SceneTable() {
  // Built on the first call and then kept, with initialisation that C++ makes thread-safe. The
  // vector is const, so addresses of its elements stay valid until static destruction at exit.
  static const std::vector<Scene> table = MakeTable();
  return table;
}

// Linear search by exact, case-sensitive name; with duplicate names the first entry wins. The
// result points into the shared table, so the caller must not delete it, and an unknown name gives
// null.
const Scene* FindScene(const std::string& name) {
  // Iterating by reference is required, since the address of a loop copy would dangle after the
  // return.
  for (const Scene& scene : SceneTable()) {
    if (scene.name == name) return &scene;
  }
  return nullptr;
}

}  // namespace kvrsim::scenes
