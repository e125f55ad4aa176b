// The import dialog: pasted text becomes a new library map, read as native map JSON when
// it starts with "{" and as a Markdown or indented outline otherwise.
//
// A map read from outside is repaired before it joins the library (a pasted map may hold
// a cycle, a missing root or stray child lists, which the editor takes as given) and is
// added unshared: the cloud link it carries belongs to the map it was exported from, and
// kept, it would tie two library maps to one shared map.
//
// Building:  a pasted outline may run to hundreds of thousands of lines, so "Import"
//            builds a short text at once but hands a copy of a longer one (past
//            `kBuildAtOnceBytes`) to a worker (`ImportJob`), and the dialog goes on
//            drawing: the field can no longer be edited, a progress line with its bar and
//            count stands where the error line was, and "Cancel" stays. The UI thread
//            takes the built map from the job's inbox and adds it to the library; only
//            then is the text emptied, the dialog closed and the map opened.
// Stopping:  closing the dialog in any way during a build ("Cancel", Escape, the
//            backdrop) tells the build to stop: nothing is added, whatever the worker
//            still finishes is dropped, and the text stays. A window that closes ends a
//            build first (`HomeState::end_import`).
// Pasting:  the clipboard's text is taken whole or not at all, when it arrives (the field
//           takes it then, see text_field.hpp); a paste that could not read it whole says
//           why in the dialog's error line and leaves the field as it was.
// Large text: the field lays out only the part of a very long text around its caret
//           (its end after a paste, the end typed at); on the buttons' row a line gives
//           the whole text's size in lines and bytes, so that a field that seems cut is
//           seen to hold everything that will be imported.
// Place:    the dialog is centred on its size, so it must not change size as its content
//           does (a build that starts, an error, a paste): the error and the progress
//           share one slot as tall as the progress, and "Cancel" keeps its place when
//           "Import" gives way to the progress. So nothing under the pointer moves.
// Closing:  "Cancel", Escape and a click on the dimmed backdrop close the dialog and keep
//           its text and error; a successful import empties the text and closes it.
// Threading: UI thread only, but for the build, which reads the job's own copy of the
// text on the job's worker (see home.hpp).
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "app/store/copies.hpp"
#include "core/unicode.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

constexpr float kDialogWidth = 520;
constexpr int kFieldRows = 12;
inline constexpr ImU32 kErrorRed = IM_COL32(0xE5, 0x48, 0x4D, 255);

// The lines of a text: a last line break ends the last line rather than starting one.
std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() == '\n' ? 0 : 1);
}

// A text up to this size is built at once, in the frame of the click (a few
// milliseconds), as a short outline is; a longer one on a worker.
constexpr std::size_t kBuildAtOnceBytes = std::size_t{64} << 10;

// Seconds between the frames that show a running build's progress.
constexpr double kProgressRefresh = 0.1;
// The height of the progress bar under the progress line.
constexpr float kBarHeight = 6;

constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;

}  // namespace

namespace home {

// [SECTION] Building a map from the text

bool ImportControl::report(ImportProgress progress) {
  done_.store(progress.done, std::memory_order_relaxed);
  total_.store(progress.total, std::memory_order_relaxed);
  return !stopped();
}

ImportBuilt build_import(std::string_view text, UnixSeconds now, ImportControl& control) {
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.starts_with('{')) {
    // The JSON reader has no place to stop in; a map of millions of topics is read in
    // seconds, and its result is dropped when the build was told to stop meanwhile.
    json::Result<MindMap> read = MindMap::from_json_text(trimmed);
    if (control.stopped()) return {};
    if (!read) return {std::nullopt, "Could not import: " + read.error().display()};
    ImportBuilt built{std::move(read).value(), {}};
    (void)built.map->repair();
    return built;
  }
  const std::size_t lines = line_count(trimmed);
  std::size_t read = 0;
  (void)control.report({0, lines});
  std::optional<MindMap> map =
      library::from_outline_text(trimmed, now, [&](std::size_t, std::size_t) {
        read += library::kOutlineReportLines;
        return control.report({std::min(read, lines), lines});
      });
  if (control.stopped()) return {};
  if (!map) return {std::nullopt, "Nothing to import."};
  (void)control.report({lines, lines});
  return {std::move(map), {}};
}

