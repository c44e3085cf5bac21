# make deb: one Debian package of what make install lays out (CPack, DEB).
configure_file(${CMAKE_CURRENT_LIST_DIR}/postinst.in ${CMAKE_CURRENT_BINARY_DIR}/deb/postinst @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/postrm.in ${CMAKE_CURRENT_BINARY_DIR}/deb/postrm @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarsel-driver)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "Tarsel driver maintainers <driver@tarsel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CUPS driver for the Tarsel monochrome laser printers")
set(CPACK_PACKAGE_DESCRIPTION
    "Raster filters, the command filter with its status resources, PPDs and the PPD\nauto-setup tool for the Orvik, Selda and Teklo printers.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The filters run under the CUPS scheduler; ppd folders and the lp user come with it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/deb/postinst ${CMAKE_CURRENT_BINARY_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every destination is absolute (CUPS's folders, the /Library tree).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# cpack packs what is built; make deb builds first. Without this, packing
# (and a test that packs) would rebuild the whole tree, tests included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON CACHE BOOL "install and package do not build all first")
include(CPack)
