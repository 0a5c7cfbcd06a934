# Build-time generators: the built-in configuration (from backend/config) and the
# packaged web assets (from the web tier's build folder), both compiled into
# kesmor_core. Included by backend/CMakeLists.txt once kesmor_core exists.

set(KESMOR_ASSET_QUALITY 9 CACHE STRING "Brotli quality (0-11) of the packaged web assets")
set(KESMOR_CONFIG_DIR "${CMAKE_SOURCE_DIR}/backend/config")
set(KESMOR_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${KESMOR_GENERATED_DIR}")

find_path(KESMOR_STB_INCLUDE stb/stb_image.h REQUIRED)

add_executable(kesmor_generate_config "${CMAKE_SOURCE_DIR}/cmake/tools/generate_config.cpp")
target_include_directories(kesmor_generate_config PRIVATE "${KESMOR_STB_INCLUDE}")
target_link_libraries(kesmor_generate_config PRIVATE nlohmann_json::nlohmann_json)
target_compile_options(kesmor_generate_config PRIVATE -Wno-unused-function)

add_executable(kesmor_pack_assets "${CMAKE_SOURCE_DIR}/cmake/tools/pack_assets.cpp")
target_link_libraries(kesmor_pack_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# The built-in configuration.
file(GLOB KESMOR_ICONS CONFIGURE_DEPENDS "${KESMOR_CONFIG_DIR}/icons/*")
set(KESMOR_CONFIG_CPP "${KESMOR_GENERATED_DIR}/built_in_config.cpp")
add_custom_command(
    OUTPUT "${KESMOR_CONFIG_CPP}"
    COMMAND kesmor_generate_config "${KESMOR_CONFIG_DIR}/kesmor.json" "${KESMOR_CONFIG_DIR}/endpoints.json"
            "${KESMOR_CONFIG_DIR}" "${KESMOR_CONFIG_CPP}"
    DEPENDS kesmor_generate_config "${KESMOR_CONFIG_DIR}/kesmor.json" "${KESMOR_CONFIG_DIR}/endpoints.json" ${KESMOR_ICONS}
    COMMENT "Generating the built-in configuration"
    VERBATIM)

# The packaged web assets. The glob runs again on every build, so a new web
# build (new hashed file names) re-packs.
if(NOT EXISTS "${KESMOR_WEB_BUILD}/index.html")
    message(FATAL_ERROR "The web tier is not built (${KESMOR_WEB_BUILD}/index.html is missing): run `make web` first.")
endif()
file(GLOB_RECURSE KESMOR_WEB_FILES CONFIGURE_DEPENDS "${KESMOR_WEB_BUILD}/*")
set(KESMOR_ASSETS_CPP "${KESMOR_GENERATED_DIR}/packaged_assets.cpp")
set(KESMOR_ASSETS_BLOB "${KESMOR_GENERATED_DIR}/packaged_assets.bin")
add_custom_command(
    OUTPUT "${KESMOR_ASSETS_CPP}" "${KESMOR_ASSETS_BLOB}"
    COMMAND kesmor_pack_assets "${KESMOR_WEB_BUILD}" "${KESMOR_ASSETS_CPP}" "${KESMOR_ASSETS_BLOB}" ${KESMOR_ASSET_QUALITY}
    DEPENDS kesmor_pack_assets ${KESMOR_WEB_FILES}
    COMMENT "Packing the web assets"
    VERBATIM)
set_source_files_properties("${KESMOR_ASSETS_CPP}" PROPERTIES OBJECT_DEPENDS "${KESMOR_ASSETS_BLOB}")

target_sources(kesmor_core PRIVATE "${KESMOR_CONFIG_CPP}" "${KESMOR_ASSETS_CPP}")
