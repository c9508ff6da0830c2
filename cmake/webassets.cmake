# qov_webassets: the interface build (frontend/dist) embedded in the program.
# With QOV_EMBED_INTERFACE the build runs scripts/frontend.sh (npm) whenever a
# frontend source changes; otherwise a placeholder page is embedded.
set(web_dist ${CMAKE_SOURCE_DIR}/cmake/placeholder)
set(web_real 0)
set(web_stamp ${CMAKE_SOURCE_DIR}/cmake/placeholder/index.html)
if(QOV_EMBED_INTERFACE AND EXISTS ${CMAKE_SOURCE_DIR}/frontend/package.json
   AND EXISTS ${CMAKE_SOURCE_DIR}/scripts/frontend.sh)
  file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/frontend/src/*
       ${CMAKE_SOURCE_DIR}/frontend/public/*)
  file(GLOB frontend_configs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/frontend/*.html
       ${CMAKE_SOURCE_DIR}/frontend/*.json
       ${CMAKE_SOURCE_DIR}/frontend/*.ts)
  set(web_dist ${CMAKE_SOURCE_DIR}/frontend/dist)
  set(web_real 1)
  set(web_stamp ${CMAKE_BINARY_DIR}/frontend-build.stamp)
  add_custom_command(
    OUTPUT ${web_stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/frontend.sh build
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    DEPENDS ${frontend_sources} ${frontend_configs}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Building the interface (frontend/dist)"
    VERBATIM)
endif()

set(web_gen ${CMAKE_BINARY_DIR}/webassets)
file(MAKE_DIRECTORY ${web_gen})
add_custom_command(
  OUTPUT ${web_gen}/web_assets_data.S ${web_gen}/web_assets_data.cpp
  COMMAND ${CMAKE_COMMAND} -DDIST=${web_dist} -DOUT=${web_gen} -DREAL=${web_real}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${web_stamp} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the interface files"
  VERBATIM)
# .incbin pulls the files in at assembly time, so the object depends on them.
set_source_files_properties(${web_gen}/web_assets_data.S PROPERTIES OBJECT_DEPENDS ${web_stamp})

add_library(qov_webassets STATIC
  ${CMAKE_SOURCE_DIR}/runtime/webassets/web_assets.cpp
  ${web_gen}/web_assets_data.cpp
  ${web_gen}/web_assets_data.S)
target_include_directories(qov_webassets PUBLIC ${CMAKE_SOURCE_DIR})
add_executable(qov_webassets_test ${CMAKE_SOURCE_DIR}/runtime/webassets/web_assets_test.cpp)
target_link_libraries(qov_webassets_test PRIVATE qov_webassets GTest::gtest_main)
add_test(NAME qov_webassets_test COMMAND qov_webassets_test)
