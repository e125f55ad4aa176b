// The UI context: ImGui set-up, feeding ImGui from the frame's input, the text system and
// ImGui's fonts, the text fields' input, and the frame's beginning and end.
// Threading: UI thread only.
#include "app/toolkit/context.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "app/toolkit/text_field.hpp"

namespace vornalith::toolkit {
namespace {

using input::Key;

int key_index(Key key) { return static_cast<int>(key); }

void configure(ImGuiIO& io) {
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // Keyboard navigation stays off so that Space, Enter and the arrows reach the frame
  // code; Tab is not mapped at all, since ImGui cycles focus with it even without
  // navigation.
  io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // A blinking caret would need a repaint every half second while a field has the focus;
  // the window sleeps between inputs instead, with the caret always shown.
  io.ConfigInputTextCursorBlink = false;
  io.MouseDoubleClickTime = 0.3f;
  io.MouseDragThreshold = 6.0f;
  io.ConfigMacOSXBehaviors = false;
  for (int& k : io.KeyMap) k = -1;
  io.KeyMap[ImGuiKey_LeftArrow] = key_index(Key::Left);
  io.KeyMap[ImGuiKey_RightArrow] = key_index(Key::Right);
  io.KeyMap[ImGuiKey_UpArrow] = key_index(Key::Up);
  io.KeyMap[ImGuiKey_DownArrow] = key_index(Key::Down);
  io.KeyMap[ImGuiKey_PageUp] = key_index(Key::PageUp);
  io.KeyMap[ImGuiKey_PageDown] = key_index(Key::PageDown);
  io.KeyMap[ImGuiKey_Home] = key_index(Key::Home);
  io.KeyMap[ImGuiKey_End] = key_index(Key::End);
  io.KeyMap[ImGuiKey_Insert] = key_index(Key::Insert);
  io.KeyMap[ImGuiKey_Delete] = key_index(Key::Delete);
  io.KeyMap[ImGuiKey_Backspace] = key_index(Key::Backspace);
  io.KeyMap[ImGuiKey_Space] = key_index(Key::Space);
  io.KeyMap[ImGuiKey_Enter] = key_index(Key::Enter);
  io.KeyMap[ImGuiKey_Escape] = key_index(Key::Escape);
  io.KeyMap[ImGuiKey_A] = key_index(Key::A);
  io.KeyMap[ImGuiKey_C] = key_index(Key::C);
  io.KeyMap[ImGuiKey_V] = key_index(Key::V);
  io.KeyMap[ImGuiKey_X] = key_index(Key::X);
  io.KeyMap[ImGuiKey_Y] = key_index(Key::Y);
  io.KeyMap[ImGuiKey_Z] = key_index(Key::Z);
}

// The glyph pages of the text system as textures of the uploader (straight alpha). The
// uploader is held weakly: the context's services own it.
text::AtlasTextures atlas_textures(const std::shared_ptr<texture::Uploader>& uploader) {
  if (!uploader) return {};
  std::weak_ptr<texture::Uploader> weak = uploader;
  auto pages = std::make_shared<int>(0);
  text::AtlasTextures textures;
  textures.create = [weak, pages](int width, int height) -> ImTextureID {
    const auto u = weak.lock();
    if (!u || width <= 0 || height <= 0) return nullptr;
    texture::RgbaImage blank;
    blank.width = static_cast<std::uint32_t>(width);
    blank.height = static_cast<std::uint32_t>(height);
    blank.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    blank.premultiplied = false;
    return u->upload("glyph-atlas-" + std::to_string((*pages)++), blank);
  };
  textures.update = [weak](ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba, int stride) {
    if (const auto u = weak.lock(); u && id) (void)u->update(id, x, y, w, h, rgba, stride);
  };
  textures.destroy = [weak](ImTextureID id) {
    if (const auto u = weak.lock(); u && id) u->release(id);
  };
  return textures;
}

// The text fields' key for one of ours; -1 for keys the fields do not handle.
int field_key(Key key) {
  switch (key) {
    case Key::Tab: return ImGuiKey_Tab;
    case Key::Left: return ImGuiKey_LeftArrow;
    case Key::Right: return ImGuiKey_RightArrow;
    case Key::Up: return ImGuiKey_UpArrow;
    case Key::Down: return ImGuiKey_DownArrow;
    case Key::PageUp: return ImGuiKey_PageUp;
    case Key::PageDown: return ImGuiKey_PageDown;
    case Key::Home: return ImGuiKey_Home;
    case Key::End: return ImGuiKey_End;
    case Key::Delete: return ImGuiKey_Delete;
    case Key::Backspace: return ImGuiKey_Backspace;
    case Key::Enter: return ImGuiKey_Enter;
    case Key::Escape: return ImGuiKey_Escape;
    case Key::A: return ImGuiKey_A;
    case Key::C: return ImGuiKey_C;
    case Key::V: return ImGuiKey_V;
    case Key::X: return ImGuiKey_X;
    case Key::Y: return ImGuiKey_Y;
    case Key::Z: return ImGuiKey_Z;
    default: return -1;
  }
}

}  // namespace

Context::Context(Services services, input::Settings settings)
    : services_(std::move(services)),
      tracker_(settings),
      text_(std::make_unique<text::TextSystem>(fonts::toolkit_defaults(), atlas_textures(services_.textures))) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  configure(io);
  io.UserData = this;
  io.ClipboardUserData = this;
  io.GetClipboardTextFn = &Context::get_clipboard;
  io.SetClipboardTextFn = &Context::set_clipboard;
  if (previous) ImGui::SetCurrentContext(previous);
}

