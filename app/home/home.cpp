// The home frame (the sidebar and the central panel over the whole window, then the
// import dialog), the home notice, the shared avatar and text-fitting pieces, and the
// places of the pieces whose screens come later.
// Threading: UI thread only.
#include "app/home/home.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <algorithm>

#include "app/home/internal.hpp"
#include "core/unicode.hpp"

namespace vornalith {

using namespace home::detail;

namespace home {

// [SECTION] The frame

HomeAction frame(toolkit::Context& ctx, HomeState& state, const Palette& palette, Library& library,
                 const HomeHub& hub, UnixSeconds now) {
  HomeAction action;
  state.land_markdown(ctx);
  release_field_on_outside_press(ctx);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  {
    Panel sidebar("##home-sidebar", {{0, 0}, {kSidebarWidth, display.y}}, palette.deepest, {18, 22});
    state.sidebar(ctx, palette, library.maps, hub, action);
  }
  {
    Panel central("##home-central", {{kSidebarWidth, 0}, display}, palette.window, {36, 28});
    state.ui(ctx, palette, hub, library, now, action);
  }
  if (state.import_open && state.import_modal(ctx, palette, library, now, action)) state.import_open = false;
  settle_import(state);
  return action;
}

// [SECTION] The home notice

std::string_view shared_map_waits_notice(bool developer_mode) {
  // A developer library has no account to wait for: the user has to sign in first.
  return developer_mode ? "Sign in to open shared maps." : "The map opens as soon as you're connected.";
}

Notice notice(std::string text, double now) { return {std::move(text), now + kNoticeSeconds}; }

float draw_notice(toolkit::Context& ctx, const Palette& palette, std::optional<Notice>& notice, float above) {
  if (!notice) return 0;
  if (ctx.time() > notice->until) {
    notice.reset();
    return 0;
  }
  constexpr float kMargin = 4;
  constexpr float kAboveBottom = 32;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const GalleyPtr g = galley(ctx, notice->text, font(13));
  const ImVec2 size{g->size().x + 2 * kMargin, g->size().y + 2 * kMargin};
  const ImVec2 min{(display.x - size.x) / 2, display.y - kAboveBottom - above - size.y};
  const Rect rect{min, {min.x + size.x, min.y + size.y}};
  // Over the panels, as a floating area.
  ImDrawList& painter = *ImGui::GetForegroundDrawList();
  soft_shadow(painter, rect, 12, palette.shadow, {0, 4}, 16);
  painter.AddRectFilled(rect.min, rect.max, palette.panel, 12);
  painter.AddRect({rect.min.x + 0.5f, rect.min.y + 0.5f}, {rect.max.x - 0.5f, rect.max.y - 0.5f}, palette.border,
                  11.5f);
  paint(ctx, painter, {min.x + kMargin, min.y + kMargin}, *g, palette.text);
  ctx.a11y().add({.id = ImGui::GetID(above > 0 ? "##home-notice-above" : "##home-notice"),
                  .role = Role::Label,
                  .name = notice->text,
                  .rect = rect});
  // Without input no frame would come to take the notice away.
  ctx.request_repaint_after(notice->until - ctx.time() + 0.05);
  constexpr float kGap = 8;
  return size.y + kGap;
}

// [SECTION] Shared pieces

std::string initial(toolkit::Context& ctx, std::string_view text) {
  const std::string_view source = text.empty() ? std::string_view("?") : text;
  // The first whole character as the text system cuts it (a flag, a joined emoji, a
  // letter with its marks), never a part of one. A cluster is short; the layout is of
  // the text's start only.
  constexpr std::size_t kHead = 64;
  const GalleyPtr head = galley(ctx, source.substr(0, std::min(source.size(), kHead)), font(12));
  const auto stops = head->caret_stops();
  std::size_t end = stops.size() > 1 ? stops[1] : 0;
  if (end == 0) (void)unicode::decode_next(source, end);
  std::string first;
  if (unicode::is_valid_utf8(source.substr(0, end))) {
    icu::StringByteSink<std::string> sink(&first);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the user's language settings must not change the letter.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(source.data(), static_cast<std::int32_t>(end)), sink, nullptr,
                              status);
    if (U_FAILURE(status)) first.clear();
  }
  if (first.empty()) unicode::append_utf8(first, unicode::kReplacement);
  return first;
}

void avatar(toolkit::Context& ctx, ImDrawList& painter, std::string_view text, ImU32 color, ImVec2 centre,
            float radius) {
  painter.AddCircleFilled(centre, radius, color);
  paint_center(ctx, painter, centre, *galley(ctx, initial(ctx, text), font(0.95f * radius, toolkit::fonts::kBold)),
               kWhite);
}

std::string fit(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format, float width) {
  toolkit::text::TextSystem& system = ctx.text();
  // Only the start of a text can show in one line of a card: a title of megabytes is
  // fitted from its first kFitBytes bytes (cut where a character starts), never walked
  // whole.
  constexpr std::size_t kFitBytes = 4096;
  std::string_view shown = text;
  if (text.size() > kFitBytes) {
    std::size_t cut = kFitBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    shown = text.substr(0, cut);
  }
  const bool whole_text = shown.size() == text.size();
  const GalleyPtr whole = system.layout(shown, format);
  if (whole_text && whole->size().x <= width) return std::string(text);

  // Candidates are the first n characters and "…", for n from one less than the count
  // (the whole shown part when the text goes on past it) down to 0; the widest that fits
  // is wanted. The glyph positions of the whole line give a first guess, which is then
  // checked against the candidates' own layouts.
  // Characters are the text system's grapheme clusters, so a flag or a joined emoji is
  // kept or cut whole. ends[n]: the byte length of the first n characters.
  std::vector<std::size_t> ends;
  ends.push_back(0);
  for (const std::uint32_t stop : whole->caret_stops())
    if (stop > ends.back()) ends.push_back(stop);
  if (ends.back() != shown.size()) ends.push_back(shown.size());
  const std::size_t count = ends.size() - 1;
  if (count == 0) return "…";  // an empty text in a width below zero
  const std::size_t most = whole_text ? count - 1 : count;
  const auto candidate = [&](std::size_t n) { return std::string(shown.substr(0, ends[n])) + "…"; };
  const auto fits = [&](std::size_t n) { return system.layout(candidate(n), format)->size().x <= width; };

  const float ellipsis = system.layout("…", format)->size().x;
  const auto stops = whole->caret_stops();
  std::size_t guess = 0;
  for (std::size_t n = 1; n <= most; ++n) {
    const auto stop = std::upper_bound(stops.begin(), stops.end(), static_cast<std::uint32_t>(ends[n]));
    const std::size_t byte = stop == stops.begin() ? 0 : *(stop - 1);
    if (whole->caret(byte).x + ellipsis > width) break;
    guess = n;
  }
  std::size_t n = guess;
  while (n < most && fits(n + 1)) ++n;
  while (!fits(n)) {
    if (n == 0) return "…";
    --n;
  }
  return candidate(n);
}

}  // namespace home

}  // namespace vornalith
