#pragma once
// The small file that tells local tools where the editor socket listens and with which token.
// It holds a secret, so it lives in a folder only its owner can enter, is created afresh with
// owner-only permissions without following links, and appears whole (written, then renamed).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::host::editor {

/// CT: the compact JSON text {"origins","pid","port","token","url"}.
std::string discovery_text(const std::vector<std::string>& origins, std::int64_t pid, std::uint16_t port,
                           const std::string& token);
/// CT: makes the folder private (0700, ours, not a link), sweeps files of processes that are gone
/// and writes this process's file; the path written, or none (failures are silent).
std::optional<std::string> discovery_write(const std::string& folder, const std::vector<std::string>& origins,
                                           std::uint16_t port, const std::string& token);

}  // namespace vesk::host::editor
