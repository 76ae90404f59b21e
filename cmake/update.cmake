# The version's own translation unit, and the settings of self-update.

# mv_version_object(<target> <version>): an object library holding the version.
function(mv_version_object target version)
  if(NOT version MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "${target}: version \"${version}\" is not a plain MAJOR.MINOR.PATCH")
  endif()
  set(MV_VERSION_TEXT "${version}")
  set(MV_VERSION_MAJOR "${CMAKE_MATCH_1}")
  set(MV_VERSION_MINOR "${CMAKE_MATCH_2}")
  set(MV_VERSION_PATCH "${CMAKE_MATCH_3}")
  set(source ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/src/config/app_version.cpp.in ${source} @ONLY)
  add_library(${target} OBJECT ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()

mv_version_object(mv_version "${MV_APP_VERSION}")

# A program that trusts the placeholder can never install an update: nobody holds its secret
# half. Said loudly, since the build itself works (scripts/release.sh refuses such a program).
if(NOT MV_TEST_HOOKS AND MV_UPDATE_PUBKEY STREQUAL MV_PLACEHOLDER_UPDATE_PUBKEY)
  message(WARNING
    "MV_UPDATE_PUBKEY is the placeholder update key, whose secret half is gone: this program "
    "will refuse every update. For a release, set -DMV_UPDATE_PUBKEY to the base64 of the "
    "maker's minisign .pub file.")
endif()

# Test builds: without a key of their own, they trust one made here, at configure time, whose
# secret half the end-to-end tests sign their packages with. It never leaves the build folder.
set(MV_EFFECTIVE_UPDATE_PUBKEY "${MV_UPDATE_PUBKEY}")
if(MV_TEST_HOOKS AND MV_UPDATE_PUBKEY STREQUAL MV_PLACEHOLDER_UPDATE_PUBKEY)
  set(key_dir ${CMAKE_BINARY_DIR}/test-update-key)
  if(NOT EXISTS ${key_dir}/update.pub)
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${key_dir})
    execute_process(COMMAND ${MINISIGN} -G -W -f -p ${key_dir}/update.pub -s ${key_dir}/update.key
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND base64 -w0 ${key_dir}/update.pub OUTPUT_VARIABLE MV_EFFECTIVE_UPDATE_PUBKEY
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

# mv_next_version_build(): test builds (and the demo of scripts/run-pet.sh) also link the same
# objects with the next patch version (or MV_NEXT_VERSION): a program to update to.
function(mv_next_version_build)
  if(NOT MV_TEST_HOOKS AND NOT MV_NEXT_VERSION_BUILD)
    return()
  endif()
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" parts "${MV_APP_VERSION}")
  math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
  set(MV_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}" CACHE STRING
      "Version of mivora-pet-next, the program to update to")
  mv_version_object(mv_version_next "${MV_NEXT_VERSION}")
  add_executable(mivora-pet-next src/main.cpp)
  target_link_libraries(mivora-pet-next PRIVATE mvcore mv_version_next)
endfunction()