Context::~Context() {
  give_up_paste();
  // Values may hold textures; they go before the services that release them.
  memory_.clear();
  ImGui::DestroyContext(imgui_);
}

// ImGui's own widgets never wait for the clipboard: they get the text of a paste that
// arrived in this frame for whatever takes pastes, else nothing.
const char* Context::get_clipboard(void* user_data) {
  auto* self = static_cast<Context*>(user_data);
  self->clipboard_text_.clear();
  for (const input::ClipboardEvent& e : self->frame_.clipboard) {
    if (e.kind == input::ClipboardKind::Paste && !e.target) {
      self->clipboard_text_ = e.text;
      break;
    }
  }
  return self->clipboard_text_.c_str();
}

void Context::set_clipboard(void* user_data, const char* text) {
  static_cast<Context*>(user_data)->copy_text(text ? text : "");
}

void Context::copy_text(std::string_view text) {
  if (services_.clipboard) services_.clipboard->set_text(text);
}

void Context::copy_text(std::shared_ptr<const std::string> text) {
  if (services_.clipboard && text) services_.clipboard->set_shared_text(std::move(text));
}

void Context::aim_paste(memory::Id target) {
  if (paste_ && paste_->aiming && !paste_->target) paste_->target = target;
}

std::string Context::take_paste_text(const input::ClipboardEvent& event) {
  for (input::ClipboardEvent& e : frame_.clipboard)
    if (&e == &event) return std::exchange(e.text, std::string());
  return event.text;
}

void Context::give_up_paste() {
  if (paste_) paste_->read->cancel();
  paste_.reset();
}

