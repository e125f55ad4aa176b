// Sign-in screens as the window repaints them, with the text and glyph caches warm.
//   LoginFrame: the sign-in card (three glow meshes, card, provider buttons, fields).
//     Goal: under 0.5 ms.
//   WelcomeFrame: the first-run welcome with its two tiles. Goal: under 0.5 ms.
//   SplashFrame: the splash with its spinner. Goal: under 0.2 ms.
// The whole frame is measured: the UI context's frame and ImGui's rendering of the draw
// lists (no GL).
#include <benchmark/benchmark.h>

#include "app/collab/collab.hpp"
#include "app/login/login.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/offline_hub.hpp"

namespace {

using namespace vornalith;

void run(benchmark::State& st, toolkit::testing::Harness& h) {
  for (int i = 0; i < 10; ++i) h.frame();
  for (auto _ : st) h.frame();
}

void LoginFrame(benchmark::State& st) {
  collab::Collab hub = vornalith::testing::offline_hub();
  LoginState state;
  state.email = "ann@example.com";
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    state.frame(ctx, hub, false);
  });
  run(st, h);
}
BENCHMARK(LoginFrame)->Unit(benchmark::kMicrosecond);

void WelcomeFrame(benchmark::State& st) {
  LoginState state;
  collab::Account account;
  account.name = "Ann Lee";
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    (void)state.welcome(ctx, account, std::nullopt);
  });
  run(st, h);
}
BENCHMARK(WelcomeFrame)->Unit(benchmark::kMicrosecond);

void SplashFrame(benchmark::State& st) {
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    login::splash(ctx, "Opening your maps…");
  });
  run(st, h);
}
BENCHMARK(SplashFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
