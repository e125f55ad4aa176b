// The Export menu: file stems, the bytes of each export, the export's workers (one builds
// the bytes, one writes the file), the save panel and the toast, and the menu's rows.
// Threading: UI thread only, but for `build_export` and the write on the export's workers
// (see export_menu.hpp).
#include "app/editor/export_menu.hpp"

#include <imgui.h>
#include <unicode/uchar.h>

#include <array>
#include <memory>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/export/encode.hpp"
#include "app/export/export.hpp"
#include "app/platform/platform.hpp"
#include "app/toolkit/widget.hpp"
#include "core/library.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::toolbar {

namespace {

struct Row {
  ExportKind kind;
  const char* label;
  const char* extension;  // the file name after the stem
  const char* word;       // in the toast "Exported {}"
};

constexpr std::array<Row, 4> kRows{{
    {ExportKind::Png, "🖼  PNG image", ".png", "PNG"},
    {ExportKind::Pdf, "📄  PDF document", ".pdf", "PDF"},
    {ExportKind::Markdown, "📝  Markdown outline", ".md", "Markdown"},
    {ExportKind::Json, "⬇  Vornalith file (JSON)", ".vornalith.json", "JSON"},
}};

constexpr std::string_view kLongestExtension = ".vornalith.json";
constexpr std::string_view kDefaultStem = "Vornalith map";
constexpr const char* kCopyLabel = "📋  Copy as Markdown";
constexpr float kMenuWidth = 200;
// The toast of an export under way stays until its file is built.
constexpr double kUntilBuilt = 24 * 60 * 60;

const Row& row_of(ExportKind kind) {
  for (const Row& row : kRows)
    if (row.kind == kind) return row;
  return kRows[0];  // cannot happen: every kind has a row
}

// Letters and digits of any script (Alphabetic, or a number of category Nd, Nl or No).
bool keeps(char32_t c) {
  if (c == U' ' || c == U'-' || c == U'_') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_dashes(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

// The longest prefix of at most `limit` bytes that ends at a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The label's text after its emoji and the two spaces.
std::string_view label_text(std::string_view label) {
  const auto at = label.find("  ");
  return at == label.npos ? label : label.substr(at + 2);
}

}  // namespace

std::string export_stem(std::string_view title) {
  std::string mapped;
  mapped.reserve(title.size());
  std::size_t at = 0;
  while (at < title.size()) {
    const char32_t c = unicode::decode_next(title, at);
    if (keeps(c)) {
      unicode::append_utf8(mapped, c);
    } else {
      mapped += '-';
    }
  }
  std::string_view stem = trim_dashes(unicode::trim(mapped));
  if (stem.empty()) return std::string(kDefaultStem);
  // A longer name is refused by the file system when the file is written; the longest
  // name of any export must fit.
  stem = utf8_prefix(stem, kMaxFileNameBytes - kLongestExtension.size());
  return std::string(stem);
}

std::string export_file_name(std::string_view title, ExportKind kind) {
  return export_stem(title) + row_of(kind).extension;
}

std::string export_title(ExportKind kind) { return "Export " + std::string(label_text(row_of(kind).label)); }

ExportBytes encode_raster(exports::Rasterized made, ExportKind kind, std::string_view title) {
  if (!made.raster) return {std::nullopt, std::move(made.error)};
  const exports::Raster& raster = *made.raster;
  // Checked for both encoders: the PDF writer stops the program on a wrong length.
  if (raster.bytes.size() < std::size_t{raster.width} * raster.height * 4) return {std::nullopt, "bad raster size"};
  exports::File file = kind == ExportKind::Pdf ? exports::pdf_file(raster, title) : exports::png_file(raster);
  return {std::move(file.bytes), std::move(file.error)};
}

ExportBytes export_bytes(toolkit::Context& ctx, const MindMap& map, const Palette& palette, ExportKind kind) {
  try {
    switch (kind) {
      case ExportKind::Png: {
        // Painted, then filled and encoded band by band: the whole raster is never held.
        exports::File file = exports::png_file(ctx, map, palette);
        return {std::move(file.bytes), std::move(file.error)};
      }
      case ExportKind::Pdf: {
        exports::File file = exports::pdf_file(ctx, map, palette, map.title);
        return {std::move(file.bytes), std::move(file.error)};
      }
      case ExportKind::Markdown: {
        const std::string text = library::to_markdown(map);
        return {std::vector<std::uint8_t>(text.begin(), text.end()), {}};
      }
      case ExportKind::Json: {
        std::string text;
        map.to_json_pretty(text);
        return {std::vector<std::uint8_t>(text.begin(), text.end()), {}};
      }
    }
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "not enough memory to build the file"};
  }
  return {std::nullopt, "unknown export"};  // cannot happen: every kind is handled above
}

ExportSource export_source(toolkit::Context& ctx, const MindMap& map, const Palette& palette, ExportKind kind) {
  ExportSource source;
  source.kind = kind;
  source.title = map.title;
  try {
    if (kind == ExportKind::Png || kind == ExportKind::Pdf) {
      source.image = exports::take(ctx, map, palette);
    } else {
      // The text is written on the worker from a copy: the live map may change meanwhile.
      source.map = std::make_shared<const MindMap>(map);
    }
  } catch (const std::bad_alloc&) {
    source.image.reset();
    source.map.reset();
    source.error = "not enough memory to build the file";
  }
  return source;
}

ExportBytes build_export(ExportSource source, const std::atomic<bool>& cancelled) {
  try {
    switch (source.kind) {
      case ExportKind::Png:
      case ExportKind::Pdf: {
        if (!source.image) return {std::nullopt, std::move(source.error)};
        std::string error;
        std::unique_ptr<exports::Prepared> prepared = exports::prepare(*source.image, error, &cancelled);
        source.image.reset();  // the copy of the map goes once it is painted
        const std::unique_ptr<exports::Painted> painted =
            exports::finish(std::move(prepared), error, exports::worker_count(), &cancelled);
        if (!painted) return {std::nullopt, std::move(error)};
        // Filled and encoded band by band: the whole raster is never held.
        exports::File file =
            source.kind == ExportKind::Png
                ? exports::png_file(*painted, exports::worker_count(), &cancelled)
                : exports::pdf_file(*painted, source.title, exports::worker_count(), &cancelled);
        return {std::move(file.bytes), std::move(file.error)};
      }
      case ExportKind::Markdown: {
        if (!source.map) return {std::nullopt, std::move(source.error)};
        const std::string text = library::to_markdown(*source.map);
        return {std::vector<std::uint8_t>(text.begin(), text.end()), {}};
      }
      case ExportKind::Json: {
        if (!source.map) return {std::nullopt, std::move(source.error)};
        std::string text;
        source.map->to_json_pretty(text);
        return {std::vector<std::uint8_t>(text.begin(), text.end()), {}};
      }
    }
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "not enough memory to build the file"};
  }
  return {std::nullopt, "unknown export"};  // cannot happen: every kind is handled above
}

