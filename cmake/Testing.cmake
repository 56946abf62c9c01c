include(GoogleTest)
# brisval_test(<name> SOURCES ... LIBS ... [LABELS ...] [LOCK <resource>]
#              [WRAPPER <command>...] [PREFIX <text>]):
# one GoogleTest executable, its cases registered with CTest one by one.
# Cases of tests sharing a LOCK never run at the same time (fixed ports).
# A WRAPPER command runs the executable (listing and cases alike), for
# example in a namespace of its own. A PREFIX goes before each case's name,
# for cases that another executable has too.
function(brisval_test name)
  cmake_parse_arguments(T "" "LOCK;PREFIX" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_WRAPPER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_WRAPPER}")
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} brisval_testkit GTest::gtest GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # The generated test list cannot carry a list of labels, so several are
  # joined into one ("unit,network"); `ctest -L unit` still selects it.
  list(JOIN T_LABELS "," labels)
  set(properties LABELS "${labels}")
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  if(CMAKE_CROSSCOMPILING)
    return()  # built to run on another system (the Mac runner), which runs it directly
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${T_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