ImportOutcome add_import(Library& library, ImportBuilt built) {
  if (!built.map) return {std::nullopt, std::move(built.error)};
  return {app::add_copy(library, std::move(*built.map)), {}};
}

ImportOutcome import_text(Library& library, std::string_view text, UnixSeconds now) {
  ImportControl control;
  return add_import(library, build_import(text, now, control));
}

// [SECTION] The worker

ImportJob::ImportJob(std::string text, UnixSeconds now, toolkit::RepaintHandle repaint, Build build)
    : control_(std::make_shared<ImportControl>()), inbox_(std::make_shared<Inbox>()) {
  if (!build) build = build_import;
  // The worker holds what it uses by value or by shared ownership: it touches nothing of
  // the UI's but the inbox, under its mutex, and the control's atomics.
  worker_ = std::thread([control = control_, inbox = inbox_, text = std::move(text), now, repaint,
                         build = std::move(build)]() mutable {
    ImportBuilt built = build(text, now, *control);
    // The text is no longer needed: a large one goes before the map is handed over.
    text = std::string();
    {
      const std::lock_guard lock(inbox->mutex);
      if (!control->stopped()) inbox->result = std::move(built);
      inbox->ended = true;
    }
    repaint.request();
  });
}

ImportJob::~ImportJob() {
  stop();
  wait();
}

bool ImportJob::ended() const {
  const std::lock_guard lock(inbox_->mutex);
  return inbox_->ended;
}

std::optional<ImportBuilt> ImportJob::take() {
  std::optional<ImportBuilt> out;
  {
    const std::lock_guard lock(inbox_->mutex);
    if (!inbox_->ended || stopped()) return std::nullopt;
    out = std::exchange(inbox_->result, std::nullopt);
  }
  return out;
}

void ImportJob::wait() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace home

bool HomeState::end_import(Library& library) {
  if (!import_job) return false;
  bool added = false;
  if (import_job->ended()) {
    if (std::optional<home::ImportBuilt> built = import_job->take())
      added = home::add_import(library, std::move(*built)).id.has_value();
  }
  import_job.reset();  // tells a build under way to stop and waits for it
  return added;
}

namespace home::detail {

void settle_import(HomeState& state) {
  if (!state.import_job) return;
  // A dialog closed in any way while its build runs: the build is no longer wanted.
  if (!state.import_open) state.import_job->stop();
  // A stopped build is forgotten once its worker has ended: the thread is joined then
  // and never waited for on the UI thread while it still runs.
  if (state.import_job->stopped() && state.import_job->ended()) state.import_job.reset();
}

}  // namespace home::detail

