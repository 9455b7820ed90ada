/*
 * Carries out plugin requests on the document of the instance they name and turns the result into
 * a reply or a router error. PluginHandler::handle chooses between instance_method and
 * plugin_method; the latter finds the method in a table, then the instance in the registry, and
 * switches over the method. The registry hands out copies made under its mutex, so document calls
 * run without that lock. The lookup for document commands is shared by the whole process and must
 * be installed before doc-command can find a callback. hold_release finishes the gestures and
 * holds it is given.
 */
#include "host/editor/plugin_handler.h"

#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/log/host_log.h"
#include "host/document/plugin_state.h"
#include "host/document/file_tokens.h"
#include "host/editor/file_picks.h"
#include "host/editor/instance_methods.h"
#include "host/editor/method_helpers.h"
#include "host/files/set_offer.h"
#include "host/files/user_folders.h"
#include "host/files/user_methods.h"
#include "host/samples/samples_commands.h"

namespace vesk::host::editor {

using protocol::HandlerOutcome;
using protocol::RouterError;
namespace {
using Json = nlohmann::json;
}  // namespace

// ---- registry ------------------------------------------------------------------------------

void InstanceRegistry::insert(const std::string& id, Entry entry) {
  // A second insert with the same id replaces the entry. Copies handed out earlier still refer to
  // the old one.
  std::lock_guard lock(mu_);
  map_.insert_or_assign(id, std::move(entry));
}

// True means the id was registered. A request that has already fetched its copy of the entry
// carries on with it.
bool InstanceRegistry::remove(std::string_view id) {
  std::lock_guard lock(mu_);
  return map_.erase(std::string(id)) > 0;
}

// Returns a copy, since a reference into the map could be left dangling by a remove on another
// thread once the lock is released.
std::optional<InstanceRegistry::Entry> InstanceRegistry::find(std::string_view id) const {
  std::lock_guard lock(mu_);
  const auto it = map_.find(std::string(id));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

// A snapshot: instances inserted or removed afterwards do not show in it, and the caller can call
// into the documents without holding the registry's lock.
std::vector<InstanceRegistry::Entry> InstanceRegistry::entries() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  out.reserve(map_.size());
  for (const auto& [id, entry] : map_) out.push_back(entry);
  return out;
}

std::size_t InstanceRegistry::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

// ---- the plug-in's document commands ---------------------------------------------------------

namespace {

// Guards g_lookup. Requests share the lock while they look up; installing takes it alone and so
// waits for lookups in progress.
std::shared_mutex g_lookup_mu;
std::function<DocCommandFn(std::string_view)> g_lookup;

// The lookup runs with the shared lock held, so it must not call doc_command_lookup_install, which
// would wait on the same mutex. The function it returns is called later, without the lock. With no
// lookup installed the result is empty, which doc_command reports as a plug-in without a document.
DocCommandFn doc_command_find(std::string_view plugin_id) {
  std::shared_lock lock(g_lookup_mu);
  return g_lookup ? g_lookup(plugin_id) : DocCommandFn{};
}

}  // namespace

void doc_command_lookup_install(std::function<DocCommandFn(std::string_view)> lookup) {
  std::unique_lock lock(g_lookup_mu);
  g_lookup = std::move(lookup);
}

// ---- the handler ---------------------------------------------------------------------------

PluginHandler::PluginHandler(std::shared_ptr<InstanceRegistry> registry,
                             std::shared_ptr<std::atomic<std::size_t>> connections, std::uint16_t port)
    : registry_(std::move(registry)), connections_(std::move(connections)), port_(port) {}

HandlerOutcome PluginHandler::handle(protocol::ZintraCommand command, const std::shared_ptr<protocol::EventChannel>&) {
  // An instance whose document has its engine state half gets the instance methods; every other
  // request, found instance or not, the plug-in methods, which report a missing instance themselves.
  const std::string_view method = protocol::method_part(command.method);
  const std::size_t connections = connections_->load(std::memory_order_acquire);
  // "instances" lists the whole registry, so it stays out of this branch even when its parameters
  // name an instance. A missing or non-text instance also falls through to plugin_method.
  if (method != "instances" && command.params.is_object())
    if (const auto it = command.params.find("instance"); it != command.params.end() && it->is_string())
      if (const auto entry = registry_->find(it->get_ref<const std::string&>());
          entry && entry->first->state_half_present())
        return instance_method(*registry_, port_, connections, *entry, method, command.params);
  return plugin_method(*registry_, port_, connections, method, command.params);
}

// ---- methods -------------------------------------------------------------------------------

namespace {

// Not one value for each name: "hello" and "state" share Hello, and the three set-offer names
// share SetOffer, whose case passes the name on to tell them apart.
enum class Method {
  Note, Undo, Redo, Hello, DocGet, Journal, Instances, ParamSet, ParamBegin, ParamEnd, PresetLoad,
  CableConnect, CableDisconnect, DocCommand, SamplesPick, ParamTexts,
  SamplesState, SamplesRescan, SamplesOpenLast, SamplesSearch, SamplesTag, SamplesKit, SamplesSlot, SamplesLoadKit,
  SamplesAudition, SetOffer,
};

// Matches the whole name. The patch- and session families are not listed here; plugin_method
// recognises them by prefix. A new method needs an enum value, a row here and a case in the switch
// of plugin_method.
std::optional<Method> method_find(std::string_view name) {
  static constexpr std::pair<std::string_view, Method> kTable[] = {
      {"note", Method::Note},
      {"undo", Method::Undo},
      {"redo", Method::Redo},
      {"hello", Method::Hello},
      {"state", Method::Hello},
      {"doc-get", Method::DocGet},
      {"journal", Method::Journal},
      {"instances", Method::Instances},
      {"param-set", Method::ParamSet},
      {"param-begin", Method::ParamBegin},
      {"param-end", Method::ParamEnd},
      {"preset-load", Method::PresetLoad},
      {"cable-connect", Method::CableConnect},
      {"cable-disconnect", Method::CableDisconnect},
      {"doc-command", Method::DocCommand},
      {"samples-pick", Method::SamplesPick},
      {"param-texts", Method::ParamTexts},
      {"samples-state", Method::SamplesState},
      {"samples-rescan", Method::SamplesRescan},
      {"samples-open-last", Method::SamplesOpenLast},
      {"samples-search", Method::SamplesSearch},
      {"samples-tag", Method::SamplesTag},
      {"samples-kit", Method::SamplesKit},
      {"samples-slot", Method::SamplesSlot},
      {"samples-load-kit", Method::SamplesLoadKit},
      {"samples-audition", Method::SamplesAudition},
      {"set-offer", Method::SetOffer},
      {"set-offer-install", Method::SetOffer},
      {"set-offer-dismiss", Method::SetOffer},
  };
  for (const auto& [n, m] : kTable)
    if (n == name) return m;
  return std::nullopt;
}

RouterError unknown(std::string_view method) { return RouterError::unknown_method("plugin." + std::string(method)); }

// A reply whose last member is the document's current state, given in the text the state's change
// already wrote for its event: a change's state is written once, whoever carries it.
HandlerOutcome with_state(HostDocument& doc, const Json& head) {
  // The state is fetched here, after the caller has made its change and built the head, so the
  // reply shows the state that includes the change.
  protocol::ResultText out;
  append_object_with_member(head, "state", *doc.state_text_now(), out.text);
  return out;
}

// Unlike history_json, this adds no defaults and lets an exception from the conversion through.
Json history_plain(HostDocument& doc) { return history_to_json(doc.doc_history()); }

// A text member, or the error reply.
#define VESK_READ_STRING(var, params, key)                                   \
  std::string var;                                                           \
  {                                                                          \
    auto r_ = param_string(params, key);                                     \
    if (auto* e_ = std::get_if<RouterError>(&r_)) return std::move(*e_);     \
    var = std::move(std::get<std::string>(r_));                              \
  }

// 64.0 also plays at 100, because param_unsigned accepts integers and not floats.
std::uint8_t note_velocity(const Json& params) {
  // A velocity that is not a whole number from 0 up plays at 100; 0 plays at 1; above 127 at 127.
  const auto v = param_unsigned(params, "velocity");
  if (!v) return 100;
  if (*v == 0) return 1;
  // The limit is applied before the narrowing: 300 becomes 127, where a bare cast to 8 bits would
  // give 44.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(*v, 127));
}

// Runs a command of the plug-in on its document. The callback is found by plug-in id, the file
// references in the arguments are resolved to paths, the callback works out the change from a
// snapshot, and doc_apply puts it into the document. An error at one of these steps returns before
// the document is changed.
HandlerOutcome doc_command(HostDocument& doc, const Json& params) {
  const DocCommandFn callback = doc_command_find(doc.descriptor().id);
  if (!callback) return RouterError::invalid_params(doc.descriptor().name + " has no document");
  VESK_READ_STRING(command, params, "command")
  Json args = params.is_object() && params.contains("args") ? params.at("args") : Json(nullptr);
  // Files can be named by members of an object only; null, the value for missing args, and other
  // types reach the callback as they are.
  if (args.is_object()) {
    // A page never names a file by its path: files reach commands only as a sample of the open
    // library or a token of a pick or drop, and the path is attached here, after the checks.
    if (args.contains("path"))
      return RouterError::invalid_params("path: files are given by sample id or file token, never by path");
    // The refusal of "path" has to stay ahead of this call and of the sample step, which writes
    // "path" itself: after them, a path sent by the page could no longer be told from a resolved
    // one.
    auto resolved = token_resolve_args(doc.file_tokens(), args);
    if (auto* e = std::get_if<protocol::HostError>(&resolved)) return protocol::host_error_to_router(*e, "doc-command");
    args = std::move(std::get<Json>(resolved));
    // A text id must be in the instance's library. A sample that is not text is left as it is for
    // the callback to judge.
    if (const auto s = args.find("sample"); s != args.end() && s->is_string()) {
      const std::string id = s->get<std::string>();
      const auto path = samples::instance_samples(doc)->sample_path(id);
      if (!path) {
        return RouterError::invalid_params("not-found (-32023): the library lists no sample " + id +
                                           " (open a folder in the library first)");
      }
      args["path"] = files::path_text(*path);
    }
  }
  // The callback is given values and JSON, not the document, and hands its change back for
  // doc_apply to carry out.
  const auto values = doc.param_values_by_key();
  const Json current = doc.doc_get();
  auto outcome = callback(values, current, command, args);
  // Text is the callback's refusal and goes back as the error; the other alternative is a finished
  // outcome, which may or may not bring a new document.
  if (auto* text = std::get_if<std::string>(&outcome)) return RouterError::invalid_params(*text);
  auto& done = std::get<DocCommandOutcome>(outcome);
  // A command that only answers leaves done.doc empty: nothing is applied, done.set included, and
  // the reply carries the document's present seq.
  std::uint64_t seq = doc.seq();
  if (done.doc) {
    auto applied = doc.doc_apply(done.set, *done.doc, done.label, Source::Ui);
    if (!applied) return RouterError::invalid_params(applied.error());
    seq = *applied;
  }
  // The document is read again for the reply, so the page gets it as it stands after the change,
  // not as the callback returned it.
  return with_state(doc, Json{{"seq", seq}, {"label", done.label}, {"reply", std::move(done.reply)}, {"doc", doc.doc_get()}});
}

// A prefix lets the whole family through, so a misspelt name such as "session-x" passes here and
// is left to session_command; "about-get" has to match exactly.
bool session_family(std::string_view m) {
  return m.starts_with("session-") || m.starts_with("learn-") || m.starts_with("prefs-") || m == "about-get";
}

// The outcome has three cases: JSON is the reply, text is a complaint about the parameters, and
// whatever remains means the service does not know the method.
HandlerOutcome service_outcome(std::string_view method, files::ServiceOutcome outcome) {
  if (auto* v = std::get_if<Json>(&outcome)) return std::move(*v);
  if (auto* text = std::get_if<std::string>(&outcome)) return RouterError::invalid_params(std::move(*text));
  return unknown(method);
}

HandlerOutcome samples_outcome(std::string_view method, samples::InstanceSamples::Outcome outcome) {
  if (auto* e = std::get_if<protocol::HostError>(&outcome)) return protocol::host_error_to_router(*e, method);
  return std::get<Json>(std::move(outcome));
}

// The token is resolved first, so the rest works on the resolved parameters and not on those the
// page sent.
HandlerOutcome preset_load(HostDocument& doc, const Json& params) {
  // A preset is loaded by name; a file (by token) needs the engine's state half.
  auto resolved = token_resolve(doc.file_tokens(), "preset-load", params);
  if (auto* e = std::get_if<protocol::HostError>(&resolved)) return protocol::host_error_to_router(*e, "preset-load");
  const Json& p = std::get<Json>(resolved);
  // Tested before the name, so a request that holds both a path and a name gets this error and
  // does not load the preset of that name.
  if (p.is_object() && p.contains("path")) return preset_load_not_built();
  VESK_READ_STRING(name, p, "name")
  const auto seq = doc.preset_load(name);
  if (!seq) return RouterError::invalid_params(seq.error());
  return with_state(doc, Json{{"seq", *seq}});
}

}  // namespace

// The order of the checks decides the error. The method name comes first, so an unknown method is
// reported as such even without an instance; next "instances", which needs none; then the instance
// parameter and its lookup. Past that point doc is valid for every case of the switch.
HandlerOutcome plugin_method(const InstanceRegistry& registry, std::uint16_t port, std::size_t connections,
                             std::string_view method, const Json& params) {
  const auto which = method_find(method);
  const bool patch = method.starts_with("patch-");
  const bool session = session_family(method);
  if (!which && !patch && !session) return unknown(method);
  // Answered from the registry as a whole, ahead of the instance parameter, since a page may ask
  // this before it knows an id.
  if (which && *which == Method::Instances) {
    Json rows = Json::array();
    for (const auto& [doc, link] : registry.entries()) {
      rows.push_back({{"instance", doc->instance_id()},
                      {"format", std::string(format_name(doc->format()))},
                      {"host", doc->doc_host_name()},
                      {"editorOpen", doc->editors_open() != 0}});
    }
    return Json{{"yolnPort", port}, {"connections", connections}, {"instances", std::move(rows)}};
  }
  VESK_READ_STRING(instance, params, "instance")
  const auto entry = registry.find(instance);
  if (!entry) return RouterError::panel_not_found("no plug-in instance `" + instance + "` in this process");
  // The reference goes through the local copy in entry, so entry must stay in scope for as long as
  // doc is used.
  HostDocument& doc = *entry->first;
  // Patch commands receive just the plug-in's id, while session commands get the document. Both
  // are told apart from table methods by the empty which, so a name in the table would win over a
  // prefix.
  if (!which && patch) return service_outcome(method, files::patch_command(doc.descriptor().id, method, params));
  if (!which) return service_outcome(method, files::session_command(doc, method, params));
  // Captures the link and the id by value and nothing of this frame, so the sample code may keep
  // it after the request has returned.
  const auto publish = [link = entry->second, id = doc.instance_id()](Json body) { runtime_spawn(link, id, std::move(body)); };

  switch (*which) {
    case Method::Note: {
      const auto note = param_unsigned(params, "note");
      // An out-of-range note is refused, unlike a velocity, which is limited: 128 is an error, not
      // note 127.
      if (!note || *note > 127) return RouterError::invalid_params("note needs a note number 0 to 127");
      // Only the boolean false means note off. A missing "on", or a 0 in its place, starts the
      // note. params is an object here, as "instance" was read from it.
      const auto on_it = params.find("on");
      const bool on = !(on_it != params.end() && on_it->is_boolean() && !on_it->get<bool>());
      doc.note_event(static_cast<std::uint8_t>(*note), on, note_velocity(params));
      return Json{{"ok", true}};
    }
    case Method::Undo:
    case Method::Redo: {
      // Undo and redo differ in this call alone. The history is read after the step, so the reply
      // has the new counts.
      const auto done = *which == Method::Undo ? doc.doc_undo() : doc.doc_redo();
      if (!done) return RouterError::yoln(done.error());
      return with_state(doc, Json{{"history", history_plain(doc)}});
    }
    case Method::Hello: return doc.hello_build();
    case Method::DocGet: {
      // The revision read first: the document is then at least as new as the revision it is given.
      const std::uint64_t revision = doc.revision();
      return Json{{"doc", doc.doc_get()}, {"revision", revision}};
    }
    case Method::Journal: {
      // A missing, negative or fractional limit gives 50 entries; 0 is passed on as 0.
      const std::uint64_t limit = param_unsigned(params, "limit").value_or(50);
      return Json{{"instance", doc.instance_id()}, {"seq", doc.seq()}, {"entries", doc.journal_list(limit)}};
    }
    case Method::ParamSet: {
      VESK_READ_STRING(key, params, "key")
      const auto value = param_value(params);
      if (auto* e = std::get_if<RouterError>(&value)) return std::move(*e);
      // Just the JSON types were checked so far, true having become 1.0. An error from the
      // document goes back as its own text.
      const auto seq = doc.param_set(key, std::get<double>(value), Source::Ui);
      if (!seq) return RouterError::invalid_params(seq.error());
      return with_state(doc, Json{{"seq", *seq}, {"revision", doc.revision()}});
    }
    case Method::ParamBegin: {
      // Opens a gesture that param-end closes with the same key. One left open can be closed by
      // hold_release, which calls param_end for such keys.
      VESK_READ_STRING(key, params, "key")
      const auto opened = doc.param_begin(key);
      if (!opened) return RouterError::invalid_params(opened.error());
      return Json{{"ok", true}, {"opened", *opened}};
    }
    case Method::ParamEnd: {
      VESK_READ_STRING(key, params, "key")
      const auto ended = doc.param_end(key);
      if (!ended) return RouterError::invalid_params(ended.error());
      return Json{{"ok", true}};
    }
    case Method::PresetLoad: return preset_load(doc, params);
    case Method::CableConnect: {
      VESK_READ_STRING(from, params, "from")
      VESK_READ_STRING(to, params, "to")
      const auto c = param_unsigned(params, "c");
      // Limited before the cast: 300 becomes 255 rather than wrapping to 44. A missing or negative
      // "c" gives 0.
      const auto chan = static_cast<std::uint8_t>(std::min<std::uint64_t>(c.value_or(0), 255));
      const auto seq = doc.cable_connect(from, to, chan, Source::Ui);
      if (!seq) return RouterError::invalid_params(seq.error());
      return with_state(doc, Json{{"seq", *seq}});
    }
    case Method::CableDisconnect: {
      // Takes no "c": the two ends alone name what is disconnected.
      VESK_READ_STRING(from, params, "from")
      VESK_READ_STRING(to, params, "to")
      const auto seq = doc.cable_disconnect(from, to, Source::Ui);
      if (!seq) return RouterError::invalid_params(seq.error());
      return with_state(doc, Json{{"seq", *seq}});
    }
    case Method::DocCommand: return doc_command(doc, params);
    case Method::SamplesPick: return samples_pick_start(entry->first, entry->second);
    case Method::ParamTexts: {
      // The texts a host shows for the current values, in table order: a page shows the same.
      const auto values = doc.param_values_by_key();
      Json texts = Json::array();
      // Goes over the table rather than the values, so there is one text for each row. A row
      // without a current value shows its default, which keeps the later texts at their places.
      for (const ParamSpec& row : doc.descriptor().params) {
        const auto v = values.find(row.key);
        texts.push_back(doc.param_value_to_text(row.id, v != values.end() ? v->second : row.default_value));
      }
      return Json{{"revision", doc.revision()}, {"texts", std::move(texts)}};
    }
    case Method::SamplesState: return samples::instance_samples(doc)->state();
    case Method::SamplesRescan: return samples_outcome(method, samples::instance_samples(doc)->rescan(publish));
    case Method::SamplesOpenLast: {
      // The result of open_last is dropped and the state is returned whatever came of it, so the
      // page learns the outcome from the state.
      auto s = samples::instance_samples(doc);
      (void)s->open_last(publish);
      return s->state();
    }
    case Method::SamplesSearch: return samples_outcome(method, samples::instance_samples(doc)->search(params));
    case Method::SamplesTag: return samples_outcome(method, samples::instance_samples(doc)->tag(params));
    case Method::SamplesKit: return samples_outcome(method, samples::instance_samples(doc)->kit(params));
    case Method::SamplesSlot: return samples_outcome(method, samples::instance_samples(doc)->slot(params));
    case Method::SamplesLoadKit: return samples_outcome(method, samples::instance_samples(doc)->load_kit(params));
    case Method::SamplesAudition: return samples_outcome(method, samples::instance_samples(doc)->audition(params));
    case Method::SetOffer: {
      // Asked by plug-in id and not by instance, so instances of one plug-in ask about the same
      // offer.
      auto answer = files::set_offer_method(method, doc.descriptor().id, files::ui_folder_find());
      if (auto* text = std::get_if<std::string>(&answer)) return RouterError::invalid_params(std::move(*text));
      return std::get<Json>(std::move(answer));
    }
    // Already answered above the switch; the case is here to keep the switch complete.
    case Method::Instances: break;
  }
  return unknown(method);
}

#undef VESK_READ_STRING

// ---- holds ---------------------------------------------------------------------------------

void hold_release(const InstanceRegistry& registry, const std::vector<Hold>& holds) {
  // Works through the whole list: an instance that is gone is skipped and an error from param_end
  // is ignored, so one stale hold does not keep the others from being released. "~audition" is
  // released as "audition", while a key without the mark goes to param_end unchanged. The test for
  // an empty key must come before front(), which is undefined on an empty string.
  for (const Hold& hold : holds) {
    const auto entry = registry.find(hold.instance);
    if (!entry) continue;
    // Hold names ("~group", "~audition", ...) are released on the document (the group is
    // abandoned; the others matter only to an engine state half). Parameter keys end their gesture.
    if (!hold.key.empty() && hold.key.front() == '~') entry->first->hold_release(std::string_view(hold.key).substr(1));
    else (void)entry->first->param_end(hold.key);
  }
}

}  // namespace vesk::host::editor