std::string exporting_toast(ExportKind kind) { return std::string("Exporting ") + row_of(kind).word + "…"; }

void perform_export(Editor& editor, toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                    ExportKind kind) {
  // A later export takes the place of one under way, whose worker is told to stop.
  if (editor.exports.running) {
    editor.end_toast(exporting_toast(editor.exports.running->kind));
    editor.exports.running->job->cancel();
    editor.exports.stopping.push_back(std::move(editor.exports.running->job));
    editor.exports.running.reset();
  }
  ExportSource source = export_source(ctx, map, palette, kind);
  Exports::Running running;
  running.kind = kind;
  running.file_name = export_file_name(map.title, kind);
  running.job = std::make_unique<toolkit::Job<ExportBytes>>(
      [build = editor.exports.build, source = std::move(source)](const std::atomic<bool>& cancelled) mutable {
        return build(std::move(source), cancelled);
      },
      ctx.repaint_handle(), ctx.reaper());
  editor.exports.running = std::move(running);
  editor.toast(ctx, exporting_toast(kind), kUntilBuilt);
}

namespace {

// Says how the writes that have ended went.
void land_writes(Editor& editor, toolkit::Context& ctx) {
  std::vector<Exports::Writing> ended;
  for (auto it = editor.exports.writing.begin(); it != editor.exports.writing.end();) {
    if (!it->job->ended()) {
      ++it;
      continue;
    }
    ended.push_back(std::move(*it));
    it = editor.exports.writing.erase(it);
  }
  for (Exports::Writing& done : ended) {
    editor.end_toast(exporting_toast(done.kind));
    const std::optional<platform::ErrorText> failure = done.job->take();
    if (!failure) continue;  // cannot happen: a write is never cancelled
    if (!*failure) {
      editor.toast(ctx, std::string("Exported ") + row_of(done.kind).word);
    } else {
      editor.toast(ctx, "Export failed: " + **failure);
    }
  }
}

}  // namespace

void settle_export(Editor& editor, toolkit::Context& ctx) {
  std::erase_if(editor.exports.stopping, [](const auto& job) { return job->ended(); });
  land_writes(editor, ctx);
  if (!editor.exports.running || !editor.exports.running->job->ended()) return;
  Exports::Running done = std::move(*editor.exports.running);
  editor.exports.running.reset();
  std::optional<ExportBytes> built = done.job->take();
  if (!built) {  // cannot happen: a job is cancelled only as it is dropped
    editor.end_toast(exporting_toast(done.kind));
    return;
  }
  if (!built->bytes) {
    editor.end_toast(exporting_toast(done.kind));
    editor.toast(ctx, "Export failed: " + built->error);
    return;
  }
  const toolkit::DialogResult choice = platform::choose_save_path(ctx.services(), done.file_name, export_title(done.kind));
  if (const auto* chosen = std::get_if<toolkit::Chosen>(&choice)) {
    // "Exporting {}…" stays until the file is written.
    Exports::Writing writing;
    writing.kind = done.kind;
    writing.job = std::make_unique<toolkit::Job<platform::ErrorText>>(
        [write = editor.exports.write, path = chosen->path, bytes = std::move(*built->bytes)](const std::atomic<bool>&) {
          return write(path, bytes);
        },
        ctx.repaint_handle(), ctx.reaper());
    editor.exports.writing.push_back(std::move(writing));
    return;
  }
  editor.end_toast(exporting_toast(done.kind));
  if (const auto* failed = std::get_if<toolkit::DialogFailed>(&choice)) editor.toast(ctx, "Export failed: " + failed->error);
}

void export_menu(Editor& editor, toolkit::Context& ctx, const MindMap& map, const Palette& palette) {
  for (const Row& row : kRows) {
    const bool clicked = ImGui::Button(row.label, ImVec2(kMenuWidth, 0));
    a11y::name(ctx, toolkit::widget::last_item(ctx), a11y::Role::Button, export_title(row.kind));
    if (clicked) {
      ImGui::CloseCurrentPopup();
      perform_export(editor, ctx, map, palette, row.kind);
    }
  }
  ImGui::Separator();
  const bool copy = ImGui::Button(kCopyLabel, ImVec2(kMenuWidth, 0));
  a11y::name(ctx, toolkit::widget::last_item(ctx), a11y::Role::Button, kCopyLabel);
  if (copy) {
    editor.copy_as_text(ctx, map, map.root, "Copied as Markdown");
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace vornalith::editor::toolbar
