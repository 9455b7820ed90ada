/*
 * Takes one block's input from the instance document and carries the DSP object's reports back to
 * it. take stores the document pointer that came with the input, and the report methods forward
 * through it, so they do nothing until a take has supplied one. Each take replaces the pointer, so
 * reports go to the latest block's document.
 */
#include "plugin/document_sink.h"

#include <span>
#include <utility>

namespace vesk::plugin {

std::array<std::uint32_t, 3> cable_flags(const host::PatchMatrix& matrix) noexcept {
  // Row i is input jack i; bit 0 of a row is output jack 0 ("vesk58:out").
  return {static_cast<std::uint32_t>(matrix[0] & 1u), static_cast<std::uint32_t>(matrix[1] & 1u),
          static_cast<std::uint32_t>(matrix[2] & 1u)};
}

HostRecord DocumentSink::take(host::HostDocument& doc, const TransportSnapshot& transport) noexcept {
  host::RtBlockInput in = doc.pending_take_rt(transport, 0);
  document_ = in.document;
  HostRecord record;
  // Without a new matrix the flags stay unfilled, and PluginDsp::process then skips handle_message
  // and keeps its current cables.
  record.has_snapshot = in.matrix_arrived;
  if (in.matrix_arrived) {
    const auto flags = cable_flags(in.matrix);
    for (std::size_t i = 0; i < 3; ++i) record.cable_flags[i] = flags[i];
  }
  record.transport = transport;
  record.values = in.values;
  // The record points back at this object, which must outlive its use.
  record.sink = this;
  record.sound = std::move(in.doc_value);
  record.extra = in.flag;
  return record;
}

void DocumentSink::write(const float* samples, std::size_t count) noexcept {
  if (document_ != nullptr && count > 0) document_->rt_push_scope(std::span<const float>(samples, count));
}

void DocumentSink::report_levels(float input, float output) noexcept {
  if (document_ != nullptr) document_->rt_set_levels(input, output);
}

void DocumentSink::report_value(std::uint32_t voices) noexcept {
  if (document_ != nullptr) document_->rt_set_voices(voices);
}

void DocumentSink::report_step(std::uint32_t step) noexcept {
  if (document_ != nullptr) document_->rt_set_step(step);
}

void DocumentSink::report_flag(std::uint8_t flag) noexcept {
  if (document_ != nullptr) document_->rt_set_status(flag);
}

}  // namespace vesk::plugin
