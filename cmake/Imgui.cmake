# Dear ImGui 1.86 from Debian's source package, built with 32-bit characters and the
# FreeType rasteriser, plus its GLFW and OpenGL 3 back-ends.
set(IMGUI_DIR "${VORNALITH_THIRD_PARTY}/imgui-1.86")
if(NOT EXISTS "${IMGUI_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui sources missing in ${IMGUI_DIR}: run scripts/fetch-third-party.sh")
endif()
find_package(PkgConfig REQUIRED)
find_package(Freetype REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)

add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_demo.cpp
  ${IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imgui/context.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/misc/freetype ${CMAKE_CURRENT_LIST_DIR}/imgui)
# The current context is a per-thread pointer (see imgui/vornalith_imconfig.h).
target_compile_definitions(imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE
  IMGUI_DISABLE_OBSOLETE_FUNCTIONS "IMGUI_USER_CONFIG=\"vornalith_imconfig.h\"")
target_link_libraries(imgui PUBLIC Freetype::Freetype)
target_compile_options(imgui PRIVATE -w)

# The back-ends need a window and GL; the headless tests link only `imgui`.
add_library(imgui_backends STATIC
  ${IMGUI_DIR}/backends/imgui_impl_glfw.cpp ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
target_include_directories(imgui_backends SYSTEM PUBLIC ${IMGUI_DIR}/backends)
target_link_libraries(imgui_backends PUBLIC imgui PkgConfig::GLFW3 OpenGL::GL)
target_compile_options(imgui_backends PRIVATE -w)
