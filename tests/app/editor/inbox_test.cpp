// Files dropped onto the canvas and records drained from the inbox, through headless
// frames: which topic receives a drop and what becomes its image or its attachments, the
// toasts with their sizes, one undo step per success and none per failure, images
// replaced keeping their display size, and a target gone before the drain.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/platform/import.hpp"
#include "tests/app/editor/frames.hpp"
#include "tests/app/platform/images.hpp"

namespace vornalith::editor {
namespace {

using image_codec::ColorType;
using testing::EditorFrames;
using testing::topic;
using toolkit::input::DroppedFile;
using vornalith::testing::Bytes;

class Inbox : public EditorFrames {
 protected:
  Inbox() { h.settle(); }

  ImVec2 centre(std::string_view text) {
    const LayoutBox* box = editor.canvas().layout().box(topic(map, text));
    EXPECT_NE(box, nullptr);
    return box ? editor.view.transform().to_screen(*box).center() : ImVec2{};
  }

  // Drops `files` with the pointer at `at` and runs the frames that apply them.
  void drop(std::vector<DroppedFile> files, std::optional<ImVec2> at) {
    if (at)
      h.move(*at);
    else
      h.leave();
    h.settle();
    h.drop(std::move(files));
    h.settle();
    // The files are read and processed on the inbox's worker; then the frames apply them.
    ASSERT_TRUE(editor.inbox.wait_idle(std::chrono::seconds(60)));
    h.settle();
  }
  void drop_on(std::string_view text, std::vector<DroppedFile> files) { drop(std::move(files), centre(text)); }

  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : editor.toasts()) out.push_back(t.text);
    return out;
  }
  const Node& node(std::string_view text) const { return *map.node(topic(map, text)); }
  const Asset& asset(AssetId id) const { return *map.assets.at(id); }
};

DroppedFile file(std::string name, Bytes bytes) { return {std::move(name), std::move(bytes)}; }

TEST_F(Inbox, AnOpaquePictureBecomesAShrunkJpegWithThePngAsOriginal) {
  const Bytes picture = vornalith::testing::png(1600, 1200, ColorType::Rgb);
  drop_on("Beta", {file("photo.png", picture)});

  const Node& beta = node("Beta");
  ASSERT_TRUE(beta.image);
  EXPECT_EQ(beta.image->width, 800u);
  EXPECT_EQ(beta.image->height, 600u);
  EXPECT_EQ(beta.image->size, ImageSize::Medium);
  const Asset& shown = asset(beta.image->asset);
  EXPECT_EQ(shown.name, "image");
  EXPECT_EQ(shown.mime, "image/jpeg");
  ASSERT_TRUE(beta.image->original);
  const Asset& original = asset(*beta.image->original);
  EXPECT_EQ(original.name, "photo.png");
  EXPECT_EQ(original.mime, "image/png");
  EXPECT_EQ(original.data, picture);
  EXPECT_EQ(map.assets.size(), 2u);

  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Image added (800\xC3\x97" "600, " +
                                                    std::to_string(shown.data.size() / 1024) + " KB JPEG)"});
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
}

TEST_F(Inbox, ATransparentPictureStaysPngWithoutOriginal) {
  drop_on("Beta", {file("clear.png", vornalith::testing::png(500, 400, ColorType::Rgba))});
  const Node& beta = node("Beta");
  ASSERT_TRUE(beta.image);
  EXPECT_EQ(beta.image->width, 500u);
  EXPECT_EQ(beta.image->height, 400u);
  EXPECT_EQ(asset(beta.image->asset).mime, "image/png");
  EXPECT_FALSE(beta.image->original);
  ASSERT_EQ(editor.toasts().size(), 1u);
  EXPECT_TRUE(editor.toasts()[0].text.ends_with(" KB PNG)")) << editor.toasts()[0].text;
}

// The first file becomes the image when it is one; the rest are attached in order, images
// included, each its own undo step and toast.
TEST_F(Inbox, ThreeFilesInOneDrop) {
  const Bytes second = vornalith::testing::png(30, 20, ColorType::Rgb);
  drop_on("One", {file("/tmp/a/first.JPG", vornalith::testing::jpeg(40, 30)), file("/tmp/a/second.png", second),
                  file("/tmp/a/notes", Bytes(1023, 'n'))});

  const Node& one = node("One");
  ASSERT_TRUE(one.image);
  EXPECT_EQ(one.image->width, 40u);
  ASSERT_EQ(one.attachments.size(), 2u);
  EXPECT_EQ(one.attachments[0].name, "second.png");
  EXPECT_EQ(one.attachments[0].mime, "image/png");
  EXPECT_EQ(one.attachments[0].bytes, second.size());
  EXPECT_EQ(asset(one.attachments[0].asset).data, second);
  EXPECT_EQ(one.attachments[1].name, "notes");
  EXPECT_EQ(one.attachments[1].mime, "application/octet-stream");
  EXPECT_EQ(one.attachments[1].bytes, 1023u);
  EXPECT_EQ(undo_steps(), 3u);
  const std::vector<std::string> toasts = toast_texts();
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[1], "Attached second.png (" + std::to_string(second.size()) + " B)");
  EXPECT_EQ(toasts[2], "Attached notes (1023 B)");
}

