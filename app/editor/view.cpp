// The canvas view and the frame steps that own it: the canvas widget and its background,
// the layout, the view requests (fit, centre-on, following), gesture zoom and scrolling,
// the pointer in map coordinates with the hovered topic, keep-in-view, and the paint pass
// of the map.
// Threading: UI thread only (the pure view functions: any thread).
#include "app/editor/view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "app/theme.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::editor {

// [SECTION] The view transform

namespace view {

ImVec2 to_map(View view, ImVec2 s) { return {(s.x - view.pan.x) / view.zoom, (s.y - view.pan.y) / view.zoom}; }

Rect visible(const Rect& canvas, View view) { return {to_map(view, canvas.min), to_map(view, canvas.max)}; }

View frame(const Rect& canvas, const Rect& area, ImVec2 inset, float min_zoom, float max_zoom) {
  const float inner_w = canvas.width() - 2 * inset.x;
  const float inner_h = canvas.height() - 2 * inset.y;
  const float zoom = std::clamp(std::min(std::max(inner_w, 1.0f) / std::max(area.width(), 1.0f),
                                         std::max(inner_h, 1.0f) / std::max(area.height(), 1.0f)),
                                min_zoom, max_zoom);
  const ImVec2 c = canvas.center();
  const ImVec2 a = area.center();
  return {{c.x - a.x * zoom, c.y - a.y * zoom}, zoom};
}

std::optional<View> fit(const Rect& canvas, const Rect& bounds) {
  if (!(canvas.width() > kFitMinCanvasWidth)) return std::nullopt;
  return frame(canvas, bounds, kFitInset, kFitMinZoom, kFitMaxZoom);
}

std::optional<View> follow(const Rect& canvas, const std::array<float, 4>& viewport) {
  const auto [x, y, w, h] = viewport;
  const double cw = std::max(static_cast<double>(canvas.width()), 1.0);
  const double ch = std::max(static_cast<double>(canvas.height()), 1.0);
  const double zoom = std::clamp(std::min(cw / std::max(static_cast<double>(w), 1.0),
                                          ch / std::max(static_cast<double>(h), 1.0)),
                                 static_cast<double>(kFollowMinZoom), static_cast<double>(kFollowMaxZoom));
  const ImVec2 c = canvas.center();
  const double pan_x = c.x - (static_cast<double>(x) + static_cast<double>(w) / 2) * zoom;
  const double pan_y = c.y - (static_cast<double>(y) + static_cast<double>(h) / 2) * zoom;
  constexpr double kMax = std::numeric_limits<float>::max();
  const auto fits = [](double v) { return std::abs(v) <= kMax; };  // false for NaN
  if (!std::isfinite(zoom) || !fits(pan_x) || !fits(pan_y)) return std::nullopt;
  const View view{{static_cast<float>(pan_x), static_cast<float>(pan_y)}, static_cast<float>(zoom)};
  const Rect shown = visible(canvas, view);
  if (!fits(shown.min.x) || !fits(shown.min.y) || !fits(shown.max.x) || !fits(shown.max.y)) return std::nullopt;
  return view;
}

View zoom_about(View view, float factor, ImVec2 anchor) {
  float zoom = std::clamp(view.zoom * factor, kMinZoom, kMaxZoom);
  // A fit or a followed view may lie outside the range; the range must not turn a step
  // around: zooming out of a fitted large map at 0.02 would otherwise jump in to 0.15.
  if (factor < 1) zoom = std::min(zoom, view.zoom);
  if (factor > 1) zoom = std::max(zoom, view.zoom);
  if (zoom == view.zoom) return view;
  const ImVec2 pan{anchor.x - (anchor.x - view.pan.x) / view.zoom * zoom,
                   anchor.y - (anchor.y - view.pan.y) / view.zoom * zoom};
  return {pan, zoom};
}

View center_on(View view, const Rect& canvas, const Rect& box) {
  const ImVec2 c = canvas.center();
  const ImVec2 b = box.center();
  return {{view.pan.x + (c.x - b.x), view.pan.y + (c.y - b.y)}, view.zoom};
}

namespace {

// Between the banner's bottom edge and a map fitted while it shows.
constexpr float kBannerGap = 12;

// The shift along one axis that brings [lo, hi] inside [inner_lo, inner_hi]; a span
// longer than the inner one is aligned with its low edge.
float shift_into(float lo, float hi, float inner_lo, float inner_hi) {
  if (lo < inner_lo || hi - lo > inner_hi - inner_lo) return inner_lo - lo;
  if (hi > inner_hi) return inner_hi - hi;
  return 0;
}

}  // namespace

std::optional<NodeId> topic_at(const MindMap& map, const render::MapLayout& layout, ImVec2 p) {
  const std::vector<NodeId> order = map.dfs();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const LayoutBox* box = layout.box(*it);
    if (box && p.x >= box->x && p.x <= box->x + box->w && p.y >= box->y && p.y <= box->y + box->h) return *it;
  }
  return std::nullopt;
}

