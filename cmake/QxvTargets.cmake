# One static library per source folder: every .cpp in the folder except those
# listed in EXCLUDE, the folder's parent on the include path so code includes
# "crypto/md5.h" and the like.
function(qxv_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()  # headers only, so far
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# One GoogleTest executable per tests/ folder, labelled so the sanitizer run can pick the core.
# JOB_THREADS: the suite runs again with each of these job thread counts
# (its default run uses the machine's cores), labelled `threads` alone: the
# bytes jobs write must not depend on it, and the sanitizer run skips it.
# LARGE_REPEATS: those runs are labelled `large` instead, for a suite whose
# repeats cost more than CI's time allows (ctest -L large runs them). One
# label only: a list would be split into properties of its own.
# ONCE: a gtest filter of tests whose work is a child qxvtr's, which takes no
# job thread count from the environment: a repeat would run the same job.
function(qxv_folder_tests name)
  cmake_parse_arguments(ARG "LARGE_REPEATS" "SERIAL;ONCE" "DEPENDS;LABELS;JOB_THREADS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Line tables are all a failing test's backtrace needs; full debug information
  # for the test framework's templates would cost a third of the build.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  if(ARG_SERIAL)
    # Tests that time a whole process against a bound run alone, so that no
    # neighbour's load is counted against them.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_SERIAL}" PROPERTIES LABELS "${ARG_LABELS}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_SERIAL}" TEST_PREFIX "serial:"
                         PROPERTIES LABELS "${ARG_LABELS}" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  set(repeat_label threads)
  if(ARG_LARGE_REPEATS)
    set(repeat_label large)
  endif()
  set(repeat_filter "")
  if(ARG_ONCE)
    set(repeat_filter TEST_FILTER "-${ARG_ONCE}")
  endif()
  foreach(threads IN LISTS ARG_JOB_THREADS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "threads${threads}:" ${repeat_filter}
                         PROPERTIES LABELS ${repeat_label} ENVIRONMENT "QXV_JOB_THREADS=${threads}")
  endforeach()
endfunction()
