// Frames of a text field that holds a huge text, focused with the caret at the text's end:
//   Idle: a frame that draws the field and changes nothing (the field repaints while a
//     topic is edited or the dialog shows a build's progress).
//   Type: a frame in which one character is typed at the end (another one each time, so
//     that what the field lays out is new in every frame, as it is when typing).
//   Paste: the frame in which the whole text arrives as a paste into an empty field (the
//     paste's own text made before the frame, as the clipboard's reader hands it over).
// Texts: 3 MB of lines of 60-70 characters (a pasted outline), 200 KB on one line
// (a compact JSON value) and 50 MB of native map JSON of that one-line kind, each in a
// 520-point multi-line field as home's import dialog draws it; the 3 MB text also in a
// one-line field 260 points wide, as a topic is edited.
// Goal: every frame well under 16 ms, whatever the text's length.
#include <benchmark/benchmark.h>

#include <string>

#include <imgui.h>

#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "app/toolkit/text_field.hpp"
#include "bench/support/imgui_canvas.hpp"
#include "bench/support/outline_text.hpp"

namespace {

using namespace vornalith::toolkit;

enum TextKind : int { kLines3MB = 0, kOneLine200KB = 1, kJson50MB = 2, kLines3MBOneLineField = 3 };

// Compact JSON: topics in one line with no spaces, as an export written without layout.
std::string one_line_json(std::size_t bytes) {
  std::string out = "{\"nodes\":{";
  out.reserve(bytes + 100);
  for (std::size_t k = 0; out.size() < bytes; ++k)
    out += "\"" + std::to_string(k) + "\":{\"id\":" + std::to_string(k) + ",\"text\":\"Topic" + std::to_string(k) +
           "\",\"children\":[]},";
  out.back() = '}';
  out += '}';
  return out;
}

std::string text_of(int kind) {
  switch (kind) {
    case kOneLine200KB: return one_line_json(200'000);
    case kJson50MB: return one_line_json(50'000'000);
    default: return vornalith::bench::outline_lines(3'000'000);
  }
}

struct Fixture : vornalith::bench::ImGuiCanvas {
  Fixture() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1280, 800};
    io.DeltaTime = 1.f / 60;
    system.load_system_fonts_now();
  }

  text::FieldStyle style(int kind) const {
    text::FieldStyle s;
    s.format = text::font(14, fonts::kContent);
    if (kind == kLines3MBOneLineField) {
      s.width = 260;
    } else {
      s.width = 520;
      s.multiline = true;
      s.min_rows = 12;
      s.padding = {8, 6};
      s.max_height = 12 * 18 + 12;
    }
    s.position = ImVec2{40, 40};
    return s;
  }

  // One frame of the field with `input`.
  text::FieldResult frame(text::FieldInput input, std::string& text, const text::FieldStyle& s) {
    system.begin_frame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1280, 800});
    ImGui::Begin("bench");
    const text::FieldResult r = text::text_field(system, input, kId, text, s);
    ImGui::End();
    ImGui::Render();
    system.flush_uploads();
    return r;
  }

  // The field focused over `text` with the caret at its end.
  void focus(std::string& text, const text::FieldStyle& s) {
    text::request_field_focus(system, kId);
    text::set_field_selection(system, kId, text.size(), text.size());
    (void)frame({}, text, s);
    (void)frame({}, text, s);
  }

  static constexpr ImGuiID kId = 0xF1E1D;
  text::TextSystem system{fonts::app_definitions()};
};

Fixture& fixture() {
  static Fixture f;
  f.use();
  return f;
}

void BM_FieldIdle(benchmark::State& state) {
  Fixture& f = fixture();
  const int kind = static_cast<int>(state.range(0));
  std::string text = text_of(kind);
  const text::FieldStyle s = f.style(kind);
  f.focus(text, s);
  for (auto _ : state) benchmark::DoNotOptimize(f.frame({}, text, s));
}

void BM_FieldType(benchmark::State& state) {
  Fixture& f = fixture();
  const int kind = static_cast<int>(state.range(0));
  std::string text = text_of(kind);
  const text::FieldStyle s = f.style(kind);
  f.focus(text, s);
  char32_t next = U'a';
  for (auto _ : state) {
    text::FieldInput input;
    input.typed = std::u32string(1, next);
    next = next == U'z' ? U'a' : next + 1;
    benchmark::DoNotOptimize(f.frame(std::move(input), text, s));
  }
}

void BM_FieldPaste(benchmark::State& state) {
  Fixture& f = fixture();
  const int kind = static_cast<int>(state.range(0));
  const std::string pasted = text_of(kind);
  const text::FieldStyle s = f.style(kind);
  std::string text;
  f.focus(text, s);
  for (auto _ : state) {
    state.PauseTiming();
    text::FieldInput input;
    input.pastes.push_back({pasted, std::nullopt, false});
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.frame(std::move(input), text, s));
    state.PauseTiming();
    text = std::string();
    text::field_state(f.system, Fixture::kId).undo.clear();
    (void)f.frame({}, text, s);
    state.ResumeTiming();
  }
}

void kinds(benchmark::internal::Benchmark* b) {
  for (int kind : {kLines3MB, kOneLine200KB, kJson50MB, kLines3MBOneLineField}) b->Arg(kind);
}

}  // namespace

BENCHMARK(BM_FieldIdle)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldType)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldPaste)->Apply(kinds)->Unit(benchmark::kMillisecond)->Iterations(5);
