# Flags for every target: no build paths in what is built, and Debian's hardening flags.

# The build's own paths stay out of the objects (debug information, __FILE__), so two
# checkouts of one commit in different folders build the same binary. GCC takes the last
# map that matches, and the build tree often lies inside the sources: its map comes last.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
if(NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

# Hardening as dpkg-buildflags gives it to a Debian package build with hardening=+all:
# stack protector, fortified libc calls, relro and bind now (PIE is the compiler's default).
# Every build gets them, so the binary that is tested and measured is the one packaged, and
# the benchmark's baseline is built the same way.
option(TWOFORMS_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT TWOFORMS_HARDENING)
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) gives the hardening flags: "
    "install it (scripts/install-deps.sh build), or configure with -DTWOFORMS_HARDENING=OFF")
endif()

# debian_flags(VARIABLE OUT): dpkg-buildflags' value of VARIABLE as a list, less what the
# build type decides (optimisation, debug information) and the path maps set above.
function(debian_flags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g[0-9]?|O[0-9sgz]?|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

debian_flags(CPPFLAGS cppflags)
debian_flags(CFLAGS cflags)
debian_flags(CXXFLAGS cxxflags)
debian_flags(LDFLAGS ldflags)

# Fortified libc calls need optimisation (glibc warns without it), and AddressSanitizer
# does the same checks its own way: neither a Debug nor a sanitizer build gets them.
set(fortify ${cppflags})
list(FILTER fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
if(NOT TWOFORMS_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${fortify}>")
endif()
add_compile_options(${cppflags} "$<$<COMPILE_LANGUAGE:C>:${cflags}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
add_link_options(${ldflags})
