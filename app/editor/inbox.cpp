// Files reaching the open map: the inbox of picked and dropped files, drained at the
// start of each frame, and files dropped onto the canvas.
//
// Each record is applied as one edit of its target topic (one undo step when the map
// changed) and told in a toast:
//   record   target exists                        target gone
//   -------  -----------------------------------  --------------------------
//   image    the topic's image (and original)     nothing, no toast
//   file     one more attachment of the topic     nothing, no toast
//   failed   the message as a toast, map untouched, whatever the target
// A topic removed between the pick and the next frame (an undo, a remote change) simply
// does not receive the file: a success toast would claim what did not happen.
// Threading: UI thread only. The inbox is the editor's only shared part; it is taken
// whole under its lock and handled after.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "app/editor/editor.hpp"
#include "app/editor/files.hpp"
#include "app/platform/import.hpp"
#include "app/platform/platform.hpp"

namespace vornalith::editor {

namespace {

// Dropped files named as images (by the MIME type of their extension, in any case) are
// tried as images.
bool image_name(const std::string& name) { return platform::guess_mime(name).starts_with("image/"); }

// "Image added (800×600, 41 KB JPEG)".
std::string image_added(const platform::Compressed& image) {
  std::string format = image.mime.starts_with("image/") ? image.mime.substr(6) : image.mime;
  for (char& c : format)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return "Image added (" + std::to_string(image.width) + "\xC3\x97" + std::to_string(image.height) + ", " +
         std::to_string(image.bytes.size() / 1024) + " KB " + format + ")";
}

}  // namespace

void Editor::apply_inbox(Edits& edits, toolkit::Context& ctx) {
  // Records pushed from now on (a picker of this frame, a worker) ask for the frame that
  // applies them.
  inbox.set_repaint(ctx.repaint_handle());
  for (platform::Incoming& item : inbox.take()) {
    const NodeId target = item.target;
    if (auto* image = std::get_if<platform::Incoming::Image>(&item.content)) {
      platform::Compressed& c = image->image;
      std::string told = image_added(c);
      const bool applied = edits.edit([&](MindMap& m) {
        if (!m.node(target)) return false;
        const AssetId shown = m.add_asset(Asset{"image", c.mime, std::move(c.bytes)});
        std::optional<AssetId> original;
        if (c.original) original = m.add_asset(std::move(*c.original));
        Node& node = *m.node_mut(target);
        const ImageSize size = node.image ? node.image->size : ImageSize::Medium;
        node.image = TopicImage{shown, c.width, c.height, size, original};
        m.gc_assets();  // the assets of a replaced image, unless something else shows them
        return true;
      });
      if (applied) toast(ctx, std::move(told));
    } else if (auto* file = std::get_if<platform::Incoming::File>(&item.content)) {
      std::string told = "Attached " + file->name + " (" + files::size_text(file->bytes.size()) + ")";
      const bool applied = edits.edit([&](MindMap& m) {
        if (!m.node(target)) return false;
        const std::uint64_t length = file->bytes.size();
        const AssetId id = m.add_asset(Asset{file->name, file->mime, std::move(file->bytes)});
        m.node_mut(target)->attachments.push_back(Attachment{id, file->name, file->mime, length});
        return true;
      });
      if (applied) toast(ctx, std::move(told));
    } else {
      toast(ctx, std::move(std::get<platform::Incoming::Failed>(item.content).message));
    }
  }
}

// Files dropped onto the canvas go to the topic under the pointer, else the selected one,
// else the root, which becomes selected. The first file becomes the topic's image when it
// is named as an image and the topic has none yet; every other file is attached.
void Editor::accept_dropped_files(Frame& f) {
  const std::vector<toolkit::input::DroppedFile>& dropped = f.ctx.input().dropped;
  if (dropped.empty()) return;
  const NodeId target = f.hovered ? *f.hovered : selection.primary.value_or(f.map.root);
  selection.primary = target;
  std::erase(selection.extra, target);

  const Node* node = f.map.node(target);
  const bool has_image = node && node->image;
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    const bool as_image = i == 0 && !has_image && image_name(platform::dropped_name(dropped[i]));
    platform::process_dropped(inbox, as_image ? platform::ImportKind::Image : platform::ImportKind::File, target,
                              dropped[i]);
  }
}

}  // namespace vornalith::editor
