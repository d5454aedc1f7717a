# The compiler warnings of every target, the tests' and fuzzers' too.

option(VANTRELL_WARNINGS_AS_ERRORS "Stop the build at any warning" ON)

# The strict set: every narrowing, sign change, shadowed name and C cast is
# either gone or written out as a static_cast where it is meant.
add_compile_options(-Wall -Wextra)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wshadow;-Wconversion;-Wsign-conversion;-Wpedantic;-Wold-style-cast>")
if(VANTRELL_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports overlapping copies inside std::string that cannot happen.
  add_compile_options(-Wno-restrict)
endif()
