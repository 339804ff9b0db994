# What the 32-bit Windows build (cmake/i686-w64-mingw32.cmake) needs before the project's folders:
# GoogleTest from Debian's sources built with the cross compiler, RapidJSON on an include path of
# its own (not the Linux system headers), the OpenSSL DLLs that become the plug-in's resources, and a
# private Wine prefix for running the programs.
set(VK_OPENSSL_WIN_DIR ${CMAKE_BINARY_DIR}/openssl CACHE PATH
    "Folder of libcrypto-1_1.dll and libssl-1_1.dll (scripts/openssl-win.sh builds them)")
foreach(lib libcrypto-1_1.dll libssl-1_1.dll)
  if(NOT EXISTS ${VK_OPENSSL_WIN_DIR}/${lib})
    message(FATAL_ERROR "${VK_OPENSSL_WIN_DIR}/${lib} is missing: run scripts/openssl-win.sh ${VK_OPENSSL_WIN_DIR}")
  endif()
endforeach()

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

find_path(VK_HOST_RAPIDJSON rapidjson/reader.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include)
file(CREATE_LINK ${VK_HOST_RAPIDJSON}/rapidjson ${CMAKE_BINARY_DIR}/include/rapidjson SYMBOLIC)
set(RAPIDJSON_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include CACHE PATH "RapidJSON's headers only" FORCE)

# The prefix is made at build time, so that parallel tests never race to create it.
set(VK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
add_custom_command(OUTPUT ${VK_WINEPREFIX}/system.reg
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${VK_WINEPREFIX}
  COMMENT "Creating the Wine prefix ${VK_WINEPREFIX}")
add_custom_target(vk_wineprefix ALL DEPENDS ${VK_WINEPREFIX}/system.reg)

# Suites that do not run under Wine, and why:
# - tests/webservice (every vk_webservice_* suite; the folder is not added), vk_stack_test,
#   vk_stack_script_test: they test the Linux-native stack and the PHP package with the Linux
#   tools (php, curl, mariadb, bash) and hold no plug-in code; the Linux phase runs them.
# - winmsg_test: the Linux stand-in for user32 itself (platform/winmsg is not built for Windows).
# - bench/, tests/build: Linux builds only.
set(VK_WINDOWS_NOT_RUN vk_stack_test vk_stack_script_test)
# Suites that use the plug-in's data folder: on Windows the machine's common application-data
# folder, whatever the environment says, so these run one at a time.
set(VK_WINDOWS_DATA_FOLDER_TESTS
  service_unit_test service_interface_test service_datafolder_test package_cleanup_test package_stack_test
  documents_fetch_test documents_booking_test service_spine_test service_tls_failure_test service_host_test
  service_trust_test)
