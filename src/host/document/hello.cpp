// The hello reply and the snapshots it shares with the editor's pushed events.
#include <cmath>

#include "host/document/document_impl.h"
#include "host/document/state_parts.h"

namespace vesk::host {

Json HostDocument::transport_snapshot() const {
  const TransportRecord t = transport_read();
  Json out = Json::object();
  out["valid"] = t.valid != 0;
  out["tempo"] = t.tempo;
  out["playing"] = t.playing != 0;
  out["positionSamples"] = t.position;
  // 96000 samples at 48000 Hz give 2.0 seconds; without a sample rate the result is 0 instead of a
  // division by zero.
  out["positionSeconds"] = t.sample_rate > 0.0 ? static_cast<double>(t.position) / t.sample_rate : 0.0;
  out["sampleRate"] = t.sample_rate;
  // The host's own beat is preferred. Otherwise it is worked out as if the tempo had been constant
  // from position 0: 120 beats a minute at 2 seconds is beat 4. Without a valid transport, tempo
  // or rate it is null.
  if (std::isfinite(t.beat)) out["beat"] = t.beat;
  else if (t.valid == 1 && t.tempo > 0.0 && t.sample_rate > 0.0)
    out["beat"] = t.tempo * (static_cast<double>(t.position) / t.sample_rate) / 60.0;
  else out["beat"] = nullptr;
  return out;
}

Json HostDocument::meter_snapshot() const {
  const RtDocument& rt = impl_->rt;
  Json out = Json::object({{"in", rt.input_level()}, {"out", rt.output_level()}});
  // The field holds the voice count plus one, so 0 means no count and the key is left out, while 1
  // reports zero voices.
  if (const std::uint32_t v = rt.voices_field(); v != 0) out["voices"] = v - 1;
  return out;
}

// Starts at the first rise through zero in the window's first half, so that a steady wave is drawn
// from the same phase each time; with no such crossing it starts at 0. The result can be shorter
// than asked: a start of 300 in a window of 1024 leaves 724 samples.
std::vector<float> HostDocument::scope_snapshot(std::size_t count) const {
  const std::vector<float> w = impl_->rt.scope_window();
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < RtDocument::kScopeWindow / 2; ++i)
    if (w[i] < 0.0f && w[i + 1] >= 0.0f) {
      start = i + 1;
      break;
    }
  const std::size_t end = std::min(w.size(), start + count);
  return std::vector<float>(w.begin() + static_cast<std::ptrdiff_t>(start), w.begin() + static_cast<std::ptrdiff_t>(end));
}

// Must be called without the document lock, which seq() takes.
Json HostDocument::hello_common() {
  const Impl& m = *impl_;
  const PluginDescriptor& d = m.d;
  Json presets = Json::array();
  for (const Preset& p : m.presets) presets.push_back(p.name);
  const std::uint32_t step = m.rt.step();
  Json out = Json::object();
  out["instance"] = m.instance_id;
  out["format"] = format_name(m.format);
  out["host"] = doc_host_name();
  out["product"] = d.id;
  out["kind"] = plugin_kind_text(d.kind);
  out["name"] = d.name;
  out["vendor"] = d.vendor;
  out["version"] = d.version;
  out["yolnPort"] = m.yoln_port.load(std::memory_order_relaxed);
  out["seq"] = seq();
  out["jacks"] = Json::object({{"outputs", d.outputs}, {"inputs", d.inputs}});
  out["presets"] = std::move(presets);
  out["transport"] = transport_snapshot();
  out["meter"] = meter_snapshot();
  // All bits set means no step and becomes -1.
  out["step"] = step == 0xFFFFFFFFu ? std::int64_t{-1} : static_cast<std::int64_t>(static_cast<std::int32_t>(step));
  out["editorSize"] = Json::array({d.editor_width, d.editor_height});
  return out;
}

Json HostDocument::hello_build() {
  const Impl& m = *impl_;
  const PluginDescriptor& d = m.d;
  // The state with a revision it is at least as new as: a page takes the revision as the one its
  // controls show and drops every pushed state up to it, so a revision read after the state (a
  // commit landing in between) would hide that commit from the page.
  const auto [taken, state] = consistent_snapshot();
  const bool half = m.present();
  Json out = hello_common();
  out["revision"] = taken;
  out["state"] = plugin_state_to_json(state);
  if (half) {
    const EngineLimits l = m.limits();
    const std::uint64_t size = plugin_state_encoded_len(state);
    out["tableHash"] = m.engine->table_hash();
    out["bytes"] = size;
    // A state that fits in one message counts as one part; only a larger one is divided by the
    // part size.
    out["parts"] = size <= l.max_message_bytes ? 1 : parts_count(size, l.part_bytes);
  } else {
    // Without a half the page gets the full parameter descriptors; with one it gets the table's
    // hash instead.
    Json params = Json::array();
    for (const ParamSpec& row : d.params) params.push_back(param_descriptor_to_json(row));
    out["params"] = std::move(params);
  }
  out["history"] = history_to_json(doc_history());
  if (half) {
    if (const auto handle = m.strong()) {
      Json extra = m.engine_instance.get()->hello_extra(handle);
      if (extra.is_object()) {
        // The half's entries are also copied to the top level, where they replace keys of the same
        // name set above. "browse" is written later, so an open run wins over an entry of that
        // name.
        for (const auto& [k, v] : extra.items()) out[k] = v;
        out["hello_extra"] = std::move(extra);
      }
    }
    if (const auto run = browse_history()) out["browse"] = browse_history_to_json(*run);
  }
  return out;
}

}  // namespace vesk::host