TEST_F(Inbox, AnImageOntoATopicWithAnImageIsAttached) {
  drop_on("Beta", {file("first.png", vornalith::testing::png(10, 10, ColorType::Rgb))});
  const Node before = node("Beta");
  drop_on("Beta", {file("second.png", vornalith::testing::png(20, 10, ColorType::Rgb))});
  const Node& beta = node("Beta");
  EXPECT_EQ(beta.image, before.image);
  ASSERT_EQ(beta.attachments.size(), 1u);
  EXPECT_EQ(beta.attachments[0].name, "second.png");
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(Inbox, SizesInTheAttachedToast) {
  // Onto the root from empty canvas with nothing selected: the root receives them.
  editor.selection.primary.reset();
  drop({file("a.bin", Bytes(1023)), file("b.bin", Bytes(1024)), file("c.bin", Bytes(1536)),
        file("d.bin", Bytes(1048575)), file("e.bin", Bytes(1048576))},
       std::nullopt);
  EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Attached a.bin (1023 B)", "Attached b.bin (1 KB)",
                                                     "Attached c.bin (2 KB)", "Attached d.bin (1024 KB)",
                                                     "Attached e.bin (1.0 MB)"}));
  EXPECT_EQ(map.node(map.root)->attachments.size(), 5u);
  EXPECT_EQ(editor.selection.primary, map.root);
}

// Failures are told and change nothing: no asset, no undo step, the frame unchanged.
TEST_F(Inbox, FailuresAreToastsWithoutAnyEdit) {
  const MindMap before = map;
  drop_on("Beta", {file("logo.svg", Bytes{'<', 's', 'v', 'g', '/', '>'})});  // SVG takes the image road
  drop_on("Beta", {file("giant.jpg", vornalith::testing::jpeg_claiming(9000, 9000))});
  drop_on("Alpha", {file("big.zip", Bytes(platform::kMaxAttachmentBytes + 1))});
  EXPECT_EQ(toast_texts(), (std::vector<std::string>{
                               "Unsupported image: the format is not PNG, JPEG, GIF or WebP",
                               "Unsupported image: the image is 9000 × 9000 pixels, more than the 64 megapixels allowed",
                               "big.zip is larger than 25 MB.",
                           }));
  EXPECT_EQ(map, before);
  EXPECT_EQ(undo_steps(), 0u);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->changed);
}

TEST_F(Inbox, ReplacingAnImageKeepsItsDisplaySizeAndDropsTheOldAssets) {
  const NodeId beta = topic(map, "Beta");
  editor.inbox.push({beta, platform::Incoming::Image{platform::Compressed{{1, 2, 3}, "image/png", std::nullopt, 3, 4}}});
  h.settle();
  map.node_mut(beta)->image->size = ImageSize::Large;
  editor.inbox.push({beta, platform::Incoming::Image{platform::Compressed{
                               {4, 5, 6}, "image/jpeg", Asset{"big.jpg", "image/jpeg", {7, 8}}, 800, 600}}});
  h.settle();
  const Node& node = *map.node(beta);
  ASSERT_TRUE(node.image);
  EXPECT_EQ(node.image->size, ImageSize::Large);
  EXPECT_EQ(asset(node.image->asset).data, (Bytes{4, 5, 6}));
  EXPECT_EQ(map.assets.size(), 2u) << "the replaced image's asset is collected";
  EXPECT_EQ(toast_texts().back(), "Image added (800\xC3\x97" "600, 0 KB JPEG)");
}

// A topic removed before the drain (an undo, a remote change) receives nothing, and no
// success is claimed; a failure for it is still told.
TEST_F(Inbox, ATargetGoneBeforeTheDrainLeavesTheMapAlone) {
  const NodeId two = topic(map, "Two");
  map.remove(two);
  const MindMap before = map;
  editor.inbox.push({two, platform::Incoming::File{"a.txt", "text/plain", {1}}});
  editor.inbox.push({two, platform::Incoming::Image{platform::Compressed{{1}, "image/png", std::nullopt, 1, 1}}});
  editor.inbox.push({two, platform::Incoming::Failed{"Could not read a.txt: Permission denied"}});
  h.settle();
  EXPECT_EQ(map, before);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Could not read a.txt: Permission denied"});
}

}  // namespace
}  // namespace vornalith::editor
