# The Windows package: a zip holding one folder, lineq-windows-x86_64, with the three
# executables, the README and the examples folder. Made in the build folder with:
#   cpack -G ZIP
install(TARGETS lineq_cp866 lineq_win1251 lineq_utf8 RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lineq)
set(CPACK_PACKAGE_FILE_NAME lineq-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The trace of a report gives bare addresses: the executables need no symbols.
set(CPACK_STRIP_FILES ON)
include(CPack)
