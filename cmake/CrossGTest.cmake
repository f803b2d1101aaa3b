# GoogleTest for a cross build. The build machine's GoogleTest libraries are of the
# wrong kind for the target, and there is no packaged one for it, so the framework is
# built here from the sources that Debian's googletest package ships, under the
# target names that find_package(GTest) would give.
set(LINEQ_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${LINEQ_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "A cross build of the tests needs the GoogleTest sources in "
                      "${LINEQ_GTEST_SOURCE_DIR} (Debian package googletest), or -DLINEQ_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${LINEQ_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
