// Finds topics in the real executable as a person would: developer mode with folders of
// its own, the Search button clicked by its accessible name, a word typed into the search
// field and Enter pressed twice through xdotool (keys sent to the app's window alone), the
// count read from the test-only dump of accessible names, and Escape closing the bar. A
// picture of the bar on its third hit is kept as a test artefact
// (test-artifacts/find-flow.png in the build tree, or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <chrono>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

using FindFlow = smoke::OneWindowTest;

TEST_F(FindFlow, TypingAWordStepsThroughItsHitsAndEscapeClosesTheBar) {
  // The starter welcome map: "the" is in four of its topics ("another", "the parent",
  // "the canvas", "together").
  ASSERT_TRUE(start_on_map("Welcome to Vornalith \U0001F44B", "Search"));
  ASSERT_TRUE(app.click_until("Search", [&] { return app.shows("Search the map"); }))
      << "the search bar did not open";
  // The field takes the keyboard focus once the bar has slid in.
  ASSERT_TRUE(app.settled("Search the map"));

  ASSERT_TRUE(app.type("the"));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("1 of 4"); })) << "typing found no first hit";
  ASSERT_TRUE(app.keys({"Return", "Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("3 of 4"); })) << "Enter did not step to the third hit";

  app.keep_picture("find-flow.png");

  ASSERT_TRUE(app.keys({"Escape"}));
  ASSERT_TRUE(eventually(10s, [&] { return !app.shows("Search the map") && !app.shows("3 of 4"); }))
      << "Escape left the search bar open";
  ASSERT_TRUE(app.close());
}

}  // namespace
}  // namespace vornalith
