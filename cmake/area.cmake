# One static target per area. vesk_area(<name>) makes vesk_<name> with its alias vesk::<name>, the
# include root src/ and the strict warnings; then every folder of the area lists its own sources in
# its own CMakeLists.txt with target_sources(vesk_<name> PRIVATE ...), the area's folder included.
#
# The files of one folder compile together (a unity build per folder): the headers they share are
# then read, and the inline code they share emitted, once a folder. A name in a file's anonymous
# namespace must therefore not repeat another's of the same folder: rename it, or, where files share
# names on purpose, list them with vesk_compile_alone(). -DVESK_UNITY_AREAS=OFF compiles file by
# file (every file still compiles alone).
option(VESK_UNITY_AREAS "Compile the files of each folder of an area together" ON)

function(vesk_area name)
  add_library(vesk_${name} STATIC)
  add_library(vesk::${name} ALIAS vesk_${name})
  target_include_directories(vesk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  vesk_warnings(vesk_${name})
  if(VESK_UNITY_AREAS)
    set_target_properties(vesk_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # Once the area's folders have listed their files: one group per folder.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vesk_group_by_folder vesk_${name})")
  endif()
endfunction()

function(vesk_group_by_folder target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")  # a generator expression: left to compile alone
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" group)
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
  endforeach()
endfunction()

# vesk_compile_alone(<target> <file>...): these files of the current folder compile on their own.
function(vesk_compile_alone target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
