# Debian package through CPack: cpack -G DEB in the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twoforms)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "twoforms maintainers")
set(CPACK_PACKAGE_CONTACT "twoforms maintainers <twoforms@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-window desktop program with a text prompt")
set(CPACK_PACKAGE_DESCRIPTION
  "twoforms opens a window holding one button; pressing it opens a second window and\n\
hides the first. The second window's speed button asks for a line of text in a modal\n\
dialog and discards the answer. Closing a window hides it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME twoforms)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) computes Depends from the binary's libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Control files get the modes dpkg-deb and lintian expect.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
