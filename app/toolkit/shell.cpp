// Application shell: GLFW window, GL context, ImGui back-ends and the event loop.
// Threading: UI thread only.
#include "app/toolkit/shell.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <string>

namespace vornalith::toolkit::shell {
namespace {

std::string& last_glfw_error() {
  static thread_local std::string text;
  return text;
}

void on_glfw_error(int code, const char* description) {
  last_glfw_error() = std::to_string(code) + ": " + (description ? description : "");
}

// Owns GLFW initialisation and the window for the duration of `run`.
struct GlfwSession {
  GLFWwindow* window = nullptr;
  bool initialised = false;
  ~GlfwSession() {
    if (window) glfwDestroyWindow(window);
    if (initialised) glfwTerminate();
  }
};

// Owns the ImGui context and back-ends for the duration of `run`.
struct ImguiSession {
  bool glfw = false;
  bool gl = false;
  ~ImguiSession() {
    if (gl) ImGui_ImplOpenGL3_Shutdown();
    if (glfw) ImGui_ImplGlfw_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  }
};

}  // namespace

std::optional<std::string> run(const WindowOptions& window, const std::function<App()>& make_app,
                               const RunOptions& options) {
  glfwSetErrorCallback(on_glfw_error);
  GlfwSession glfw;
  if (!glfwInit()) return "could not start the window system (" + last_glfw_error() + ")";
  glfw.initialised = true;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfw.window = glfwCreateWindow(static_cast<int>(window.width), static_cast<int>(window.height),
                                 window.title.c_str(), nullptr, nullptr);
  if (!glfw.window) return "could not create the window (" + last_glfw_error() + ")";
  glfwSetWindowSizeLimits(glfw.window, static_cast<int>(window.min_width),
                          static_cast<int>(window.min_height), GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(glfw.window);
  glfwSwapInterval(1);

  ImguiSession imgui;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  imgui.glfw = ImGui_ImplGlfw_InitForOpenGL(glfw.window, true);
  imgui.gl = imgui.glfw && ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!imgui.gl) return std::string("could not set up OpenGL 3.3 rendering");

  App app = make_app();
  for (int frame = 0; !glfwWindowShouldClose(glfw.window); ++frame) {
    if (options.max_frames >= 0 && frame >= options.max_frames) break;
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (app.frame) app.frame();
    ImGui::Render();

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(glfw.window, &width, &height);
    glViewport(0, 0, width, height);
    std::array<float, 4> clear = app.clear_color ? app.clear_color() : std::array<float, 4>{0, 0, 0, 1};
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (options.after_paint) options.after_paint(width, height);
    glfwSwapBuffers(glfw.window);
  }
  return std::nullopt;
}

}  // namespace vornalith::toolkit::shell
