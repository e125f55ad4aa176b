// Processing picked and dropped files: how images are shrunk and re-encoded and when
// their original is kept, files attached or refused by size, the reading limits (size
// refused unread, a pipe that errs instead of hanging, a link not followed), display
// names, the open panel, and the inbox shared between holders and threads.
#include "tests/support/temp_folder.hpp"
#include "app/platform/import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/media/codec.hpp"
#include "app/media/resample.hpp"
#include "tests/app/platform/images.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::platform {
namespace {

namespace fs = std::filesystem;
using image_codec::ColorType;
using vornalith::testing::Bytes;

const NodeId kTarget{42};

// The one record that processing `bytes` as `kind` queues.
Incoming processed(ImportKind kind, std::string name, Bytes bytes) {
  Inbox inbox;
  std::string mime = guess_mime(name);
  process(inbox, kind, kTarget, std::move(name), std::move(mime), std::move(bytes));
  std::vector<Incoming> items = inbox.take();
  EXPECT_EQ(items.size(), 1u);
  if (items.empty()) return {kTarget, Incoming::Failed{"nothing queued"}};
  EXPECT_EQ(items[0].target, kTarget);
  return std::move(items[0]);
}

std::string failure(const Incoming& item) {
  const auto* failed = std::get_if<Incoming::Failed>(&item.content);
  return failed ? failed->message : "<not a failure>";
}

// A folder of the test's own, removed at its end.
class TempDir : public vornalith::testing::TempFolder {
 public:
  TempDir() : TempFolder("import") {}
};

// A file of `size` bytes that holds no data blocks: reading it would be slow; refusing it
// by its size is instant.
fs::path sparse_file(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}

// [SECTION] Images

TEST(Process, ImagesAreShrunkReencodedAndKeepTheirOriginalWhenSmaller) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t width, height;  // stored
    const char* mime;             // stored
    bool original;
  };
  const std::vector<Case> cases{
      {"photo.png", testing::png(1600, 1200, ColorType::Rgb), 800, 600, "image/jpeg", true},
      {"clear.png", testing::png(500, 400, ColorType::Rgba), 500, 400, "image/png", false},
      {"tall.png", testing::png(1, 3000, ColorType::Gray), 1, 800, "image/jpeg", true},
      {"wide.png", testing::png(1000, 1, ColorType::Rgb), 800, 1, "image/jpeg", true},
      {"just.png", testing::png(801, 10, ColorType::Rgba), 800, 10, "image/png", true},
      {"deep.png", testing::png(900, 300, ColorType::GrayAlpha, 16), 800, 267, "image/png", true},
      {"shot.jpg", testing::jpeg(640, 480), 640, 480, "image/jpeg", false},
      {"photo.jpg", testing::jpeg(4000, 3000), 800, 600, "image/jpeg", true},
      {"pano.jpg", testing::jpeg(1000, 500), 800, 400, "image/jpeg", true},
      {"dot.gif", testing::gif(), 2, 1, "image/png", false},  // GIF frames decode to RGBA
      // The format comes from the bytes: a PNG named as a JPEG is still read.
      {"misnamed.jpg", testing::png(10, 10, ColorType::Rgb), 10, 10, "image/jpeg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes given = c.bytes;
    const Incoming item = processed(ImportKind::Image, c.name, c.bytes);
    const auto* image = std::get_if<Incoming::Image>(&item.content);
    ASSERT_NE(image, nullptr) << failure(item);
    const Compressed& out = image->image;
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.mime, c.mime);
    // The bytes are what they claim.
    const image_codec::Decoded back = image_codec::decode(out.bytes);
    ASSERT_TRUE(back.image) << back.error;
    EXPECT_EQ(back.image->width, c.width);
    EXPECT_EQ(back.image->height, c.height);
    EXPECT_EQ(image_codec::sniff(out.bytes),
              std::string_view(c.mime) == "image/png" ? image_codec::Format::Png : image_codec::Format::Jpeg);
    ASSERT_EQ(out.original.has_value(), c.original);
    if (c.original) {
      EXPECT_EQ(out.original->name, c.name);
      EXPECT_EQ(out.original->mime, guess_mime(c.name));
      EXPECT_EQ(out.original->data, given);
    }
  }
}

