# The crypto library's code linked statically (Linux), so the bundle copied to another machine does
# not need libcrypto.so.3 there.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
