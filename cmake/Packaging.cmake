# The Debian package is assembled from a built tree by cmake/make-deb.sh, with dpkg's own
# tools (scripts/package.sh does it all). Its metadata: data/deb/changelog, which gives the
# package's version and time, and the control and copyright files that data/CMakeLists.txt
# makes from the templates beside it (the changelog's version and signer are checked there).

# What make-deb.sh needs to know of this tree; it packages only a build fit to ship.
set(unfit "")
if(NOT TWOFORMS_HARDENING)
  set(unfit "built without Debian's hardening flags (TWOFORMS_HARDENING is off)")
elseif(TWOFORMS_SANITIZE)
  set(unfit "built with the sanitizers (TWOFORMS_SANITIZE is on)")
elseif(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(unfit "a '${CMAKE_BUILD_TYPE}' build: build type Release, RelWithDebInfo or MinSizeRel")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/make-deb.conf
  "source_dir=${PROJECT_SOURCE_DIR}\ndeb_dir=${PROJECT_BINARY_DIR}/data/deb\nunfit=${unfit}\n")
