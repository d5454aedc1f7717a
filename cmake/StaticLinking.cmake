# What the door links statically. Included after ncurses and libtelnet are
# found and before the libraries that link them: a release build swaps in
# their static archives where those are installed.

# The sanitizer and fuzzer runtimes want the shared libraries, so those
# builds link the shared ones even as a release.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VANTRELL_SANITIZE AND NOT VANTRELL_FUZZ)
  # ncurses from its archives: fewer libraries for the loader to map and
  # relocate at each call.
  find_library(VANTRELL_NCURSESW_A libncursesw.a)
  find_library(VANTRELL_TINFO_A libtinfo.a)
  if(VANTRELL_NCURSESW_A AND VANTRELL_TINFO_A)
    set(CURSES_LIBRARIES ${VANTRELL_NCURSESW_A} ${VANTRELL_TINFO_A})
  endif()

  # libtelnet's archive, and zlib's, which it needs, where both are installed.
  find_library(VANTRELL_TELNET_A libtelnet.a HINTS ${TELNET_LIBRARY_DIRS})
  find_library(VANTRELL_Z_A libz.a)
  if(VANTRELL_TELNET_A AND VANTRELL_Z_A)
    set(VANTRELL_TELNET_LIBRARIES ${VANTRELL_TELNET_A} ${VANTRELL_Z_A})
  endif()
endif()

# A door is started once per call and runs for a moment: relocating a shared
# C++ runtime was most of its start-up. The sanitizer runtimes want the
# shared one, so that build keeps it.
function(vantrell_static_cxx_runtime target)
  if(NOT VANTRELL_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
