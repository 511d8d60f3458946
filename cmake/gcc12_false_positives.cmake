# g++ 12 at -O3 inlines libstdc++'s vector, string and algorithm code deep
# enough to warn about copies and compares of sizes that no object can have
# (GCC bugs 105329, 105651, 106199 and kin): in some fifteen files of this tree
# and in new ones as they come. The warnings of that family stay fatal in every
# other build, the default -O2 one included, which sees the same code; only
# the Release build of g++ 12 leaves them out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(warning IN ITEMS restrict stringop-overflow stringop-overread array-bounds maybe-uninitialized)
    add_compile_options("$<$<CONFIG:Release>:-Wno-${warning}>")
  endforeach()
endif()
