# The Debian package: the programs, their documents, the log directories and the machine's
# set-up in one .deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "tavrin")
set(CPACK_PACKAGE_CONTACT "tavrin maintainers <tavrin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "query and update users of a Keycloak identity server")
set(CPACK_PACKAGE_DESCRIPTION "tavrin-query prints users' fields, attributes, groups and group
attributes as sorted key=value lines; tavrin-merge merges names, e-mail and
attributes from a JSON file into a user's record. Both log in with an admin
password stored as a Fernet token, which tavrin-seal writes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL programs docs logdirs setup)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completion files are read by bash-completion alone; the programs run without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
