# g++ 12 at -O3 inlines libstdc++'s vector and string code deep enough to warn
# about copies and compares of sizes that no object can have. These are the
# compiler's false positives, not faults in the code. Each file below turns off
# only the warning it trips, only with g++ 12 and only in the Release build
# (the one at -O3); every other compiler and build keeps all warnings fatal.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
        AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13))
  return()
endif()

# Paths are relative to the top of the tree; a source's properties belong to
# the directory that makes its targets (src, tests or tools).
function(lumafen_gcc12_false_positive)
  cmake_parse_arguments(ARG "" "" "WARNINGS;FILES" ${ARGN})
  foreach(file IN LISTS ARG_FILES)
    string(REGEX MATCH "^[^/]+" dir ${file})
    foreach(warning IN LISTS ARG_WARNINGS)
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}
                   APPEND PROPERTY COMPILE_OPTIONS "$<$<CONFIG:Release>:-Wno-${warning}>")
    endforeach()
  endforeach()
endfunction()

# "text" + std::string seen as an overlapping copy of 2^63 bytes (GCC bug 105329).
lumafen_gcc12_false_positive(WARNINGS restrict FILES
  src/main/cli_help.cpp
  src/session/session_meta.cpp
  tests/mls/message_protection_test.cpp
  tests/relay/bucket_test.cpp
  tests/session/provider_test.cpp)
# Writer::bytes, vector::insert into a fresh vector, seen as writing past its end.
lumafen_gcc12_false_positive(WARNINGS stringop-overflow FILES
  src/crypto/hpke.cpp
  src/crypto/hpke_dhkem.cpp
  src/session/signer.cpp)
# The DER helper's vector::insert after a vector's first bytes, seen as past its end.
lumafen_gcc12_false_positive(WARNINGS array-bounds stringop-overflow stringop-overread FILES
  tests/crypto/support/rsa_fixtures.cpp)
# SecretBytes copying n bytes into its new[n], seen as copying over 2^63 bytes.
lumafen_gcc12_false_positive(WARNINGS stringop-overflow array-bounds restrict FILES
  src/mls/protection/message_protection.cpp)
# std::set<Bytes> comparing two vectors, seen as reading over 2^63 bytes.
lumafen_gcc12_false_positive(WARNINGS stringop-overread FILES
  src/mls/tree/tree_validation.cpp
  src/mls/tree/treekem.cpp
  tools/test_relay/relay_server.cpp)
# A table of cases with std::string members, seen as destroyed before it was built.
lumafen_gcc12_false_positive(WARNINGS maybe-uninitialized FILES
  tests/relay/connect_relay_test.cpp
  tests/relay/queue_fetch_test.cpp)
