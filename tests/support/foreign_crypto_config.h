#pragma once
// A host process's crypto configuration that activates only providers the library's own copy of
// the crypto code cannot load (a FIPS-only system's layout: fips and base, no default), for the
// tests that set OPENSSL_CONF to it.

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vesk::test {

/// Writes the configuration into the test's temporary folder and answers its path.
inline std::string write_foreign_crypto_config() {
  const std::string path = ::testing::TempDir() + "/foreign_crypto_" + std::to_string(::getpid()) + ".cnf";
  std::ofstream(path) << "config_diagnostics = 0\nopenssl_conf = openssl_init\n[openssl_init]\n"
                         "providers = provider_sect\n[provider_sect]\nfips = fips_sect\nbase = base_sect\n"
                         "[fips_sect]\nactivate = 1\n[base_sect]\nactivate = 1\n";
  return path;
}

}  // namespace vesk::test
