# One static target per area. vesk_area(<name>) makes vesk_<name> with its alias vesk::<name>, the
# include root src/ and the strict warnings; then every folder of the area lists its own sources in
# its own CMakeLists.txt with target_sources(vesk_<name> PRIVATE ...), the area's folder included.
function(vesk_area name)
  add_library(vesk_${name} STATIC)
  add_library(vesk::${name} ALIAS vesk_${name})
  target_include_directories(vesk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  vesk_warnings(vesk_${name})
endfunction()
