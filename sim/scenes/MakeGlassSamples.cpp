// Writes sample documents with items on the glass for the virtual scanner:
//   kvrscan_make_glass_samples FOLDER NAME...
// each NAME a scene of the scene table, written as FOLDER/NAME.pnm at 300 dpi
// (the resolution the virtual scanner takes a PNM document at).
#include <cstdio>
#include <string>

#include "GlassScene.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER NAME...\n", argv[0]);
    return 2;
  }
  constexpr double kDocumentDpi = 300;
  for (int k = 2; k < argc; ++k) {
    const kvrsim::scenes::Scene* scene = kvrsim::scenes::FindScene(argv[k]);
    if (scene == nullptr) {
      std::fprintf(stderr, "%s: no scene named %s\n", argv[0], argv[k]);
      return 2;
    }
    const std::string path = std::string(argv[1]) + "/" + argv[k] + ".pnm";
    if (!kvrsim::scenes::WritePnm(kvrsim::scenes::RenderScene(*scene, kDocumentDpi), kDocumentDpi,
                                  path)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
