# Where the programs, their manual pages, examples and completions install, and the
# package-only parts: the log directories and the machine's set-up.
include(GNUInstallDirs)
install(TARGETS tavrin-query tavrin-merge tavrin-seal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

# Manual pages, compressed as Debian installs them.
foreach(page tavrin-query.1 tavrin-merge.1 tavrin-seal.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/${page} > ${page}.gz
    DEPENDS doc/${page} VERBATIM)
  list(APPEND man_pages ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
endforeach()
add_custom_command(OUTPUT changelog.gz
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > changelog.gz
  DEPENDS packaging/changelog VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${man_pages} changelog.gz)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
install(FILES examples/tavrin-client.conf examples/alice.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT docs)
install(PROGRAMS examples/department-report.sh
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT docs)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
install(FILES packaging/completion/tavrin-query packaging/completion/tavrin-merge
  packaging/completion/tavrin-seal
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)
# The log directories belong to the package only: a plain install into a
# prefix must not touch the machine's /var/log.
install(DIRECTORY DESTINATION /var/log/tavrin-query COMPONENT logdirs EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION /var/log/tavrin-merge COMPONENT logdirs EXCLUDE_FROM_ALL)
# So are the machine's set-up: the configuration template (a conffile), the
# rotation of the two logs and the private directory of the credential files.
install(FILES packaging/tavrin-client.conf DESTINATION /etc/tavrin COMPONENT setup EXCLUDE_FROM_ALL)
install(FILES packaging/logrotate DESTINATION /etc/logrotate.d RENAME tavrin COMPONENT setup
  EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION /etc/omber DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  COMPONENT setup EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME tavrin COMPONENT setup EXCLUDE_FROM_ALL)
