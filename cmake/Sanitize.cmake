# The sanitizer build (scripts/sanitize.sh): everything this build compiles, the Dear ImGui
# sources among them, carries AddressSanitizer and UndefinedBehaviorSanitizer, so that a
# freed topic read through a kept pointer, a read past a buffer or an overflowing
# conversion stops the test that reached it. It is a build of its own, with clang as the
# fuzzers are built (the same runtime, and the one that knows -fsanitize=function).
#
# -O1 keeps the instrumented tests quick enough to run beside the main suite while
# leaving the stack traces readable; line tables are all the reports need, and cost far
# less to compile and link than full debug information. NDEBUG stays as in the release
# build: these binaries test the code that ships.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VORNALITH_SANITIZE needs clang (scripts/sanitize.sh chooses it)")
endif()
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
# Every report ends the process with a failure, so that no test passes over one.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
  # The shared warning set holds options that only gcc knows.
  -Wno-unknown-warning-option)
add_link_options(-fsanitize=address,undefined)
