# Copies of the files a module embeds as resources, which follow the content of the files.
#
#   vk_resource_copies(<target> <names-var> <copies-var> NAME=path...)
#
# sets <names-var> to the names and <copies-var> to their copies (relative paths start at the
# project's folder). What embeds a resource takes the copy and depends on it. Every build compares each file (links followed) with its copy and rewrites the
# copy, which dates it anew, only when the content differs: a package manager installs files with
# the package's older date, so an object that depended on the file's own date would keep the old
# content inside the module.
set(VK_SYNC_COPIES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VkSyncCopies.cmake)

function(vk_resource_copies target names_out copies_out)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(pairs "")
  set(copies "")
  set(names "")
  foreach(entry IN LISTS ARGN)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR path_start "${eq} + 1")
    string(SUBSTRING "${entry}" ${path_start} -1 path)
    if(NOT IS_ABSOLUTE "${path}")
      set(path ${PROJECT_SOURCE_DIR}/${path})
    endif()
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "resource ${name}: ${path} does not exist")
    endif()
    list(APPEND pairs "${path}" "${dir}/${name}")
    list(APPEND copies "${dir}/${name}")
    list(APPEND names "${name}")
  endforeach()
  # The copies exist from configuration on; the target brings them up to date on every build.
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${VK_SYNC_COPIES_SCRIPT} ${pairs} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "resources of ${target}: the copies could not be made")
  endif()
  add_custom_target(${target}_resource_copies
    COMMAND ${CMAKE_COMMAND} -P ${VK_SYNC_COPIES_SCRIPT} ${pairs}
    BYPRODUCTS ${copies}
    COMMENT "Comparing the resources of ${target} with their files"
    VERBATIM)
  add_dependencies(${target} ${target}_resource_copies)
  set(${names_out} ${names} PARENT_SCOPE)
  set(${copies_out} ${copies} PARENT_SCOPE)
endfunction()