// A large JPEG is decoded already reduced before the Lanczos filter: the picture must be
// the one a full decode and resample give, not shifted, stretched or recoloured.
TEST(Process, AReducedJpegDecodeShowsTheSamePicture) {
  image_codec::Image smooth;  // red grows to the right, green downward, a blue disc
  smooth.width = 3200;
  smooth.height = 2000;
  smooth.color = ColorType::Rgb;
  for (std::uint32_t y = 0; y < smooth.height; ++y)
    for (std::uint32_t x = 0; x < smooth.width; ++x) {
      const double dx = x - 1000.0, dy = y - 900.0;
      smooth.samples.push_back(static_cast<std::uint8_t>(x * 255 / smooth.width));
      smooth.samples.push_back(static_cast<std::uint8_t>(y * 255 / smooth.height));
      smooth.samples.push_back(dx * dx + dy * dy < 400.0 * 400.0 ? 230 : 20);
    }
  const Bytes bytes = *image_codec::encode_jpeg(smooth, 90).bytes;
  const Incoming item = processed(ImportKind::Image, "photo.jpg", bytes);
  const auto* image = std::get_if<Incoming::Image>(&item.content);
  ASSERT_NE(image, nullptr) << failure(item);
  const image_codec::Decoded stored = image_codec::decode(image->image.bytes);
  ASSERT_TRUE(stored.image);
  const std::optional<image_codec::Image> full = media::resample(*image_codec::decode(bytes).image, 800, 500);
  ASSERT_TRUE(full);
  const std::vector<std::uint8_t> a = image_codec::to_rgb8(*stored.image);
  const std::vector<std::uint8_t> b = image_codec::to_rgb8(*full);
  ASSERT_EQ(a.size(), b.size());
  double difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference += std::abs(int{a[i]} - int{b[i]});
  EXPECT_LT(difference / static_cast<double>(a.size()), 1.0);
}

TEST(Process, PngKeepsItsOwnColourTypeAndDepth) {
  const Incoming item = processed(ImportKind::Image, "deep.png", testing::png(1200, 40, ColorType::GrayAlpha, 16));
  const auto* image = std::get_if<Incoming::Image>(&item.content);
  ASSERT_NE(image, nullptr) << failure(item);
  const image_codec::Decoded back = image_codec::decode(image->image.bytes);
  ASSERT_TRUE(back.image);
  EXPECT_EQ(back.image->color, ColorType::GrayAlpha);
  EXPECT_EQ(back.image->depth, 16);
}

// An image file larger than 25 MB is still taken; only its original is not kept.
TEST(Process, AnImageFileOver25MBIsTakenWithoutItsOriginal) {
  Bytes bytes = testing::png(1600, 1200, ColorType::Rgb);
  bytes.resize(kMaxAttachmentBytes + 1, 0);  // past the end of the PNG, which readers ignore
  const Incoming item = processed(ImportKind::Image, "huge.png", std::move(bytes));
  const auto* image = std::get_if<Incoming::Image>(&item.content);
  ASSERT_NE(image, nullptr) << failure(item);
  EXPECT_EQ(image->image.width, 800u);
  EXPECT_FALSE(image->image.original);
}

TEST(Process, WhatDoesNotDecodeIsAnUnsupportedImage) {
  EXPECT_EQ(failure(processed(ImportKind::Image, "logo.svg", Bytes{'<', 's', 'v', 'g', '/', '>'})),
            "Unsupported image: the format is not PNG, JPEG, GIF or WebP");
  EXPECT_EQ(failure(processed(ImportKind::Image, "bitmap.bmp", Bytes{'B', 'M', 0, 0, 0, 0})),
            "Unsupported image: the format is not PNG, JPEG, GIF or WebP");
  EXPECT_EQ(failure(processed(ImportKind::Image, "empty.png", Bytes{})), "Unsupported image: the file is empty");
  // Refused from the header, before any pixel is allocated.
  EXPECT_EQ(failure(processed(ImportKind::Image, "giant.jpg", testing::jpeg_claiming(9000, 9000))),
            "Unsupported image: the image is 9000 × 9000 pixels, more than the 64 megapixels allowed");
}

