# find_package(GTest) in the Windows cross build: GoogleTest built from Debian's sources in
# /usr/src/googletest (package googletest) as part of this build, giving GTest::gtest and
# GTest::gtest_main like an installed GoogleTest.
if(NOT TARGET GTest::gtest)
  set(UPDATER_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with")
  if(NOT EXISTS ${UPDATER_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${UPDATER_GTEST_SOURCE}: "
                        "apt-get install googletest")
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Its own sources are not ours: no -Werror there.
  get_directory_property(_updater_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${UPDATER_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_updater_options}")
endif()
set(GTest_FOUND TRUE)
