// The open panels of the real executable, as a person meets them: a stand-in `zenity`
// first on PATH records what it was asked and answers Cancel. At each window size a user
// meets, the image tool's and the attachments tool's panels are titled with what they
// are for and start in the pictures or the documents folder, the one the desktop's
// user-dirs.dirs names, else the folder of the plain name, else the home folder; never
// at zenity's list of recent files. Pictures per size: each tool after its panel closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::eventually;

// A stand-in panel program in `bin` that appends its arguments to `log`, one a line, then
// a line "--", and exits 1 as zenity does on Cancel.
void write_cancelling_panel(const fs::path& bin, const fs::path& log) {
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" << log.string() << "'\nexit 1\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
}

// The argument lists of every call recorded in `log`, in order.
std::vector<std::vector<std::string>> calls(const fs::path& log) {
  std::vector<std::vector<std::string>> out(1);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "--")
      out.emplace_back();
    else
      out.back().push_back(line);
  }
  out.pop_back();
  return out;
}

class OpenPanelFlow : public smoke::EachSize<> {
 protected:
  // Clicks the drop zone `name` near the bottom of its part inside the window (in a low
  // window the tool may reach above it, under the tool bar) until `done` holds.
  bool click_zone(std::string_view name, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::optional<smoke::A11yNode> zone = app.settled(name, 20s);
      if (!zone) return false;
      click_at((zone->x0 + zone->x1) / 2, std::min(zone->y1, height) - 16);
      if (eventually(5s, done)) return true;
    }
    return false;
  }
};

TEST_P(OpenPanelFlow, ImageAndAttachmentPanelsAreTitledAndStartInTheUsersFolders) {
  const fs::path log = home / "zenity-args.txt";
  write_cancelling_panel(home / "bin", log);
  const char* path = std::getenv("PATH");
  const smoke::Launch launch{.env = {"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
  const fs::path user_dirs = home / "config" / "user-dirs.dirs";
  // One desktop per size: the folders xdg-user-dirs makes in English, the folders a
  // German desktop names in user-dirs.dirs, and a bare home.
  const struct {
    std::vector<const char*> folders;   // made in the home folder
    std::optional<std::string> named;   // user-dirs.dirs
    fs::path pictures;
    fs::path documents;
  } desktops[] = {
      {{"Documents", "Pictures"}, std::nullopt, home / "Pictures", home / "Documents"},
      {{"Dokumente", "Bilder"},
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
       home / "Bilder",
       home / "Dokumente"},
      {{}, std::nullopt, home, home},
  };
  static_assert(std::size(desktops) == std::size(smoke::kWindowSizes));

  const smoke::WindowSize& size = GetParam();
  const std::size_t i = static_cast<std::size_t>(
      std::find_if(std::begin(smoke::kWindowSizes), std::end(smoke::kWindowSizes),
                   [&](const smoke::WindowSize& s) { return std::string_view(s.name) == size.name; }) -
      std::begin(smoke::kWindowSizes));
  ASSERT_LT(i, std::size(desktops));
  const std::string tag = std::string("open-panel-") + size.name;
  for (const char* name : desktops[i].folders) fs::create_directories(home / name);
  if (desktops[i].named) {
    fs::create_directories(user_dirs.parent_path());
    std::ofstream(user_dirs) << *desktops[i].named;
  }
  fs::remove(log);

  ASSERT_TRUE(open_at(size, "Project plan", "Topic: Goals", launch)) << "the map did not open";
  ASSERT_TRUE(click_until("Topic: Goals", [&] { return app.shows("Image"); })) << "no context bar";
  ASSERT_TRUE(click_until("Image", [&] { return app.shows("Drop image or browse"); })) << "no image tool";
  ASSERT_TRUE(click_zone("Drop image or browse", [&] { return calls(log).size() == 1; }))
      << "the image panel was not asked for";
  picture(tag + "-image.png");

  ASSERT_TRUE(app.keys({"Escape"}));  // back to the bar's buttons
  ASSERT_TRUE(click_until("Attachments", [&] { return app.shows("Attach file"); })) << "no attachments tool";
  ASSERT_TRUE(click_zone("Attach file", [&] { return calls(log).size() == 2; }))
      << "the attachment panel was not asked for";
  picture(tag + "-attachments.png");
  EXPECT_TRUE(app.close());

  const std::vector<std::vector<std::string>> asked = calls(log);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"--file-selection", "--title=Add image",
                                                "--filename=" + desktops[i].pictures.string() + "/",
                                                "--file-filter=Images | *.png *.PNG *.jpg *.JPG *.jpeg *.JPEG "
                                                "*.gif *.GIF *.webp *.WEBP *.bmp *.BMP"}));
  EXPECT_EQ(asked[1], (std::vector<std::string>{"--file-selection", "--title=Attach file",
                                                "--filename=" + desktops[i].documents.string() + "/"}));
}

INSTANTIATE_TEST_SUITE_P(, OpenPanelFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