ImVec2 keep_in_view_shift(const Rect& canvas, const Rect& box) {
  return {shift_into(box.min.x, box.max.x, canvas.min.x + kKeepInset.x, canvas.max.x - kKeepInset.x),
          shift_into(box.min.y, box.max.y, canvas.min.y + kKeepInset.y, canvas.max.y - kKeepInset.y)};
}

namespace {

// Between a topic kept in view and what it is kept clear of.
constexpr float kClearGap = 8;

bool meets(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

Rect moved(const Rect& r, ImVec2 by) { return {{r.min.x + by.x, r.min.y + by.y}, {r.max.x + by.x, r.max.y + by.y}}; }

}  // namespace

ImVec2 keep_clear_shift(const Rect& canvas, const Rect& box, std::span<const Rect> clear_of) {
  const ImVec2 shift = keep_in_view_shift(canvas, box);
  const Rect at = moved(box, shift);
  const auto blocked = [&](const Rect& r) {
    return std::any_of(clear_of.begin(), clear_of.end(), [&](const Rect& o) {
      return meets(r, {{o.min.x - kClearGap, o.min.y - kClearGap}, {o.max.x + kClearGap, o.max.y + kClearGap}});
    });
  };
  if (!blocked(at)) return shift;
  const Rect inner{{canvas.min.x + kKeepInset.x, canvas.min.y + kKeepInset.y},
                   {canvas.max.x - kKeepInset.x, canvas.max.y - kKeepInset.y}};
  const auto inside = [&](const Rect& r) {
    return r.min.x >= inner.min.x - 0.5f && r.max.x <= inner.max.x + 0.5f && r.min.y >= inner.min.y - 0.5f &&
           r.max.y <= inner.max.y + 0.5f;
  };
  // Each obstacle's four sides are the places worth trying: the nearest that holds wins.
  std::vector<ImVec2> tries;
  for (const Rect& o : clear_of) {
    tries.push_back({0, o.min.y - kClearGap - at.max.y});
    tries.push_back({0, o.max.y + kClearGap - at.min.y});
    tries.push_back({o.min.x - kClearGap - at.max.x, 0});
    tries.push_back({o.max.x + kClearGap - at.min.x, 0});
  }
  std::sort(tries.begin(), tries.end(),
            [](ImVec2 a, ImVec2 b) { return std::abs(a.x) + std::abs(a.y) < std::abs(b.x) + std::abs(b.y); });
  for (const ImVec2 t : tries) {
    const Rect r = moved(at, t);
    if (inside(r) && !blocked(r)) return {shift.x + t.x, shift.y + t.y};
  }
  return shift;
}

ImVec2 keep_grown_in_view_shift(const Rect& canvas, const Rect& box) {
  const ImVec2 shift = keep_in_view_shift(canvas, box);
  const bool inside_x = box.min.x >= canvas.min.x && box.max.x <= canvas.max.x;
  const bool inside_y = box.min.y >= canvas.min.y && box.max.y <= canvas.max.y;
  return {inside_x ? 0 : shift.x, inside_y ? 0 : shift.y};
}

}  // namespace view

// [SECTION] Frame steps

void Editor::open_canvas(Frame& f) {
  f.canvas = f.region;
  f.response = toolkit::widget::sense(f.ctx, ImGui::GetID("##editor-canvas"), f.canvas,
                                      toolkit::widget::Sense::ClickAndDrag);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(f.canvas.min, f.canvas.max, f.palette.window);
  if (f.grid) paint_dots(painter, f.canvas, view.transform(), f.palette);
}

// The kept layout is brought up to date: a frame in which the map did not change lays
// nothing out.
void Editor::lay_out(Frame& f) { canvas_.update(f.ui, f.map, view.focus, f.palette); }

