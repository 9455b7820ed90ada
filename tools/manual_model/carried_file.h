#pragma once
// Writing a data file the library carries: the text goes to a temporary file of its own beside the
// target and is then renamed over it, so that a failed write leaves the target as it was and no
// temporary file; a file that already holds the same text is left alone, so the library does not embed
// it again.

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::manual_model {

/// CT: writes `text` to `target` as above; prints what it did; false (with a message on stderr)
/// when the file cannot be written or replaced.
bool write_carried_file(const std::filesystem::path& target, std::string_view text);

}  // namespace vesk::manual_model
