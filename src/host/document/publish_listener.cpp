// The listener that publishes an instance's committed changes to the editor pages.
#include "host/document/document_impl.h"
#include "host/protocol/router.h"

namespace vesk::host {

bool HostDocument::listen_publish(std::shared_ptr<protocol::Router> router) {
  {
    // Registering an instance again (after a release, or by an opening editor) must not add a
    // second publisher: every change would reach the pages twice.
    std::lock_guard lock(impl_->listener_mu);
    if (impl_->publishing) return false;
    impl_->publishing = true;
  }
  listen([router = std::move(router)](const ChangeRecord& record) {
    Json payload;
    try {
      payload = change_record_to_json(record);
    } catch (const std::exception&) {
      payload = nullptr;
    }
    router->publish(protocol::ZintraEvent{"plugin.state", record.instance, std::move(payload)});
  });
  return true;
}

}  // namespace vesk::host