void Editor::apply_view_requests(Frame& f) {
  auto set_view = [this](view::View v) {
    view.pan = v.pan;
    view.zoom = v.zoom;
  };

  if (view.fit_request) {
    // While the banner of focus or connect mode shows under the tool bar, the map is
    // fitted below it: fitted to the whole canvas, a tall focused topic's top edge stood
    // under the banner.
    Rect room = f.canvas;
    if (toolbar::shows_banner(*this)) {
      const float reach = f.region.min.y + toolbar::banner_reach() + view::kBannerGap - view::kFitInset.y;
      room.min.y = std::clamp(reach, room.min.y, std::max(room.min.y, room.max.y - 2 * view::kFitInset.y - 1));
    }
    if (auto fitted = view::fit(room, f.layout.bounds)) {
      set_view(*fitted);
      view.fit_request = false;
    }
  }

  if (auto request = std::exchange(view.center_request, std::nullopt)) {
    if (const LayoutBox* box = f.layout.box(request->id)) {
      set_view(view::center_on(view.transform(), f.canvas, view.transform().to_screen(*box)));
    } else if (request->retries > 0) {
      // The topic may get a box once an unfold or a focus change has been laid out.
      view.center_request = view::CenterRequest{request->id, static_cast<std::uint8_t>(request->retries - 1)};
    }
  }

  // The follow camera, every frame; a participant who left, or has no viewport (or an
  // unusable one), leaves the view where it is and following on.
  if (presence.following) {
    auto peer = presence.peers.find(*presence.following);
    if (peer != presence.peers.end() && peer->second.viewport)
      if (const auto followed = view::follow(f.canvas, *peer->second.viewport)) set_view(*followed);
  }
  // Then taking hold of the canvas is taking back the view (scrolling and zooming end
  // following in the next step).
  if (f.response.drag_started) presence.following.reset();
}

void Editor::zoom_and_scroll(Frame& f) {
  if (!f.response.hovered || files.lightbox) return;
  const toolkit::input::Frame& in = f.ctx.input();
  if (in.zoom_factor != 1.0f) {
    presence.following.reset();
    const ImVec2 anchor = in.pointer.pos.value_or(f.canvas.center());
    const view::View zoomed = view::zoom_about(view.transform(), in.zoom_factor, anchor);
    view.pan = zoomed.pan;
    view.zoom = zoomed.zoom;
  } else if (in.scroll_delta.x != 0 || in.scroll_delta.y != 0) {
    presence.following.reset();
    view.pan.x += in.scroll_delta.x;
    view.pan.y += in.scroll_delta.y;
  }
}

void Editor::track_pointer(Frame& f) {
  f.pointer = f.response.pointer;
  if (!f.pointer) {
    const std::optional<ImVec2>& latest = f.ctx.input().pointer.pos;
    if (latest && f.canvas.contains(*latest)) f.pointer = latest;
  }
  view.pointer.reset();
  if (f.pointer) view.pointer = view::to_map(view.transform(), *f.pointer);
  view.visible = view::visible(f.canvas, view.transform());

  f.hovered.reset();
  if (view.pointer) f.hovered = canvas_.topic_at(f.map, *view.pointer);
}

void Editor::keep_in_view(Frame& f) {
  const bool selection_changed = selection.primary != view.seen_selection;
  // The selected topic as the user sees it: its box and, while it is typed into, the
  // field drawn over it (wider than the text it holds), in map coordinates so that a
  // scroll or zoom of the user's own is no change of it.
  std::optional<Rect> extent;
  if (const LayoutBox* box = selection.primary ? f.layout.box(*selection.primary) : nullptr) {
    extent = Rect{{box->x, box->y}, {box->x + box->w, box->y + box->h}};
    if (interaction.editing && interaction.editing->node == *selection.primary && interaction.editing->field) {
      const Rect& field = *interaction.editing->field;
      extent = Rect{{std::min(extent->min.x, field.min.x), std::min(extent->min.y, field.min.y)},
                    {std::max(extent->max.x, field.max.x), std::max(extent->max.y, field.max.y)}};
    }
  }
  // The topic grew or moved since the last pass without a change of this frame's (typed
  // into by the inline editor, which comes after this step; its parent grew).
  const bool grown = extent && view.seen_extent && *extent != *view.seen_extent;
  // A change of this editor's own whose layout was made elsewhere shows in this frame: it
  // is kept in view as in the frame of the change (a topic that moved far with it, an
  // undone deletion's neighbour, is brought clear of the bars, not only to the edge).
  const bool landed = std::exchange(view.change_awaited, false);
  const bool moved = selection_changed || f.changed() || landed;
  // While topics or the canvas are dragged the user is placing things; the view stays.
  if ((moved || grown) && !interaction.drag && !f.response.dragged && extent) {
    const view::View v = view.transform();
    const Rect shown{v.to_screen(extent->min), v.to_screen(extent->max)};
    // The toasts stand over the canvas's lower middle, inside the room kept clear of the
    // bars: a topic brought into view there would stand under the message about it.
    std::vector<Rect> clear_of;
    if (const std::optional<Rect> toasts = toolbar::toasts_rect(toasts_, f)) clear_of.push_back(*toasts);
    const ImVec2 shift = moved ? view::keep_clear_shift(f.canvas, shown, clear_of)
                               : view::keep_grown_in_view_shift(f.canvas, shown);
    view.pan.x += shift.x;
    view.pan.y += shift.y;
  }
  view.seen_extent = extent;
  // A tool opened for one topic makes no sense for the next: back to the buttons at once.
  bar::follow(bar, selection.primary);
  if (selection_changed) view.seen_selection = selection.primary;
}

