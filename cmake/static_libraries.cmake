# The crypto library's code linked statically (Linux), so the bundle copied to another machine does
# not need libcrypto.so.3 there.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# The FLAC decoder and the Ogg container library it needs, from their (position-independent)
# archives, so the bundle needs no libFLAC.so.12 either.
find_library(VESK_FLAC_ARCHIVE NAMES libFLAC.a REQUIRED)
find_library(VESK_OGG_ARCHIVE NAMES libogg.a REQUIRED)
find_path(VESK_FLAC_INCLUDE FLAC/stream_decoder.h REQUIRED)
add_library(vesk::flac STATIC IMPORTED)
set_target_properties(vesk::flac PROPERTIES
  IMPORTED_LOCATION ${VESK_FLAC_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES ${VESK_FLAC_INCLUDE}
  INTERFACE_LINK_LIBRARIES "${VESK_OGG_ARCHIVE};m")
