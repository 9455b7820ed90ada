// Where the system has no desktop portal (macOS, until its own panels are built): every panel
// answers as cancelled, as the portal backend does without a session bus.
#include "host/files/file_pickers.h"

namespace vesk::host::files {
namespace {

class NoPanels final : public PanelBackend {
 public:
  std::optional<std::vector<std::string>> open(const std::vector<std::string>&, bool, bool,
                                               const PanelWanted&) override {
    return std::nullopt;
  }
  std::optional<std::string> save(const std::string&, const std::string&, const PanelWanted&) override {
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<PanelBackend> portal_backend() { return std::make_shared<NoPanels>(); }

}  // namespace vesk::host::files
