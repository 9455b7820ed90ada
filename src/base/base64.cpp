#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vesk {

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // The library takes an int length: encode in whole groups of three bytes.
  constexpr std::size_t kChunk = 3 * (1u << 28);
  std::size_t done_in = 0, done_out = 0;
  while (done_in < bytes.size()) {
    const std::size_t n = std::min(kChunk, bytes.size() - done_in);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done_out),
                                        reinterpret_cast<const unsigned char*>(bytes.data() + done_in),
                                        static_cast<int>(n));
    done_in += n;
    done_out += static_cast<std::size_t>(written);
  }
  // EVP_EncodeBlock writes a terminating NUL after the text; the string's own one takes it.
  out.resize(done_out);
  return out;
}

}  // namespace vesk
