// Handles are counted references: threads take and release them, and share the pages into materials
// of their own, while other threads read the material. Run under ThreadSanitizer by `make tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "material/MeshvaneMaterialData.h"

using namespace Meshvane;

TEST(MaterialHandleThreads, HandlesTakenAndReleasedOnEightThreadsWhileOthersRead) {
  MeshvaneMaterialData data;
  MeshvaneMaterial* material = data.AddMaterial("Shared", 0);
  const char* names[] = {"Color", "Normal", "Rough", "Opacity"};
  for (const char* name : names) {
    TexturePage* page = material->AddColorTexturePage(name);
    page->Allocate(8, 8);
    page->Fill(MeshvaneColorRGBA<float>(1, 0, 0, 1));
  }
  material->SetDefaultColor("Glow", MeshvaneColorRGBA<float>(0, 1, 0, 1));
  const MeshvaneMaterial& view = *material;

  constexpr int kHandleThreads = 8;
  constexpr int kReaderThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kHandleThreads; ++t) {
    threads.emplace_back([&, t] {
      MeshvaneMaterial own;  // each thread's own material shares the pages by handle
      for (int round = 0; round < kRounds; ++round) {
        // The first four rounds take each page once by index, to share it into `own`.
        TexturePageHandle handle = round >= 4 && round % 2 ? material->GetTexturePageHandle(names[(t + round) % 4])
                                                           : material->GetTexturePageHandleAtIndex(uint32_t(round % 4));
        if (!handle || handle->Page->GetPixel(7, 7).r != 1.0f) ++failures;
        if (round < 4 && !own.AddTexturePageWithHandle(handle)) ++failures;
        material->ReleaseTexturePageHandle(handle);
      }
      if (own.GetTexturePageCount() != 4) ++failures;
    });
  }
  for (int t = 0; t < kReaderThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const TexturePage* page = view.GetTexturePage(names[round % 4]);
        MeshvaneColorRGBA<float> color;
        if (!page || view.GetTexturePageCount() != 4 || !view.FindTexturePageByType(TexturePageType::Color) ||
            page->SampleBilinear(MeshvaneVector2<float>(0.3f, 0.6f), true).r != 1.0f ||
            data.ResolveDefaultColor(&view, "Glow", TexturePageType::Emissive).g != 1.0f ||
            !data.GetMaterial("Shared") || !view.GetDefaultColor("Glow", color))
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (const char* name : names) {
    TexturePageHandle handle = material->GetTexturePageHandle(name);
    EXPECT_EQ(handle->Page.use_count(), 2);  // the material and this handle: every other reference is gone
    material->ReleaseTexturePageHandle(handle);
  }
}
