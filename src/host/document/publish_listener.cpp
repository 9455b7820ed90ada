// The listener that publishes an instance's committed changes to the editor pages.
#include "host/document/document_impl.h"
#include "host/protocol/router.h"

namespace vesk::host {

bool HostDocument::listen_publish(std::shared_ptr<protocol::Router> router) {
  // Registering an instance again (after a release, or by an opening editor) must not add a second
  // publisher: every change would reach the pages twice. The record is written as text with the
  // state's text of its revision, which the replies of the same revision share: a change's state is
  // written once, whoever carries it.
  const std::shared_ptr<const void> owner = router;
  return listen_for(owner, [router = std::move(router), self = this](const ChangeRecord& record) {
    auto payload = std::make_shared<std::string>();
    try {
      change_record_write(record, *self->state_text(record), *payload);
    } catch (const std::exception&) {
      *payload = "null";
    }
    router->publish(protocol::ZintraEvent{"plugin.state", record.instance, nullptr, std::move(payload)});
  });
}

}  // namespace vesk::host
