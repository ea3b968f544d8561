# GoogleTest: the installed x86_64 libraries for 64-bit builds, and the
# source that Debian's googletest package ships for the 32-bit builds, Linux
# and Windows.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  if(WIN32)
    # MinGW's win32 thread model has no std::mutex (GCC 12): GoogleTest takes
    # its port customisation from here, ahead of its own.
    include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/gtest-mingw)
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # The source build defines the GTest:: names that find_package gives elsewhere.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
