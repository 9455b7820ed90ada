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
  endif()
  # Once the area's folders have listed their files: one group per folder, and the control side's
  # options.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vesk_finish_area vesk_${name})")
endfunction()

function(vesk_finish_area target)
  if(VESK_UNITY_AREAS)
    vesk_group_by_folder(${target})
  endif()
  vesk_lower_control_side(${target})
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

# vesk_control_side(<target>): the files of the current folder run on the control side only (documents,
# commands, JSON, the editor socket: no function of theirs runs on the audio thread) and compile at -O1
# in the optimised builds, which takes a quarter less compile time than -O2 for this branchy,
# allocation-heavy code, whose speed is that of its allocations and parsing. Floating-point results are
# the same at every level (no contraction, no fast-math). The audio thread's code and the DSP keep the
# build type's level.
function(vesk_control_side target)
  set_property(TARGET ${target} APPEND PROPERTY VESK_CONTROL_SIDE_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

function(vesk_lower_control_side target)
  get_target_property(folders ${target} VESK_CONTROL_SIDE_FOLDERS)
  if(NOT folders)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  get_target_property(binary ${target} BINARY_DIR)
  get_target_property(unity ${target} UNITY_BUILD)
  set(options "$<$<CONFIG:RelWithDebInfo,Release>:-O1>")
  set(units)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    if(NOT folder IN_LIST folders)
      continue()
    endif()
    get_source_file_property(alone ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(unity AND NOT alone)
      # The folder's files compile as one unit that CMake writes: the options go on that unit (a file
      # with options of its own would leave it).
      cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      string(MAKE_C_IDENTIFIER "${folder}" group)
      set(path ${binary}/CMakeFiles/${target}.dir/Unity/unity_${group}_cxx.cxx)
    endif()
    list(APPEND units ${path})
  endforeach()
  list(REMOVE_DUPLICATES units)
  set_property(SOURCE ${units} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${options})
endfunction()