namespace {

// "1,234,567": counts in the dialog's lines, grouped in thousands.
std::string grouped(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

// "4.1 MB", "64 KB", "120 bytes": a text's size as the dialog names it.
std::string byte_size(std::size_t bytes) {
  char out[32];
  if (bytes >= 1000 * 1000) {
    std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    std::snprintf(out, sizeof out, "%.0f KB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(out, sizeof out, "%zu bytes", bytes);
  }
  return out;
}

// The line under the field that says how much the field holds: shown once the text is
// longer than the part the field lays out, which then seems cut. The line count is kept
// with the size and the data it was counted for, and counted again only when they change
// or the field reports an edit.
struct TextSize {
  std::size_t bytes = 0;
  const char* data = nullptr;
  std::size_t lines = 0;
};

std::string size_line(toolkit::Context& ctx, const std::string& text, bool edited) {
  TextSize& size = ctx.memory().get_or_insert_with<TextSize>(toolkit::memory::Id::of("home-import-text-size"),
                                                             [] { return TextSize{}; });
  if (edited || size.bytes != text.size() || size.data != text.data()) {
    size = {text.size(), text.data(), line_count(text)};
  }
  return grouped(size.lines) + (size.lines == 1 ? " line, " : " lines, ") + byte_size(size.bytes) +
         " in all; the field shows a part";
}

// The running build's line, "Importing… 120,000 of 300,001 lines" (just "Importing…" for
// native JSON, which is read in one go, and before the first count), over a bar of the
// lines read so far.
void progress_line(toolkit::Context& ctx, const Palette& palette, const home::ImportJob& job) {
  const home::ImportProgress p = job.progress();
  std::string text = "Importing…";
  if (job.stopped()) {
    // A dialog opened again while the build its closing stopped still ends (a JSON
    // text is read to its end): "Import" comes back once it has.
    text = "Stopping the last import…";
  } else if (p.total > 0) {
    text += " " + grouped(p.done) + " of " + grouped(p.total) + (p.total == 1 ? " line" : " lines");
  }
  (void)label(ctx, text, font(14), palette.text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kDialogWidth, kBarHeight});
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(at, {at.x + kDialogWidth, at.y + kBarHeight}, palette.faint, kBarHeight / 2);
  if (!job.stopped() && p.total > 0 && p.done > 0) {
    const float part = static_cast<float>(std::min(p.done, p.total)) / static_cast<float>(p.total);
    painter.AddRectFilled(at, {at.x + std::max(kBarHeight, kDialogWidth * part), at.y + kBarHeight}, palette.accent,
                          kBarHeight / 2);
  }
}

}  // namespace

bool HomeState::import_modal(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                             HomeAction& action) {
  bool close = ctx.consume_key({}, toolkit::input::Key::Escape);
  const ImVec2 display = ImGui::GetIO().DisplaySize;

  // A build that has ended hands its map over here, on the UI thread, before anything is
  // drawn: the frame that adds the map also closes the dialog and opens it.
  if (import_job && !import_job->stopped() && import_job->ended()) {
    std::optional<home::ImportBuilt> built = import_job->take();
    import_job.reset();
    // The worker's call for this frame was no input: nothing else asks for the next
    // frame, which shows the opened map or the error.
    ctx.request_repaint();
    if (built) {
      home::ImportOutcome outcome = home::add_import(library, std::move(*built));
      if (outcome.id) {
        import_text = std::string();  // clear() would keep a pasted text's megabytes
        import_open = false;
        action = HomeAction::open(*outcome.id);
        return false;
      }
      import_error = std::move(outcome.error);
    }
  }
  const bool building = import_job != nullptr;

  // The dimmed backdrop over the whole screen; a click on it closes the dialog.
  // Neither layer is focused by force each frame: focusing a window takes the keyboard
  // focus from a text field in another one. Both are brought to the front of the display
  // order instead (backdrop, then dialog), and the dialog takes the focus once, when it
  // appears.
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 90));
  ImGui::Begin("##import-backdrop", nullptr, kLayerFlags);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const Response backdrop = toolkit::widget::sense(ctx, ImGui::GetID("##backdrop"), {{0, 0}, display},
                                                   toolkit::widget::Sense::Click);
  if (backdrop.clicked) close = true;
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  // The dialog, centred, over the backdrop.
  ImGui::SetNextWindowPos({display.x / 2, display.y / 2}, ImGuiCond_Always, {0.5f, 0.5f});
  if (const ImGuiWindow* shown = ImGui::FindWindowByName("##import-dialog"); !shown || !shown->WasActive)
    ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {18, 16});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.panel);
  ImGui::Begin("##import-dialog", nullptr, kLayerFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGuiWindow* dialog = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(dialog);
  // The dialog takes the size its contents had in the frame before (unseen at first),
  // so it settles over a few frames; each needs a frame of its own, input or not.
  ImVec2& last_size = ctx.memory().get_or_insert_with<ImVec2>(toolkit::memory::Id::of("home-import-dialog-size"),
                                                              [] { return ImVec2{0, 0}; });
  if (dialog->Appearing || dialog->HiddenFramesCannotSkipItems > 0 || last_size.x != dialog->Size.x ||
      last_size.y != dialog->Size.y) {
    last_size = dialog->Size;
    ctx.request_repaint();
  }
  ImGui::Dummy({kDialogWidth, 0});
  const Rect frame{ImGui::GetWindowPos(),
                   {ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                    ImGui::GetWindowPos().y + ImGui::GetWindowSize().y}};
  ctx.a11y().add({.id = ImGui::GetID("##import-dialog-node"), .role = Role::Dialog, .name = "Import a map",
                  .rect = frame});
  (void)label(ctx, "Import a map", font(19, toolkit::fonts::kBold), palette.text);
  (void)label(ctx, "Paste a Markdown/indented outline or a Vornalith JSON export.", font(14), palette.text);
  space(6);

  toolkit::text::FieldStyle field;
  field.format = font(14, toolkit::fonts::kContent);
  field.format.color = palette.text;
  field.width = kDialogWidth;
  field.multiline = true;
  field.min_rows = kFieldRows;
  field.padding = {8, 6};
  field.max_height = ctx.text().row_height(field.format) * kFieldRows + 2 * field.padding.y;
  field.background = palette.faint;
  field.border = palette.border;
  field.hint = "# Trip to Japan\n- Tokyo\n  - Shibuya\n- Kyoto";
  field.hint_color = palette.dim;
  field.caret_color = palette.text;
  // While a build runs the field shows the text it was started with: it can still be
  // scrolled and selected, not edited.
  const toolkit::text::FieldResult typed =
      text_input(ctx, ImGui::GetID("##import-text"), import_text, field, Role::MultilineTextInput,
                 "Outline or JSON to import", building ? Editing::ReadOnly : Editing::Editable);
  if (typed.paste_failure) import_error = "Could not paste: " + *typed.paste_failure + ".";

  // The slot of the error and the progress: as tall as the progress line with its bar,
  // whichever shows (an error of more lines grows it), so that the dialog keeps its size.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float slot = galley(ctx, "Importing…", font(14))->size().y + spacing + kBarHeight + spacing;
  const float slot_top = ImGui::GetCursorPosY();
  if (building) {
    progress_line(ctx, palette, *import_job);
  } else if (import_error) {
    (void)label(ctx, *import_error, font(14), kErrorRed);
  }
  if (const float used = ImGui::GetCursorPosY() - slot_top; used == 0) {
    ImGui::Dummy({0, slot - spacing});
  } else if (used + spacing <= slot) {
    ImGui::Dummy({0, slot - used - spacing});
  }

  const ButtonLook look{.format = font(14), .text = palette.text, .fill = ImGui::GetColorU32(ImGuiCol_Button),
                        .hover_fill = ImGui::GetColorU32(ImGuiCol_ButtonHovered), .rounding = 6,
                        .padding = {12, 5}};
  // "Import" gives way to the progress while a build runs; its place stays, and so
  // "Cancel" (which stops the build) stays where it was.
  Response import;
  if (!building) {
    import = button(ctx, "##import-go", "Import", look);
    a11y::name(ctx, import, Role::Button, "Import");
  } else {
    ImGui::Dummy(button_size(*galley(ctx, "Import", look.format), look));
  }
  ImGui::SameLine();
  const Response cancel = button(ctx, "##import-cancel", "Cancel", look);
  a11y::name(ctx, cancel, Role::Button, "Cancel");
  if (typed.partial) {
    // How much the field holds, at the row's right end.
    const std::string line = size_line(ctx, import_text, typed.changed);
    const GalleyPtr shown = galley(ctx, line, font(13));
    const Rect row{cancel.rect.min, cancel.rect.max};
    const ImVec2 at{frame.min.x + ImGui::GetStyle().WindowPadding.x + kDialogWidth - shown->size().x, row.center().y - shown->size().y / 2};
    paint(ctx, *ImGui::GetWindowDrawList(), at, *shown, palette.dim);
    ctx.a11y().add({.id = ImGui::GetID("##import-size"), .role = Role::Label, .name = line,
                    .rect = {at, {at.x + shown->size().x, at.y + shown->size().y}}});
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  if (cancel.clicked) {
    import_open = false;
  } else if (import.clicked && import_text.size() <= kBuildAtOnceBytes) {
    home::ImportOutcome outcome = home::import_text(library, import_text, now);
    if (outcome.id) {
      import_text = std::string();
      import_open = false;
      action = HomeAction::open(*outcome.id);
    } else {
      import_error = std::move(outcome.error);
    }
  } else if (import.clicked) {
    import_job = std::make_shared<home::ImportJob>(import_text, now, ctx.repaint_handle(), import_build);
  }
  if (import_job) {
    // The progress line follows the worker; its end asks for a frame of its own.
    ctx.request_repaint_after(kProgressRefresh);
  }
  return close;
}

}  // namespace vornalith
