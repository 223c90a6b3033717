// Finding, straightening and cropping the items on the glass, on scans the
// fast virtual scanner makes of the scene "six-items" (sim/scenes):
//   BM_FindItemsOnGlassPreview  the whole glass (307 x 320 mm) at 200 dpi, as
//                               kvrscan's preview sees it (goal: <= 50 ms);
//   BM_FindItemsAt300Dpi        the A4 area at 300 dpi (the precise find);
//   BM_StraightenAndCropAt300Dpi  all six items turned upright and cropped.
// The scans are made once, by the built kvrscan, in a temporary folder.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "GlassScene.h"
#include "document/ItemFinder.h"
#include "document/Straighten.h"

namespace {

kvrdoc::PageImage ReadPnm(const std::string& path) {
  kvrdoc::PageImage page;
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  file >> magic;
  auto field = [&] {
    for (;;) {
      file >> std::ws;
      if (file.peek() != '#') break;
      std::string comment;
      std::getline(file, comment);
    }
    uint32_t value = 0;
    file >> value;
    return value;
  };
  kvrdoc::PageDescription& d = page.description;
  d.width = field();
  d.height = field();
  field();
  file.get();
  d.channels = magic == "P6" ? 3 : 1;
  d.bitsPerSample = 8;
  page.rows.resize(d.ImageBytes());
  file.read(reinterpret_cast<char*>(page.rows.data()), static_cast<std::streamsize>(page.rows.size()));
  return page;
}

struct Scans {
  kvrdoc::PageImage preview;  // whole glass, 200 dpi
  kvrdoc::PageImage area;     // A4, 300 dpi
  bool ok = false;
};

const Scans& SixItems() {
  static const Scans scans = [] {
    Scans s;
#ifdef KVRSCAN_TOOL_PATH
    char folder[] = "/tmp/kvrscan-glass-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return s;
    const std::string dir = folder;
    const kvrsim::scenes::Scene& scene = *kvrsim::scenes::FindScene("six-items");
    kvrsim::scenes::WritePnm(kvrsim::scenes::RenderScene(scene, 300), 300, dir + "/scene.pnm");
    const std::string run = "cd " + dir + " && KVRSCAN_SIMULATOR=scene.pnm TMPDIR=" + dir + " " +
                            KVRSCAN_TOOL_PATH;
    s.ok = std::system((run + " --resolution 200 -x 307 -y 320 -o preview.pnm").c_str()) == 0 &&
           std::system((run + " --resolution 300 -o area.pnm").c_str()) == 0;
    if (s.ok) {
      s.preview = ReadPnm(dir + "/preview.pnm");
      s.preview.description.dpi = 200;
      s.area = ReadPnm(dir + "/area.pnm");
      s.area.description.dpi = 300;
    }
    std::system(("rm -rf " + dir).c_str());
#endif
    return s;
  }();
  return scans;
}

void BM_FindItemsOnGlassPreview(benchmark::State& state) {
  const Scans& scans = SixItems();
  if (!scans.ok) {
    state.SkipWithError("the scans could not be made");
    return;
  }
  size_t found = 0;
  for (auto _ : state) {
    found = kvrdoc::FindItems(scans.preview).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["items"] = static_cast<double>(found);
}

void BM_FindItemsAt300Dpi(benchmark::State& state) {
  const Scans& scans = SixItems();
  if (!scans.ok) {
    state.SkipWithError("the scans could not be made");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kvrdoc::FindItems(scans.area).size());
}

void BM_StraightenAndCropAt300Dpi(benchmark::State& state) {
  const Scans& scans = SixItems();
  if (!scans.ok) {
    state.SkipWithError("the scans could not be made");
    return;
  }
  const std::vector<kvrdoc::FoundItem> items = kvrdoc::FindItems(scans.area);
  for (auto _ : state) {
    for (const kvrdoc::FoundItem& item : items) {
      benchmark::DoNotOptimize(kvrdoc::StraightenItem(scans.area, item).rows.data());
    }
  }
  state.counters["items"] = static_cast<double>(items.size());
}

BENCHMARK(BM_FindItemsOnGlassPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindItemsAt300Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StraightenAndCropAt300Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