// While a new layout is made elsewhere, the view moves to show the topic being typed
// where it stands meanwhile (editing.cpp, beside the stand-in it keeps in view).
void keep_stand_in_in_view(Editor& editor, Frame& f);

namespace {

// Whether the primary selection is a topic being typed that the layout on screen does
// not place yet (added since): it shows at its stand-in, selected.
bool typing_new_topic(const Editor& editor, const Frame& f) {
  const std::optional<Editing>& editing = editor.interaction.editing;
  return editing && editor.selection.primary == editing->node && f.layout.box(editing->node) == nullptr;
}

}  // namespace

void Editor::paint_earlier(Frame& f) {
  keep_stand_in_in_view(*this, f);
  render::PaintState state;
  // The ring stays where the picture showed it until the change shows: the selection may
  // already name a topic the picture lacks (a duplicate) or shows far off (a deleted
  // topic's neighbour below the deleted branch). A topic being typed shows at its stand-in,
  // selected, and no ring stays on the topic it was added to.
  if (typing_new_topic(*this, f)) {
    state.selected = selection.primary;
    state.extra = selection.extra;
    state.selected_connection = selection.connection;
  } else {
    state.selected = view.shown_primary;
    state.extra = view.shown_extra;
    state.selected_connection = view.shown_connection;
  }
  if (interaction.editing) state.editing = interaction.editing->node;
  render::Shapes shapes(f.ui, f.canvas);
  canvas_.paint(shapes, canvas_.shown(), view.transform(), f.palette, state);
  if (!canvas_.painted_whole()) f.ctx.request_repaint();  // the rest of the view's texts
  shapes.flush(*ImGui::GetWindowDrawList());
}

void Editor::earlier_bar(Frame& f) {
  if (selection.connection) {
    bar::connection_bar(*this, f);
    return;
  }
  if (typing_new_topic(*this, f)) return;
  // The selection the picture shows, still there: its bar as in any frame, live (a note
  // typed into it while a peer's change is laid out keeps every key).
  if (selection.primary == view.shown_primary && selection.extra == view.shown_extra &&
      (!selection.primary || f.map.node(*selection.primary) != nullptr)) {
    bar::topic_bar(*this, f);
    return;
  }
  if (!view.shown_primary) return;
  // Else the bar of the topic the picture shows selected, placed by its box there, over
  // the map that picture was made of (a copy shares its topics): the topic may be gone
  // from the map already (deleted, cut). Its controls are inert until the change shows,
  // as the keys typed meanwhile wait: they would act on a map the picture does not show.
  MindMap shown = canvas_.shown();
  Frame earlier(f.ctx, shown, history_, selection, f.palette, f.region, f.saved, f.grid, f.versions, f.collab,
                f.layout);
  earlier.canvas = f.canvas;
  const Selection now = std::exchange(selection, Selection{view.shown_primary, view.shown_extra, std::nullopt});
  ImGui::BeginDisabled();
  bar::topic_bar(*this, earlier);
  ImGui::EndDisabled();
  selection = now;
}

void Editor::paint(Frame& f) {
  const std::optional<drag::TopicDrag>& drag = interaction.drag;
  render::PaintState state;
  if (!drag) {
    state.selected = selection.primary;
    state.extra = selection.extra;
    state.hovered = f.hovered;
    state.knob_topic = f.knob_topic;
  }
  state.selected_connection = selection.connection;
  if (f.ctx.input().pointer.dragging) state.target = f.hovered;
  if (interaction.editing) state.editing = interaction.editing->node;
  if (search.open) {
    state.search_hits = search.hits.ids();  // made with the hits: no work per frame
    state.search_current = search.current;
  }
  state.glows = presence::glows(presence, f.ctx.time(), theme::reduced_motion(f.ctx.services()));
  if (drag) state.dragged = drag->dragged;
  const std::optional<handles::EndDrag>& end_drag = interaction.end_drag;
  if (end_drag && end_drag->free_point)
    state.moved_end = std::pair{end_drag->connection, render::MovedEnd{end_drag->from_end, *end_drag->free_point}};

  render::Shapes shapes(f.ui, f.canvas);
  canvas_.paint(shapes, f.map, view.transform(), f.palette, state);
  view.shown_primary = selection.primary;
  view.shown_extra = selection.extra;
  view.shown_connection = selection.connection;
  // Topics in view that this frame had no time to measure are drawn by the next.
  if (!canvas_.painted_whole()) f.ctx.request_repaint();
  if (drag) drag::paint_preview(*this, f, shapes);
  shapes.flush(*ImGui::GetWindowDrawList());
}

}  // namespace vornalith::editor
