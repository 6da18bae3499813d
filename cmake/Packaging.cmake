# The Debian package is assembled from a built tree by cmake/make-deb.sh, with dpkg's own
# tools (scripts/package.sh does it all). Its metadata lives in data/deb/: the control
# file, the changelog (which gives the package's version) and the copyright file.

# The changelog's latest entry and the project's version must name the same release.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/deb/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^twoforms \\(([^)]+)\\) ")
  message(FATAL_ERROR "data/deb/changelog: no entry at the top")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "data/deb/changelog's latest entry is ${CMAKE_MATCH_1}, the project "
    "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()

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
  "source_dir=${PROJECT_SOURCE_DIR}\nunfit=${unfit}\n")
