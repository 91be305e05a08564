# The test builds of the three tools ("-rooted"): the same mains, reading their fixed paths
# under the directory they start in.

# The test builds are always there to build by name (the demo builds only them);
# a plain build makes them only together with the tests.
foreach(tool tavrin-query tavrin-merge tavrin-seal)
  string(REPLACE "tavrin-" "tavrin_" lib "${tool}_lib")
  tavrin_program(${tool}-rooted ${lib} ${tool}/main.cc ".")
  if(NOT tavrin_build_tests)
    set_target_properties(${tool}-rooted PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endforeach()

# Tests shorten the request limits of the test builds by writing this file into their private tree.
foreach(rooted tavrin-query-rooted tavrin-merge-rooted tavrin-seal-rooted)
  target_compile_definitions(${rooted} PRIVATE TAVRIN_TEST_LIMITS="./etc/tavrin/test-http-limits")
endforeach()

# Tests shorten the token renewal margin of the test builds that renew tokens by writing this file.
foreach(rooted tavrin-query-rooted tavrin-merge-rooted)
  target_compile_definitions(${rooted} PRIVATE TAVRIN_TEST_RENEWAL_MARGIN="./etc/tavrin/test-renewal-margin")
endforeach()

# A test holds a run of tavrin-seal between its two renames by writing this file.
target_compile_definitions(tavrin-seal-rooted PRIVATE TAVRIN_TEST_PAUSE="./etc/tavrin/test-seal-pause")
