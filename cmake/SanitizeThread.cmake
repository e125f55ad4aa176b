# The thread-sanitizer build (scripts/tsan.sh): everything this build compiles, Dear ImGui
# among it, carries ThreadSanitizer, so that a worker that still runs while exit frees what
# it reads, or a field two threads touch without their guard, stops the test or the run
# that reached it. A build of its own, with clang as the other sanitizer builds.
#
# The system libraries (HarfBuzz, FreeType, fontconfig, GLib, libsecret, libcurl, Mesa)
# are not instrumented: their own locking is invisible to the tool, so the suppressions
# file (tests/tsan.supp) names those of their frames it may let go, and why.
#
# -O1 and line tables as in the address-sanitizer build: readable reports at a bearable
# cost. NDEBUG stays: these binaries test the code that ships.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VORNALITH_SANITIZE_THREAD needs clang (scripts/tsan.sh chooses it)")
endif()
if(VORNALITH_SANITIZE)
  message(FATAL_ERROR "VORNALITH_SANITIZE and VORNALITH_SANITIZE_THREAD each need a build of their own")
endif()
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
  # The shared warning set holds options that only gcc knows.
  -Wno-unknown-warning-option)
add_link_options(-fsanitize=thread)