// Turns the tracker's paste requests into reads, and a read that ended into its paste
// (see the top of context.hpp).
void Context::take_clipboard_events() {
  using input::ClipboardKind;
  std::vector<input::ClipboardEvent> events = std::exchange(frame_.clipboard, {});
  std::vector<input::ClipboardEvent>& out = frame_.clipboard;
  const auto result_event = [](ClipboardResult result, std::optional<memory::Id> target) {
    std::optional<input::ClipboardEvent> e;
    if (auto* text = std::get_if<std::string>(&result)) e = {ClipboardKind::Paste, std::move(*text), target};
    if (auto* failed = std::get_if<ClipboardFailure>(&result))
      e = {ClipboardKind::PasteFailed, std::move(failed->reason), target};
    return e;  // no text: nothing to paste
  };
  if (paste_ && input::consume_key(frame_, {}, Key::Escape)) {
    const auto escape = static_cast<std::size_t>(Key::Escape);
    hidden_keys_[escape] = frame_.keys_down[escape];
    give_up_paste();
  }
  if (paste_) {
    if (std::optional<ClipboardResult> result = paste_->read->take()) {
      const std::optional<memory::Id> target = paste_->target;
      paste_.reset();
      if (auto e = result_event(std::move(*result), target)) out.push_back(std::move(*e));
    }
  }
  for (input::ClipboardEvent& e : events) {
    if (e.kind != ClipboardKind::Paste) {
      out.push_back(std::move(e));
      continue;
    }
    give_up_paste();  // the later paste is the one wanted
    if (!services_.clipboard) continue;
    std::shared_ptr<ClipboardRead> read =
        services_.clipboard->read([repaint = repaint_handle()] { repaint.request(); });
    if (std::optional<ClipboardResult> result = read->take()) {
      if (auto r = result_event(std::move(*result), std::nullopt)) out.push_back(std::move(*r));
    } else {
      out.push_back({ClipboardKind::PasteStarted, {}, {}});
      paste_ = PendingPaste{std::move(read), std::nullopt, 0, true};
    }
  }
}

void Context::aim_or_give_up_paste() {
  if (!paste_) return;
  if (paste_->aiming) {
    paste_->aiming = false;
    const ImGuiID active = imgui_->ActiveId;
    if (!paste_->target && active != 0 && text_->has_field(active)) {
      paste_->target = text::paste_target(active);
      paste_->field = active;
    }
    if (!paste_->target) give_up_paste();  // nothing would take it
    return;
  }
  if (paste_->field != 0 && !text::field_drawn(*text_, paste_->field, imgui_->FrameCount)) give_up_paste();
}

void Context::install_fonts(fonts::Definitions definitions) {
  text_->set_definitions(std::move(definitions));
  fonts_installed_ = true;
  build_imgui_fonts();
}

void Context::build_imgui_fonts() {
  make_current();
  ImGuiIO& io = ImGui::GetIO();
  const float ppp = text_->pixels_per_point();
  ImFontAtlas& atlas = *io.Fonts;
  atlas.Clear();
  io.FontDefault = text_->add_imgui_font(atlas, fonts::kProportional, kImGuiFontSize * ppp, true);
  atlas.Build();
  text_->finish_imgui_atlas(atlas);
  // Glyphs are rasterised for the framebuffer's pixels and laid out in points.
  io.FontGlobalScale = 1.0f / ppp;
  fonts_pixels_per_point_ = ppp;
  ++font_generation_;
}

void Context::start_system_font_loader(std::string language) {
  text_->start_system_font_loader(std::move(language), [repaint = repaint_handle()] { repaint.request(); });
}

text::FieldInput Context::field_input() const {
  text::FieldInput in;
  for (const input::KeyPress& press : frame_.presses) {
    const int key = field_key(press.key);
    if (key < 0) continue;
    // Copy, cut and paste come as the clipboard events below.
    if (press.modifiers.command && (press.key == Key::C || press.key == Key::X || press.key == Key::V)) continue;
    in.keys.push_back({key, press.modifiers.ctrl, press.modifiers.shift, press.modifiers.alt});
  }
  // The window system delivers no characters typed with Control (AltGr is not Control),
  // so every typed piece is text.
  for (const std::u32string& piece : frame_.text) in.typed += piece;
  for (const input::ClipboardEvent& e : frame_.clipboard) {
    switch (e.kind) {
      case input::ClipboardKind::Copy: in.copy = true; break;
      case input::ClipboardKind::Cut: in.cut = true; break;
      case input::ClipboardKind::Paste: in.pastes.push_back({e.text, e.target, false}); break;
      case input::ClipboardKind::PasteFailed: in.pastes.push_back({e.text, e.target, true}); break;
      case input::ClipboardKind::PasteStarted: break;
    }
  }
  const input::Pointer& p = frame_.pointer;
  if (p.pos) in.mouse = *p.pos;
  in.mouse_pressed = p.pressed[0];
  in.mouse_down = p.down[0];
  // The fields select a word on the second press; ImGui counts presses with the same
  // time and distance limits as the toolkit (0.3 s, 6 points).
  in.mouse_double = p.pressed[0] && imgui_->IO.MouseDoubleClicked[0];
  in.shift = frame_.modifiers.shift;
  return in;
}

