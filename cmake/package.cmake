# The Debian package of the service: `cmake --build <dir> --target package`
# (scripts/package.sh) writes database-postgres_<version>_<arch>.deb into the
# build folder. Files of the package are in packaging/deb/.

set(DBPG_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging/deb)
set(DBPG_PACKAGE_MAINTAINER "database-postgres maintainers <database-postgres@kardovente.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# The package version is the module version of the connectors table, and the
# changelog's newest entry must name it.
file(READ ${PROJECT_SOURCE_DIR}/src/cmd/CONNECTORS.json connectors)
string(JSON DBPG_PACKAGE_VERSION GET "${connectors}" database_postgres version)
file(STRINGS ${DBPG_PACKAGE_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^database-postgres \\(${DBPG_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog: the newest entry must be version ${DBPG_PACKAGE_VERSION} "
                      "(src/cmd/CONNECTORS.json), found: ${changelog_head}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DBPG_PACKAGE_DIR}/changelog)

set(config_dir /etc/kardovente/platform/plugins/database-postgres)
set(doc_dir share/doc/database-postgres)
set(staging ${PROJECT_BINARY_DIR}/package)

# Debian wants the changelog and the manual page compressed, without a time stamp.
file(MAKE_DIRECTORY ${staging})
foreach(doc changelog database-postgres.1)
  execute_process(COMMAND gzip -9nc ${DBPG_PACKAGE_DIR}/${doc} OUTPUT_FILE ${staging}/${doc}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DBPG_PACKAGE_DIR}/database-postgres.1)

# Nothing but the service: the test programs stay out of the package.
install(TARGETS database-postgres RUNTIME DESTINATION bin)
install(FILES ${DBPG_PACKAGE_DIR}/config.json DESTINATION ${config_dir})
install(FILES ${staging}/database-postgres.1.gz DESTINATION share/man/man1)
install(FILES ${DBPG_PACKAGE_DIR}/database-postgres.service DESTINATION /lib/systemd/system)
install(FILES ${DBPG_PACKAGE_DIR}/copyright ${staging}/changelog.gz ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${doc_dir})
# The notices that the embedded API browser's licence asks to pass on.
install(FILES ${DBPG_SWAGGER_UI_DIR}/NOTICE
              ${DBPG_SWAGGER_UI_DIR}/swagger-ui-bundle.js.LICENSE.txt
              ${DBPG_SWAGGER_UI_DIR}/swagger-ui-standalone-preset.js.LICENSE.txt
        DESTINATION ${doc_dir}/swagger-ui)

install(FILES ${DBPG_PACKAGE_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME database-postgres)

file(WRITE ${staging}/conffiles "${config_dir}/config.json\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME database-postgres)
set(CPACK_PACKAGE_VERSION ${DBPG_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PostgreSQL connector of the analytics platform")
# (the summary above is the synopsis line; this is the extended description)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "An HTTP/JSON service through which the platform describes, checks and\n"
    "queries PostgreSQL databases: table lists, column discovery, NDJSON row\n"
    "streams, paged rows and aggregate queries. Runs as a systemd service under\n"
    "an account of its own and logs to /var/log/database-postgres/.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DBPG_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from the binary (dpkg-shlibdeps); the maintainer
# scripts need adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${DBPG_PACKAGE_DIR}/postinst ${DBPG_PACKAGE_DIR}/prerm
                                       ${DBPG_PACKAGE_DIR}/postrm ${staging}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