// [SECTION] Files

TEST(Process, FilesAreAttachedAsTheyAreUpTo25MB) {
  const Incoming notes = processed(ImportKind::File, "notes", Bytes{1, 2, 3});
  const auto* file = std::get_if<Incoming::File>(&notes.content);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, "notes");
  EXPECT_EQ(file->mime, "application/octet-stream");
  EXPECT_EQ(file->bytes, (Bytes{1, 2, 3}));

  // An image asked for as a file is attached as it is.
  const Bytes picture = testing::png(1600, 1200, ColorType::Rgb);
  const Incoming png = processed(ImportKind::File, "photo.png", picture);
  ASSERT_TRUE(std::holds_alternative<Incoming::File>(png.content));
  EXPECT_EQ(std::get<Incoming::File>(png.content).bytes, picture);
  EXPECT_EQ(std::get<Incoming::File>(png.content).mime, "image/png");

  EXPECT_TRUE(std::holds_alternative<Incoming::File>(
      processed(ImportKind::File, "limit.zip", Bytes(kMaxAttachmentBytes)).content));
  EXPECT_EQ(failure(processed(ImportKind::File, "over.zip", Bytes(kMaxAttachmentBytes + 1))),
            "over.zip is larger than 25 MB.");
}

// [SECTION] Reading

// Dropped files as the window system gives them: paths only, read here.
TEST(ProcessDropped, ReadsRegularFilesWithinTheLimitOfTheirKind) {
  TempDir dir;
  const fs::path photo = dir.path() / "photo.png";
  const Bytes picture = testing::png(1600, 1200, ColorType::Rgb);
  std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                               static_cast<std::streamsize>(picture.size()));
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(photo, dir.path() / "link.png");
  fs::create_directory(dir.path() / "folder");
  sparse_file(dir.path() / "big.zip", static_cast<off_t>(kMaxAttachmentBytes) + 1);
  sparse_file(dir.path() / "limit.zip", static_cast<off_t>(kMaxAttachmentBytes));
  sparse_file(dir.path() / "huge.png", static_cast<off_t>(kMaxReadBytes) + 1);

  struct Case {
    const char* file;
    ImportKind kind;
    std::string expected;  // "image", "file", or the failure's text (a prefix ending in ": ")
  };
  const std::vector<Case> cases{
      {"photo.png", ImportKind::Image, "image"},
      {"limit.zip", ImportKind::File, "file"},
      // Refused by size alone.
      {"big.zip", ImportKind::File, "big.zip is larger than 25 MB."},
      {"huge.png", ImportKind::Image, "Unsupported image: the file is larger than 256 MB"},
      // Only regular files are read: a pipe errs at once instead of waiting for a writer.
      {"pipe", ImportKind::File, "Could not read pipe: "},
      // A link the user dropped is followed to the file it names.
      {"link.png", ImportKind::Image, "image"},
      {"folder", ImportKind::File, "Could not read folder: "},
      {"missing.txt", ImportKind::File, "Could not read missing.txt: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Inbox inbox;
    process_dropped(inbox, c.kind, kTarget, toolkit::input::DroppedFile{dir.path() / c.file, std::nullopt});
    // A read that waits (a pipe without writer) fails the test instead of stopping it:
    // the guard then opens the pipe's other end to let the read go.
    if (!inbox.wait_idle(std::chrono::seconds(60))) {
      ADD_FAILURE() << "the read waited";
      const int writer = ::open((dir.path() / c.file).c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
      ASSERT_TRUE(inbox.wait_idle(std::chrono::seconds(60)));
    }
    std::vector<Incoming> items = inbox.take();
    ASSERT_EQ(items.size(), 1u);
    const Incoming& item = items[0];
    if (c.expected == "image") {
      EXPECT_TRUE(std::holds_alternative<Incoming::Image>(item.content)) << failure(item);
    } else if (c.expected == "file") {
      ASSERT_TRUE(std::holds_alternative<Incoming::File>(item.content)) << failure(item);
      EXPECT_EQ(std::get<Incoming::File>(item.content).mime, "application/zip");
    } else if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(failure(item).starts_with(c.expected)) << failure(item);
      EXPECT_GT(failure(item).size(), c.expected.size()) << "the reason is given";
    } else {
      EXPECT_EQ(failure(item), c.expected);
    }
  }
}