void Context::begin_frame(const std::vector<input::RawEvent>& batch, double now,
                          ImVec2 display_size, ImVec2 framebuffer_scale) {
  make_current();
  // Text is rasterised for the surface it lands on; ImGui's fonts follow a new scale
  // before ImGui's frame starts (the atlas cannot change within a frame).
  const float ppp = framebuffer_scale.x > 0 && std::isfinite(framebuffer_scale.x) ? framebuffer_scale.x : 1.0f;
  text_->set_pixels_per_point(ppp);
  if (fonts_installed_ && ppp != fonts_pixels_per_point_) build_imgui_fonts();
  text_->begin_frame();
  repaint_->begin_frame(now);
  for (const input::RawEvent& e : batch) pending_.push(e);
  const std::array<bool, input::kKeyCount> held = pending_.held();
  std::vector<input::RawEvent> taken = pending_.take_batch(cut_);
  // Input waits, in its place in the queue, while a change the frame code started is
  // under way: nothing queued after it is taken either, so the order stays.
  const auto waits = [field = cut_ == input::Cut::IntoField](const input::RawEvent& e) {
    if (std::holds_alternative<input::ButtonEvent>(e)) return true;
    if (field) return false;  // a focused text field takes its own keys
    if (std::holds_alternative<input::TextEvent>(e)) return true;
    const auto* k = std::get_if<input::KeyEvent>(&e);
    return k && k->down && !input::is_modifier(k->key) && k->key != Key::Escape;
  };
  input_waiting_ = input_held_ && std::any_of(taken.begin(), taken.end(), waits);
  if (input_waiting_) {
    pending_.put_back(std::move(taken), held);
    taken.clear();
  }
  defer_keys_ = false;
  taken_.reset();
  const bool keys = std::any_of(taken.begin(), taken.end(), [](const input::RawEvent& e) {
    const auto* k = std::get_if<input::KeyEvent>(&e);
    return (k && k->down && !input::is_modifier(k->key)) || std::holds_alternative<input::TextEvent>(e);
  });
  if (keys) taken_ = Taken{taken, tracker_, held};
  frame_ = tracker_.next(taken, now);
  take_clipboard_events();
  // A press whose widget vanished before its release leaves nothing behind.
  if (!frame_.pointer.down[0] && !frame_.pointer.released[0]) sensed_press_ = 0;
  feed_imgui(display_size, framebuffer_scale);
  a11y_.begin_frame();
  cursor_.reset();
  ImGui::NewFrame();
  // A press frees a focused text field before any control is drawn, so that the control
  // under the pointer takes it (text_field.hpp).
  if (frame_.pointer.pressed[0] && frame_.pointer.pos) text::free_field_for_press(*text_, *frame_.pointer.pos);
}

