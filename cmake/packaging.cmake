# sfx installed like any Linux tool: the binary, its manual sfx(1) and its
# bash completion, by `cmake --install` (make install) and as a Debian
# package by CPack (make deb). The manual is written once, in scdoc
# (doc/sfx.1.scd), and made at build time.
include(GNUInstallDirs)

find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
set(SFX_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/sfx.1)
add_custom_command(OUTPUT ${SFX_MAN_PAGE} ${SFX_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND sh -c "'${SCDOC}' < '${PROJECT_ROOT}/doc/sfx.1.scd' > '${SFX_MAN_PAGE}'"
  # -n: no name or time stamp inside, so the same page gives the same bytes.
  COMMAND sh -c "'${GZIP}' -9nc '${SFX_MAN_PAGE}' > '${SFX_MAN_PAGE}.gz'"
  DEPENDS ${PROJECT_ROOT}/doc/sfx.1.scd
  COMMENT "Making the manual sfx(1)"
  VERBATIM)
add_custom_target(sfx_manual ALL DEPENDS ${SFX_MAN_PAGE} ${SFX_MAN_PAGE}.gz)
set(SFX_COMPLETION ${PROJECT_ROOT}/completion/sfx.bash)

# What the sanitizers link in has no place on a user's machine; make install
# and make deb use a build of their own (build-install/).
if(SFX_SANITIZE)
  install(CODE "message(FATAL_ERROR \"this build has ASan and UBSan (SFX_SANITIZE=ON): install from an optimised one, e.g. make install\")")
elseif(SFX_SANITIZE_THREAD)
  install(CODE "message(FATAL_ERROR \"this build has ThreadSanitizer (SFX_SANITIZE_THREAD=ON): install from an optimised one, e.g. make install\")")
endif()
install(TARGETS sfx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SFX_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SFX_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME sfx)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wp32-sfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "wp32 maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds, lists, tests and extracts tiny self-extracting installers for Windows")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "sfx builds installers for 32-bit Windows from folders: a CRT-free stub of a few\nkilobytes with the files compressed behind it. It also lists, tests and\nextracts such installers on Linux without running them.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies from the libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Wine runs the installers it makes; not needed to make them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