// A dropped file is read and processed on the inbox's worker, never on the thread that
// handed it over (the UI's, in the app), and several arrive in the order they were given.
TEST(ProcessDropped, ReadsAndProcessesOnAWorkerInOrder) {
  TempDir dir;
  const Bytes picture = testing::png(1200, 900, ColorType::Rgb);
  for (const char* name : {"a.png", "b.png", "c.png"})
    std::ofstream(dir.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  Inbox inbox;
  const auto repaint = std::make_shared<toolkit::Repaint>();
  std::mutex mutex;
  std::vector<std::thread::id> pushed_on;
  repaint->set_waker([&] {
    const std::lock_guard lock(mutex);
    pushed_on.push_back(std::this_thread::get_id());
  });
  inbox.set_repaint(toolkit::RepaintHandle(repaint));
  process_dropped(inbox, ImportKind::Image, NodeId{1}, toolkit::input::DroppedFile{dir.path() / "a.png", std::nullopt});
  process_dropped(inbox, ImportKind::File, NodeId{2}, toolkit::input::DroppedFile{dir.path() / "b.png", std::nullopt});
  process_dropped(inbox, ImportKind::Image, NodeId{3}, toolkit::input::DroppedFile{dir.path() / "c.png", std::nullopt});
  ASSERT_TRUE(inbox.wait_idle(std::chrono::seconds(60)));
  const std::vector<Incoming> items = inbox.take();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].target, NodeId{1});
  EXPECT_TRUE(std::holds_alternative<Incoming::Image>(items[0].content));
  EXPECT_EQ(items[1].target, NodeId{2});
  EXPECT_TRUE(std::holds_alternative<Incoming::File>(items[1].content));
  EXPECT_EQ(items[2].target, NodeId{3});
  const std::lock_guard lock(mutex);
  ASSERT_FALSE(pushed_on.empty());
  for (const std::thread::id id : pushed_on) EXPECT_NE(id, std::this_thread::get_id());
}

// An editor closed while a file is under way neither waits for it nor leaves its thread
// running unowned: the jobs not begun are dropped, the file under way finishes on its
// thread (its record goes to a copy of the list), and the thread is joined at exit.
TEST(ProcessDropped, AnInboxThatGoesMidFileHandsItsThreadToTheExitJoin) {
  std::promise<void> begun;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  Inbox kept;  // a copy's list outlives the inbox
  {
    Inbox inbox;
    kept = inbox;
    inbox.run([&, inbox] {
      begun.set_value();
      released.wait();
      ++ran;
      inbox.push(Incoming{NodeId{1}, Incoming::Failed{"late"}});
    });
    inbox.run([&] { ++ran; });  // not begun when the inbox goes: dropped
    begun.get_future().wait();
  }  // returns with the file still under way
  EXPECT_EQ(join_finished_imports(), 0u);  // still working: left for the exit
  release.set_value();
  EXPECT_EQ(join_finished_imports(true), 1u);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(kept.take().size(), 1u);
  EXPECT_EQ(join_finished_imports(true), 0u);
}

TEST(DroppedName, LastNormalComponentAsValidText) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/Photo.JPG", "Photo.JPG"},
      {"notes", "notes"},
      {"/home/u/folder/", "folder"},
      {"/home/u/folder/.", "folder"},
      {"/home/u/bad\xff.png", "bad\xEF\xBF\xBD.png"},
      {"/", "file"},
      {"", "file"},
      {"/home/..", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_name({c.path, std::nullopt}), c.name) << c.path;
}