void Context::feed_imgui(ImVec2 display_size, ImVec2 framebuffer_scale) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = display_size;
  io.DisplayFramebufferScale = framebuffer_scale;
  // ImGui needs a positive step; frames at the same instant (tests) get a tiny one.
  io.DeltaTime = started_ ? static_cast<float>(std::max(frame_.time - last_time_, 1e-4)) : 1.0f / 60.0f;
  last_time_ = frame_.time;
  started_ = true;

  const input::Pointer& p = frame_.pointer;
  io.MousePos = p.pos ? *p.pos : ImVec2(-FLT_MAX, -FLT_MAX);
  for (std::size_t i = 0; i < input::kButtonCount; ++i) io.MouseDown[i] = p.down[i];
  // Ctrl + wheel is the zoom gesture; ImGui's windows must not scroll with it.
  io.MouseWheel = frame_.wheel_notches.y;
  io.MouseWheelH = frame_.wheel_notches.x;

  io.KeyCtrl = frame_.modifiers.ctrl;
  io.KeyShift = frame_.modifiers.shift;
  io.KeyAlt = frame_.modifiers.alt;
  io.KeySuper = false;
  for (std::size_t k = 1; k < input::kKeyCount; ++k) {
    if (!frame_.keys_down[k]) hidden_keys_[k] = false;
    io.KeysDown[k] = frame_.keys_down[k] && !hidden_keys_[k];
  }
  for (const std::u32string& piece : frame_.text)
    for (char32_t c : piece) io.AddInputCharacter(static_cast<unsigned int>(c));
  if (frame_.focused != focused_) {
    focused_ = frame_.focused;
    io.AddFocusEvent(focused_);
  }
}

FrameResult Context::end_frame() {
  make_current();
  ImGui::Render();
  // Emoji that ImGui's text used for the first time join its atlas; this frame drew
  // them transparent, the next shows them.
  switch (text_->draw_wanted_imgui_emoji(*ImGui::GetIO().Fonts, *ImGui::GetDrawData())) {
    case text::ImGuiEmojiUpdate::None: break;
    case text::ImGuiEmojiUpdate::Painted:
      ++font_generation_;
      repaint_->request_now();
      break;
    case text::ImGuiEmojiUpdate::Rebuild:
      build_imgui_fonts();
      repaint_->request_now();
      break;
  }
  text_->flush_uploads();
  // Keys the frame code could not act on go back, as if this frame had not taken them.
  const bool deferred = defer_keys_ && taken_.has_value();
  keys_waiting_ = deferred || input_waiting_;
  input_held_ = std::exchange(hold_input_, false);
  if (deferred) {
    tracker_ = std::move(taken_->tracker);
    pending_.put_back(std::move(taken_->batch), taken_->held);
    // A paste its Ctrl+V started is read again when the key is taken again.
    if (paste_ && paste_->aiming) give_up_paste();
  }
  taken_.reset();
  defer_keys_ = false;
  // Input left waiting is taken by the frame after one that holds it no more.
  if (!pending_.empty() && (!keys_waiting_ || (input_waiting_ && !input_held_))) repaint_->request_now();
  aim_or_give_up_paste();
  a11y_.end_frame();
  previous_focus_ = GImGui->NavId;
  cut_ = text_field_focused() ? input::Cut::IntoField : input::Cut::Keys;
  if (auto wake = tracker_.wake_time()) repaint_->request_at(*wake);
  FrameResult result;
  result.cursor = cursor_ ? *cursor_ : cursor::from_imgui(ImGui::GetMouseCursor());
  return result;
}

bool Context::consume_key(input::Modifiers binding, input::Key key) {
  if (!input::consume_key(frame_, binding, key)) return false;
  const auto k = static_cast<std::size_t>(key);
  if (k > 0 && k < input::kKeyCount && ImGui::GetCurrentContext() == imgui_) {
    ImGuiIO& io = ImGui::GetIO();
    // Hidden for the rest of the frame and, while held, for the frames after it.
    io.KeysDown[k] = false;
    io.KeysDownDuration[k] = -1.0f;
    hidden_keys_[k] = frame_.keys_down[k];
  }
  return true;
}

bool Context::text_field_focused() const {
  const ImGuiContext& g = *imgui_;
  // The toolkit's fields hold ImGui's active id while they have the focus, without
  // ImGui's text state.
  return g.ActiveId != 0 && (g.ActiveId == g.InputTextState.ID || text_->has_field(g.ActiveId));
}

}  // namespace vornalith::toolkit
