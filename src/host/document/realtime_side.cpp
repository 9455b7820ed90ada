// The audio thread's share of the document: never waits, never allocates.
#include "host/document/document_impl.h"

namespace vesk::host {

RtBlockInput HostDocument::pending_take_rt(const TransportRecord& transport, std::uint8_t flag) noexcept {
  Impl& m = *impl_;
  RtBlockInput in;
  PatchMatrix matrix;
  while (m.matrix_q.try_pop(matrix)) {
    in.matrix = matrix;
    in.matrix_arrived = true;
  }
  in.transport = transport;
  in.flag = flag;
  std::shared_ptr<const Json> doc;
  // Older values are released as newer ones arrive; the control side still holds each of them.
  while (m.doc_q.try_pop(doc)) in.doc_value = std::move(doc);
  in.values = &m.values;
  in.document = &m.rt;
  return in;
}

void HostDocument::transport_store_rt(const TransportRecord& transport) noexcept {
  (void)impl_->transport.try_store(transport);
}

TransportRecord HostDocument::transport_read() const noexcept { return impl_->transport.read(); }

void HostDocument::ext_values_read_rt(std::span<float> dst) noexcept {
  Impl& m = *impl_;
  const std::size_t n = std::min(dst.size(), m.values.size());
  if (m.values.try_read_consistent(dst.first(n))) {
    for (std::size_t i = 0; i < n && i < m.last_good.size(); ++i) m.last_good[i] = dst[i];
    return;
  }
  for (std::size_t i = 0; i < n && i < m.last_good.size(); ++i) dst[i] = m.last_good[i];
}

bool HostDocument::note_take_rt(std::uint32_t& word) noexcept { return impl_->note_q.try_pop(word); }

}  // namespace vesk::host
