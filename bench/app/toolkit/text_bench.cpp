// Text layout and painting for a large map: 10,000 topics of 20 characters laid out and
// painted into one draw list per frame, at zoom 1 and 3.7, with warm and cold caches.
//   Warm: every galley is in the cache (a frame that only repaints).
//   GalleyCold: galleys are new but shaped words and glyph bitmaps are known (the first
//     frame after a zoom step back to a size seen before, or after an edit of many texts).
//   Cold: nothing cached at all (galleys, shaped words, glyph bitmaps).
//   PaintHot: one galley painted 10,000 times (painting alone, all in cache).
// Goal: under 2 ms per frame warm, under 30 ms cold.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "bench/support/imgui_canvas.hpp"

namespace {

using namespace vornalith::toolkit;

constexpr int kTopics = 10'000;
constexpr std::size_t kChars = 20;

// Topic texts: words of a few hundred made-up syllable words, as a real map repeats its
// vocabulary, cut to 20 characters.
std::vector<std::string> topic_texts() {
  static const char* kSyllables[] = {"ka", "lo", "mer", "ion", "ta", "ve", "ri", "son", "pla", "nu",
                                     "dex", "ar", "po", "lin", "gra", "mo", "sta", "te", "qui", "ber"};
  std::mt19937 rng(42);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    const int syllables = 1 + static_cast<int>(rng() % 3);
    for (int s = 0; s < syllables; ++s) word += kSyllables[rng() % std::size(kSyllables)];
    if (i % 7 == 0) word[0] = static_cast<char>(word[0] - 32);
    vocabulary.push_back(word);
  }
  std::vector<std::string> texts;
  for (int t = 0; t < kTopics; ++t) {
    std::string text;
    while (text.size() < kChars) {
      if (!text.empty()) text += ' ';
      text += vocabulary[rng() % vocabulary.size()];
    }
    text.resize(kChars);
    if (text.back() == ' ') text.back() = 's';
    texts.push_back(text);
  }
  return texts;
}

struct Fixture : vornalith::bench::ImGuiCanvas {
  Fixture() { system.load_system_fonts_now(); }

  // Starts a frame of the text system and an empty draw list clipped to (0, 0)-`clip`;
  // returns the topics' text format at `size`.
  text::TextFormat start_frame(ImVec2 clip, float size) {
    system.begin_frame();
    draw_list->_ResetForNewFrame();
    draw_list->Flags |= ImDrawListFlags_AllowVtxOffset;
    draw_list->PushClipRect({0, 0}, clip);
    draw_list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    text::TextFormat format;
    format.family = std::string(fonts::kContent);
    format.size = size;
    return format;
  }

  // One frame: every topic's text laid out (through the cache) and painted.
  void frame(float zoom, bool paint = true) {
    const text::TextFormat format = start_frame({1e6f, 1e6f}, 15 * zoom);
    for (int i = 0; i < kTopics; ++i) {
      auto galley = system.layout(texts[static_cast<std::size_t>(i)], format, 260 * zoom);
      if (!paint) {
        benchmark::DoNotOptimize(galley->size());
        continue;
      }
      const ImVec2 pos{static_cast<float>(i % 100) * 180 * zoom, static_cast<float>(i / 100) * 30 * zoom};
      system.paint(*draw_list, pos, *galley, IM_COL32(29, 27, 46, 255));
    }
    system.flush_uploads();
  }

  // What the editor does per frame: every topic measured at zoom 1 for the map layout,
  // then the topics inside a 1280 x 820 window laid out and painted at the view's zoom.
  void editor_frame(float zoom) {
    text::TextFormat format = start_frame({1280, 820}, 15);
    for (int i = 0; i < kTopics; ++i) {
      benchmark::DoNotOptimize(system.layout(texts[static_cast<std::size_t>(i)], format, 260)->size());
    }
    format.size = 15 * zoom;
    for (int i = 0; i < kTopics; ++i) {
      const ImVec2 pos{static_cast<float>(i % 100) * 180 * zoom, static_cast<float>(i / 100) * 30 * zoom};
      if (pos.x > 1280 || pos.y > 820) continue;
      auto galley = system.layout(texts[static_cast<std::size_t>(i)], format, 260 * zoom);
      system.paint(*draw_list, pos, *galley, IM_COL32(29, 27, 46, 255));
    }
    system.flush_uploads();
  }

