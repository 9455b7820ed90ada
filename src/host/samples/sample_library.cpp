/*
 * Turns a sample library into two JSON texts and back, keeps those texts as files in the store
 * folder, and looks up entries and kits by id. Opening goes through library_refresh for the kits
 * and tags, then reads the index for the entries. Parsing fills temporary records through the
 * field tables and moves them into the library only on success. Two fields link reading to saving:
 * file_hash tells whether the library file's bytes have changed, and file_refused makes the next
 * save set the old file aside first. An edit should run as refresh, change, save, because a
 * refresh that takes a file replaces the kits and tags in memory.
 */
#include "host/samples/sample_library.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/number_text.h"
#include "base/text_hash.h"
#include "host/files/file_io.h"
#include "host/files/user_folders.h"

namespace vesk::host::samples {
namespace {

using json::FieldTable;
using json::Reader;

// ---- writing ---------------------------------------------------------------------------------

// The shortest text that reads back to the same single-precision value, always with a fraction
// or an exponent (doubles go through the system's JSON float writer).
void append_float(std::string& out, float v) {
  // JSON has no spelling for infinity or NaN, so such a value is written as 0.0.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // to_chars gives "1" for 1.0f, which becomes "1.0"; "0.5" and "1e+20" already show they are not
  // integers and stay as they are.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_string(std::string& out, std::string_view s) { append_json_string(out, s); }

void append_entry(std::string& out, const Entry& e) {
  out += "{\"id\":";
  append_string(out, e.id);
  out += ",\"rel\":";
  append_string(out, e.rel);
  out += ",\"name\":";
  append_string(out, e.name);
  out += ",\"folder\":";
  append_string(out, e.folder);
  out += ",\"bytes\":" + std::to_string(e.bytes);
  out += ",\"mtime\":" + std::to_string(e.mtime);
  out += ",\"rate\":" + std::to_string(e.rate);
  out += ",\"channels\":" + std::to_string(e.channels);
  out += ",\"bits\":" + std::to_string(e.bits);
  out += ",\"frames\":" + std::to_string(e.frames);
  out += ",\"secs\":";
  out += json_float_text(std::isfinite(e.secs) ? e.secs : 0.0);
  out += ",\"peaks\":[";
  for (std::size_t i = 0; i < e.peaks.size(); ++i) {
    if (i > 0) out += ',';
    append_float(out, e.peaks[i]);
  }
  out += "]}";
}

// The string list in pretty form at an indent (an empty list stays on one line).
void append_pretty_strings(std::string& out, const auto& items, std::string_view indent) {
  // The opening bracket follows the key on the same line, so indent is that of the line holding
  // the key: items go two spaces deeper and the closing bracket lines up with the key.
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ",\n";
    first = false;
    out += indent;
    out += "  ";
    // Kit slots are optional strings and tags are plain ones. An empty slot is written as null
    // rather than skipped, so the slots after it keep their positions.
    if constexpr (requires { item.has_value(); }) {
      if (item) append_string(out, *item);
      else out += "null";
    } else {
      append_string(out, item);
    }
  }
  out += "\n";
  out += indent;
  out += "]";
}

// ---- reading ---------------------------------------------------------------------------------

std::uint16_t read_u16(Reader& r) {
  const std::uint32_t v = r.read_u32("u16");
  // The range is checked before narrowing: 65536 would otherwise turn into 0 and pass for a real
  // value.
  if (v > 0xFFFF) r.fail("invalid value: integer `" + std::to_string(v) + "`, expected u16");
  return static_cast<std::uint16_t>(v);
}

std::string read_rel(Reader& r) {
  std::string rel = r.read_string();
  // A stored path is used to open files under the root: it must stay a plain relative path.
  if (!files::relative_path_valid(rel)) r.fail("invalid value: `rel` is not a plain relative path");
  return rel;
}

const FieldTable<Entry> kEntry{"struct Entry", {
    {{"id", true}, [](Reader& r, Entry& e) { e.id = r.read_string(); }},
    {{"rel", true}, [](Reader& r, Entry& e) { e.rel = read_rel(r); }},
    {{"name", true}, [](Reader& r, Entry& e) { e.name = r.read_string(); }},
    {{"folder", true}, [](Reader& r, Entry& e) { e.folder = r.read_string(); }},
    {{"bytes", true}, [](Reader& r, Entry& e) { e.bytes = r.read_u64(); }},
    {{"mtime", true}, [](Reader& r, Entry& e) { e.mtime = r.read_u64(); }},
    {{"rate", true}, [](Reader& r, Entry& e) { e.rate = r.read_u32(); }},
    {{"channels", true}, [](Reader& r, Entry& e) { e.channels = read_u16(r); }},
    {{"bits", true}, [](Reader& r, Entry& e) { e.bits = read_u16(r); }},
    {{"frames", true}, [](Reader& r, Entry& e) { e.frames = r.read_u64(); }},
    {{"secs", true}, [](Reader& r, Entry& e) { e.secs = r.read_f64(); }},
    {{"peaks", true}, [](Reader& r, Entry& e) {
       // Emptied first, so running this setter again on the same entry replaces the peaks instead
       // of adding to them.
       e.peaks.clear();
       // A double past single precision's range has no float to become: it is held to the largest.
       constexpr double kMost = std::numeric_limits<float>::max();
       // For example 1e39 becomes about 3.4e38; converting it to float unclamped would be
       // undefined behaviour.
       json::read_list(r, [&] { e.peaks.push_back(f32_from_read_double(std::clamp(r.read_f64(), -kMost, kMost))); });
     }},
}};

const FieldTable<Kit> kKit{"struct Kit", {
    {{"id", true}, [](Reader& r, Kit& k) { k.id = r.read_string(); }},
    {{"name", true}, [](Reader& r, Kit& k) { k.name = r.read_string(); }},
    {{"tags", true}, [](Reader& r, Kit& k) { k.tags = json::read_text_list(r); }},
    {{"slots", true}, [](Reader& r, Kit& k) {
       k.slots.clear();
       json::read_list(r, [&] { k.slots.push_back(json::read_optional_text(r)); });
     }},
}};

// Holds a library file while it is being parsed, so a failure halfway leaves the real library as
// it was.
struct Stored {
  std::uint32_t version = 0;
  std::string root;
  UserTags tags;
  std::vector<Kit> kits;
  std::uint64_t next_kit = 0;
};

// A repeated id keeps its last list.
UserTags read_user_tags(Reader& r) {
  return json::read_map<std::set<std::string>>(r, [](Reader& v) {
    std::vector<std::string> list = json::read_text_list(v);
    // Building a set drops repeated tags and sorts them, so a list "b", "a", "b" is kept as "a",
    // "b" and is saved in that order.
    return std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  });
}

const FieldTable<Stored> kStored{"struct Stored", {
    {{"version", true}, [](Reader& r, Stored& s) { s.version = r.read_u32(); }},
    {{"root", true}, [](Reader& r, Stored& s) { s.root = r.read_string(); }},
    {{"tags", true}, [](Reader& r, Stored& s) { s.tags = read_user_tags(r); }},
    {{"kits", true}, [](Reader& r, Stored& s) {
       s.kits.clear();
       json::read_records(r, kKit, s.kits);
     }},
    {{"next_kit", true}, [](Reader& r, Stored& s) { s.next_kit = r.read_u64(); }},
}};

struct Index {
  std::vector<Entry> entries;
};

const FieldTable<Index> kIndex{"struct Index", {
    {{"entries", true}, [](Reader& r, Index& x) {
       x.entries.clear();
       json::read_records(r, kEntry, x.entries);
     }},
}};

// The number of a kit id "k{n}", or 0.
std::uint64_t kit_number(std::string_view id) noexcept {
  // An id needs the "k" and at least one more character; a 0 result lets the caller treat foreign
  // ids as having no number.
  if (id.size() < 2 || id.front() != 'k') return 0;
  std::uint64_t n = 0;
  const auto r = std::from_chars(id.data() + 1, id.data() + id.size(), n);
  // from_chars stops at the first character that is no digit, so the end is checked too: "k12"
  // gives 12, while "k12b" and a number too large for 64 bits give 0.
  return r.ec == std::errc{} && r.ptr == id.data() + id.size() ? n : 0;
}

constexpr std::uint64_t kIndexFileCap = std::uint64_t{1} << 30;  // far above 200,000 entries

// Every failure ends as none, so a missing file and an unreadable one look alike here;
// library_refresh tells them apart with its own existence check.
std::optional<std::string> read_store_file(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto got = files::file_read_regular(*path, kIndexFileCap);
  if (auto* text = std::get_if<std::string>(&got)) return std::move(*text);
  return std::nullopt;
}

}  // namespace

std::string fnv1a_hex(std::string_view bytes) {
  std::uint64_t h = fnv1a(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the right, lowest four bits first, so leading zeros stay: 0x2a gives fourteen
  // zeros and then "2a".
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

// Hashes the same path text that library_file_text writes as "root", so the file name and the
// stored root agree.
std::string root_key(std::string_view root) { return fnv1a_hex(files::path_text(root)); }

std::optional<std::string> library_file_path(const SampleLibrary& library) {
  if (!library.store) return std::nullopt;
  return *library.store + "/" + root_key(library.root) + ".library.json";
}

std::optional<std::string> index_file_path(const SampleLibrary& library) {
  if (!library.store) return std::nullopt;
  return *library.store + "/" + root_key(library.root) + ".index.json";
}

// Tags come out in id order because they sit in a map, while kits keep their order in the library.
// The layout is built by hand, so a new field needs its comma and indent here and a row in the
// matching field table.
std::string library_file_text(const SampleLibrary& library) {
  std::string out = "{\n  \"version\": 1,\n  \"root\": ";
  append_string(out, files::path_text(library.root));
  out += ",\n  \"tags\": ";
  if (library.tags.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [id, set] : library.tags) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      append_string(out, id);
      out += ": ";
      append_pretty_strings(out, set, "    ");
    }
    out += "\n  }";
  }
  out += ",\n  \"kits\": ";
  if (library.kits.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < library.kits.size(); ++i) {
      const Kit& k = library.kits[i];
      if (i > 0) out += ",\n";
      out += "    {\n      \"id\": ";
      append_string(out, k.id);
      out += ",\n      \"name\": ";
      append_string(out, k.name);
      out += ",\n      \"tags\": ";
      append_pretty_strings(out, k.tags, "      ");
      out += ",\n      \"slots\": ";
      append_pretty_strings(out, k.slots, "      ");
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += ",\n  \"next_kit\": " + std::to_string(library.next_kit) + "\n}";
  return out;
}

std::string index_file_text(const std::vector<Entry>& entries) {
  std::string out;
  // A rough guess at the size per entry that only saves reallocations; longer entries still fit,
  // as the string grows.
  out.reserve(entries.size() * 160 + 16);
  out += "{\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    append_entry(out, entries[i]);
  }
  out += "]}";
  return out;
}

bool library_file_read(std::string_view text, SampleLibrary& library) {
  Stored stored;
  // read_document gives a value that tests true on failure, hence the return of false; the library
  // has not been touched yet.
  if (json::read_document(text, [&](Reader& r) { json::read_fields(r, kStored, stored); })) return false;
  // The next number must lie above both the stored one and the kit count. With next_kit 2 and kits
  // k1, k2 and k9, this line gives max(2, 4) = 4 and the loop below raises it to 10. An id without
  // a number counts as 0 and changes nothing.
  std::uint64_t next = std::max<std::uint64_t>(stored.next_kit, stored.kits.size() + 1);
  // Ids are never reused: a file whose kits were edited by hand may hold a number past next_kit.
  for (const Kit& k : stored.kits) next = std::max(next, kit_number(k.id) + 1);
  library.tags = std::move(stored.tags);
  library.kits = std::move(stored.kits);
  library.next_kit = next;
  return true;
}

bool index_file_read(std::string_view text, std::vector<Entry>& entries) {
  Index index;
  if (json::read_document(text, [&](Reader& r) { json::read_fields(r, kIndex, index); })) return false;
  entries = std::move(index.entries);
  return true;
}

// Returns true only when new kits and tags were taken. An unchanged file, a missing one and a
// refused one all return false, and the kits and tags in memory stay.
bool library_refresh(SampleLibrary& library) {
  const auto path = library_file_path(library);
  if (!path) return false;
  const auto text = read_store_file(path);
  if (!text) {
    // A file there that cannot be read may hold the user's kits and tags all the same.
    if (files::regular_file_exists(*path)) library.file_refused = true;
    return false;
  }
  const std::uint64_t hash = fnv1a(*text);
  // Equal bytes mean nothing new to take, so edits not yet saved survive. file_refused also keeps
  // its value, so a file refused earlier stays marked.
  if (library.file_hash == hash) return false;
  // Recorded before parsing, so a malformed file is not parsed again on each refresh until its
  // bytes change.
  library.file_hash = hash;
  library.file_refused = !library_file_read(*text, library);
  return !library.file_refused;
}

SampleLibrary library_open(const std::string& root, std::optional<std::string> store) {
  SampleLibrary library;
  library.root = root;
  library.store = std::move(store);
  (void)library_refresh(library);
  // The index is separate from the kits: if it is missing or malformed, entries stay empty and
  // library_scan can build them again from the root folder.
  if (const auto text = read_store_file(index_file_path(library))) (void)index_file_read(*text, library.entries);
  return library;
}

Status library_save(SampleLibrary& library) {
  if (!library.store) return {};
  // The folder has to exist before either file is written into it.
  if (auto made = files::folders_make(*library.store); !made) return made;
  const std::string path = *library_file_path(library);
  // The flag is cleared only once the old file has been moved, so a failed move stops the save
  // before anything is overwritten and the next save tries again.
  if (library.file_refused) {
    if (auto kept = files::file_set_aside(path); !kept) return kept;
    library.file_refused = false;
  }
  const std::string text = library_file_text(library);
  if (const auto err = files::file_replace(path, text)) return fail(err->text);
  // Set as soon as the library file is replaced, before the index is written. If the index write
  // fails, the hash still matches the file on disk and the next refresh does not take our own text
  // for another writer's.
  library.file_hash = fnv1a(text);
  if (const auto err = files::file_replace(*index_file_path(library), index_file_text(library.entries)))
    return fail(err->text);
  return {};
}

const Entry* find_entry(const SampleLibrary& library, std::string_view id) noexcept {
  for (const Entry& e : library.entries)
    if (e.id == id) return &e;
  return nullptr;
}

// The lookup keeps views into ids, not copies, so passing a temporary list would leave it dangling
// once that list is gone.
EntryLookup EntryLookup::of(const SampleLibrary& library, std::span<const std::string> ids) {
  EntryLookup lookup;
  for (const std::string& id : ids) lookup.want(id);
  lookup.run(library);
  return lookup;
}

void EntryLookup::run(const SampleLibrary& library) {
  std::size_t left = 0;
  // Counts only ids still without an entry, so more ids can be noted after a run and run again:
  // with three noted and one found, left starts at 2.
  for (const auto& [id, entry] : wanted_) left += entry == nullptr ? 1 : 0;
  for (const Entry& e : library.entries) {
    // Stops as soon as the last open id is found; an id the library lacks keeps the walk going to
    // the end and stays null.
    if (left == 0) return;
    const auto it = wanted_.find(e.id);
    if (it == wanted_.end() || it->second != nullptr) continue;  // the first entry of an id holds
    it->second = &e;
    --left;
  }
}

// Null also comes back for an id that was never noted, or noted after the last run, even if the
// library has it.
const Entry* EntryLookup::find(std::string_view id) const noexcept {
  const auto it = wanted_.find(id);
  return it == wanted_.end() ? nullptr : it->second;
}

// The pointer leads into the kits vector, so adding or removing kits, or a refresh that takes a
// file, can invalidate it.
Kit* find_kit(SampleLibrary& library, std::string_view id) noexcept {
  for (Kit& k : library.kits)
    if (k.id == id) return &k;
  return nullptr;
}

const Kit* find_kit(const SampleLibrary& library, std::string_view id) noexcept {
  for (const Kit& k : library.kits)
    if (k.id == id) return &k;
  return nullptr;
}

std::optional<std::string> sample_rel(const SampleLibrary& library, std::string_view id) {
  const Entry* e = find_entry(library, id);
  if (e == nullptr) return std::nullopt;
  return e->rel;
}

std::optional<std::string> sample_path(const SampleLibrary& library, std::string_view id) {
  const Entry* e = find_entry(library, id);
  // The path is checked again because read_rel covers only entries read from the index;
  // library_scan builds its own from file names.
  if (e == nullptr || !files::relative_path_valid(e->rel)) return std::nullopt;
  return library.root + "/" + e->rel;
}

}  // namespace vesk::host::samples