// [SECTION] The open panel

TEST(PickFile, ImagesOnlyForImagesAndNothingQueuedWhenDismissed) {
  toolkit::testing::Harness h;
  toolkit::Services& services = h.ctx().services();
  toolkit::testing::FakeDialogs& dialogs = h.dialogs();
  TempDir dir;
  const fs::path photo = dir.path() / "photo.png";
  const Bytes picture = testing::png(20, 10, ColorType::Rgb);
  std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                               static_cast<std::streamsize>(picture.size()));
  Inbox inbox;

  pick_file(services, inbox, ImportKind::Image, kTarget);  // no answer: dismissed
  ASSERT_TRUE(inbox.wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(inbox.take().empty());

  dialogs.open_answers = {toolkit::Chosen{photo}, toolkit::Chosen{photo}, toolkit::Chosen{dir.path() / "gone.pdf"},
                          toolkit::DialogFailed{"zenity is not installed"}};
  pick_file(services, inbox, ImportKind::Image, kTarget);
  pick_file(services, inbox, ImportKind::File, kTarget);
  pick_file(services, inbox, ImportKind::File, kTarget);
  pick_file(services, inbox, ImportKind::File, kTarget);
  ASSERT_EQ(dialogs.open_requests.size(), 5u);
  ASSERT_TRUE(dialogs.open_requests[1]);
  EXPECT_EQ(dialogs.open_requests[1]->name, "Images");
  EXPECT_EQ(dialogs.open_requests[1]->extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "bmp"}));
  EXPECT_FALSE(dialogs.open_requests[2]);
  // Each panel says what it is for and starts where such files are kept.
  EXPECT_EQ(dialogs.open_titles[1], "Add image");
  EXPECT_EQ(dialogs.open_folders[1], toolkit::StartFolder::Pictures);
  EXPECT_EQ(dialogs.open_titles[2], "Attach file");
  EXPECT_EQ(dialogs.open_folders[2], toolkit::StartFolder::Documents);

  ASSERT_TRUE(inbox.wait_idle(std::chrono::seconds(60)));
  std::vector<Incoming> items = inbox.take();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Incoming::Image>(items[0].content));
  ASSERT_TRUE(std::holds_alternative<Incoming::File>(items[1].content));
  EXPECT_EQ(std::get<Incoming::File>(items[1].content).name, "photo.png");
  EXPECT_EQ(std::get<Incoming::File>(items[1].content).bytes, picture);
  EXPECT_EQ(failure(items[2]), "Could not read gone.pdf: No such file or directory");
  EXPECT_EQ(failure(items[3]), "zenity is not installed");
}

// [SECTION] The inbox

TEST(Inbox, CopiesShareOneListThatHoldersOnAnyThreadAppendTo) {
  Inbox inbox;
  const Inbox copy = inbox;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([copy, t] {
      for (int i = 0; i < kEach; ++i) copy.push({NodeId{static_cast<std::uint64_t>(t * kEach + i)}, Incoming::Failed{}});
    });
  for (std::thread& thread : threads) thread.join();

  const std::vector<Incoming> items = inbox.take();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);  // each thread's records arrive in its own order
  for (const Incoming& item : items) {
    const auto id = static_cast<int>(item.target.value);
    EXPECT_EQ(id % kEach, next[static_cast<std::size_t>(id / kEach)]++);
  }
  EXPECT_TRUE(copy.take().empty());
}

TEST(Inbox, APushAsksForTheFrameThatDrainsIt) {
  toolkit::testing::Harness h;
  h.frame();
  Inbox inbox;
  inbox.set_repaint(h.ctx().repaint_handle());
  EXPECT_FALSE(h.ctx().repaint().deadline());
  std::thread([inbox] { inbox.push({NodeId{1}, Incoming::Failed{"x"}}); }).join();
  EXPECT_TRUE(h.ctx().repaint().deadline());
}

}  // namespace
}  // namespace vornalith::platform