  std::vector<std::string> texts = topic_texts();
  text::TextSystem system{fonts::app_definitions()};
};

Fixture& fixture() {
  static Fixture f;
  f.use();
  return f;
}

void BM_TextWarm(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 10.f;
  Fixture& f = fixture();
  f.system.clear_caches();
  f.frame(zoom);
  for (auto _ : state) {
    f.frame(zoom);
    benchmark::DoNotOptimize(f.draw_list->VtxBuffer.Data);
  }
  state.counters["vertices"] = static_cast<double>(f.draw_list->VtxBuffer.Size);
}

void BM_TextLayoutWarm(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 10.f;
  Fixture& f = fixture();
  f.system.clear_caches();
  f.frame(zoom);
  for (auto _ : state) f.frame(zoom, false);
}

void BM_TextGalleyCold(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 10.f;
  Fixture& f = fixture();
  f.system.clear_caches();
  f.frame(zoom);
  for (auto _ : state) {
    state.PauseTiming();
    // Three frames without these texts push every galley out of the cache.
    for (int i = 0; i < 3; ++i) f.system.begin_frame();
    state.ResumeTiming();
    f.frame(zoom);
  }
}

// One `frame` an iteration, every cache emptied before it (untimed).
template <class Frame>
void cold_frames(benchmark::State& state, Fixture& f, Frame frame) {
  for (auto _ : state) {
    state.PauseTiming();
    f.system.clear_caches();
    state.ResumeTiming();
    frame();
  }
}

void BM_TextCold(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 10.f;
  Fixture& f = fixture();
  cold_frames(state, f, [&] { f.frame(zoom); });
  state.counters["glyph_bitmaps"] = static_cast<double>(f.system.stats().glyphs);
  state.counters["shaped_words"] = static_cast<double>(f.system.stats().shaped_words);
}

void BM_EditorFrameWarm(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 10.f;
  Fixture& f = fixture();
  f.system.clear_caches();
  f.editor_frame(zoom);
  for (auto _ : state) f.editor_frame(zoom);
}

void BM_EditorFrameCold(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 10.f;
  Fixture& f = fixture();
  cold_frames(state, f, [&] { f.editor_frame(zoom); });
}

// One galley painted 10,000 times: painting alone with everything in the caches, the
// floor under TextWarm (which also looks 10,000 galleys up and reads each one's glyphs).
void BM_TextPaintHot(benchmark::State& state) {
  Fixture& f = fixture();
  text::TextFormat format;
  format.family = std::string(fonts::kContent);
  format.size = 15;
  const auto galley = f.system.layout(f.texts[0], format, 260);
  for (auto _ : state) {
    f.draw_list->_ResetForNewFrame();
    f.draw_list->Flags |= ImDrawListFlags_AllowVtxOffset;
    f.draw_list->PushClipRect({0, 0}, {1e6f, 1e6f});
    f.draw_list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    for (int i = 0; i < kTopics; ++i) {
      const ImVec2 pos{static_cast<float>(i % 100) * 180, static_cast<float>(i / 100) * 30};
      f.system.paint(*f.draw_list, pos, *galley, IM_COL32(29, 27, 46, 255));
    }
    benchmark::DoNotOptimize(f.draw_list->VtxBuffer.Data);
  }
}

BENCHMARK(BM_EditorFrameWarm)->Arg(10)->Arg(37)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFrameCold)->Arg(10)->Arg(37)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWarm)->Arg(10)->Arg(37)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLayoutWarm)->Arg(10)->Arg(37)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextGalleyCold)->Arg(10)->Arg(37)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextCold)->Arg(10)->Arg(37)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPaintHot)->Unit(benchmark::kMillisecond);

}  // namespace
