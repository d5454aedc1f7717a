# Run by cpack after its stripped install: the compilers' .comment notes are
# of no use in a package (Debian's own packages drop them too).
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(binary ${binaries})
  execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${binary}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy could not clean ${binary}")
  endif()
endforeach()
