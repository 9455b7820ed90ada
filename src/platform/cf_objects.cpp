/*
 * Builds immutable, reference-counted objects for texts, data, paths, numbers, arrays and
 * dictionaries, handed out as untyped references. Each object is a single heap block that starts
 * with a common head, through which the code finds its type, its count and its destroy function. A
 * maker returns a count of 1 that the caller must release; containers retain what they hold and
 * release it when their own count reaches zero. Readers check the type first and answer empty,
 * zero or null on a mismatch, and the views and pointers they return stay valid only while the
 * object lives.
 */
#include "platform/cf_objects.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/scalar_math.h"

namespace vesk::platform::cf {
namespace {

struct Object;
// Every object's first word. The destroy function is the one of the module that made the object.
struct Class {
  Type type;
  void (*destroy)(Object*) noexcept;
};
// This must stay the first member of every record, since a reference is cast both to this head and
// to the full record.
struct Object {
  const Class* cls;
  std::atomic<std::int64_t> refs;
};

// One block per object: the record, then its bytes or its item list.
struct Bytes {
  Object head;
  std::size_t size;
  unsigned char* bytes;
};
struct Number {
  Object head;
  bool real;
  std::int64_t i;
  double d;
};
struct Array {
  Object head;
  std::size_t count;
  const void** items;    // objects, or record addresses inside `records`
  unsigned char* records;  // null: an array of objects
  std::size_t ref_count;
  Ref* refs;  // objects held (the items, or those the records name)
};
struct Dictionary {
  Object head;
  std::size_t count;
  Ref* keys;  // string objects
  Ref* values;
};

// No destructor runs: the records hold only trivially destructible members, and their trailing
// data sits in the same block.
void destroy_plain(Object* o) noexcept { ::operator delete(static_cast<void*>(o)); }
void destroy_array(Object* o) noexcept {
  auto* a = reinterpret_cast<Array*>(o);
  // Walks the held references, not the items, because in a record array the items are addresses
  // inside this very block.
  for (std::size_t i = 0; i < a->ref_count; ++i) release(a->refs[i]);
  ::operator delete(static_cast<void*>(o));
}
void destroy_dictionary(Object* o) noexcept {
  auto* d = reinterpret_cast<Dictionary*>(o);
  for (std::size_t i = 0; i < d->count; ++i) {
    release(d->keys[i]);
    release(d->values[i]);
  }
  ::operator delete(static_cast<void*>(o));
}

const Class kString{Type::String, destroy_plain};
const Class kData{Type::Data, destroy_plain};
const Class kUrl{Type::Url, destroy_plain};
const Class kNumber{Type::Number, destroy_plain};
const Class kArray{Type::Array, destroy_array};
const Class kDictionary{Type::Dictionary, destroy_dictionary};

const Object* head(Ref r) noexcept { return static_cast<const Object*>(r); }
Object* mut(Ref r) noexcept { return const_cast<Object*>(head(r)); }

// Rounds up to the strictest standard alignment, a power of two. With 16, a size of 20 becomes 32,
// while 16 and 0 stay as they are.
constexpr std::size_t round_up(std::size_t n) noexcept { return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }

// One allocation holding the record and `extra` bytes after it; the count starts at 1.
template <class T>
T* make(const Class& cls, std::size_t extra) {
  void* block = ::operator new(round_up(sizeof(T)) + extra);
  T* t = new (block) T{};
  t->head.cls = &cls;
  // Relaxed is enough, as no other thread can know the object yet.
  t->head.refs.store(1, std::memory_order_relaxed);
  return t;
}
template <class T>
unsigned char* tail(T* t) noexcept {
  return reinterpret_cast<unsigned char*>(t) + round_up(sizeof(T));
}

// The extra byte holds a closing zero that the stored size leaves out, so "abc" takes 4 bytes and
// reports 3. A null pointer is fine with size 0, since the copy is then skipped.
Ref bytes_make(const Class& cls, const void* bytes, std::size_t size) {
  Bytes* b = make<Bytes>(cls, size + 1);
  b->size = size;
  b->bytes = tail(b);
  if (size != 0) std::memcpy(b->bytes, bytes, size);
  b->bytes[size] = 0;
  return b;
}
std::span<const unsigned char> bytes_of(Ref r, Type type) noexcept {
  if (type_of(r) != type) return {};
  const auto* b = static_cast<const Bytes*>(r);
  return {b->bytes, b->size};
}

}  // namespace

Ref retain(Ref r) noexcept {
  // The caller already holds a reference, so the count cannot reach zero meanwhile and no ordering
  // is needed.
  if (r != nullptr) mut(r)->refs.fetch_add(1, std::memory_order_relaxed);
  return r;
}

void release(Ref r) noexcept {
  if (r == nullptr) return;
  Object* o = mut(r);
  // The thread that takes the count from 1 to 0 destroys the object; acquire-release ordering
  // makes the other threads' earlier use of it complete before that.
  if (o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) o->cls->destroy(o);
}

Type type_of(Ref r) noexcept { return r == nullptr ? Type::None : head(r)->cls->type; }
std::int64_t count_of(Ref r) noexcept { return r == nullptr ? 0 : head(r)->refs.load(std::memory_order_relaxed); }

Ref string_make(std::string_view utf8) { return bytes_make(kString, utf8.data(), utf8.size()); }
std::string_view string_view_of(Ref r) noexcept {
  const auto b = bytes_of(r, Type::String);
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
std::string string_text(Ref r) { return std::string(string_view_of(r)); }

Ref data_make(const void* bytes, std::size_t size) { return bytes_make(kData, bytes, size); }
std::span<const unsigned char> data_bytes(Ref r) noexcept { return bytes_of(r, Type::Data); }

Ref url_make(std::string_view path) { return bytes_make(kUrl, path.data(), path.size()); }
std::string_view url_path(Ref r) noexcept {
  const auto b = bytes_of(r, Type::Url);
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Both forms are stored, so either reader works on either kind of number. Above 2^53 the double
// may be rounded: 9007199254740993 reads back as a real of 9007199254740992.
Ref number_make(std::int64_t value) {
  Number* n = make<Number>(kNumber, 0);
  n->real = false;
  n->i = value;
  n->d = static_cast<double>(value);
  return n;
}
Ref number_make(double value) {
  Number* n = make<Number>(kNumber, 0);
  n->real = true;
  n->d = value;
  n->i = int64_or(value, 0);
  return n;
}
std::optional<std::int64_t> number_int(Ref r) noexcept {
  if (type_of(r) != Type::Number) return std::nullopt;
  return static_cast<const Number*>(r)->i;
}
std::optional<double> number_real(Ref r) noexcept {
  if (type_of(r) != Type::Number) return std::nullopt;
  return static_cast<const Number*>(r)->d;
}

// The tail holds two equal tables, the items and the references to release. With 8-byte pointers
// and 16-byte alignment, 3 items take 24 bytes and the second table starts at offset 32.
Ref array_make(std::span<const Ref> items) {
  const std::size_t n = items.size();
  Array* a = make<Array>(kArray, round_up(n * sizeof(Ref)) + n * sizeof(Ref));
  a->count = a->ref_count = n;
  a->items = reinterpret_cast<const void**>(tail(a));
  a->refs = reinterpret_cast<Ref*>(tail(a) + round_up(n * sizeof(Ref)));
  a->records = nullptr;
  for (std::size_t i = 0; i < n; ++i) a->items[i] = a->refs[i] = retain(items[i]);
  return a;
}

// Copies the records byte for byte, so an object named inside a record is kept alive only if it is
// also listed in `refs`. For 3 records of 20 bytes, with 8-byte pointers and 16-byte alignment,
// the pointers fill 24 bytes, the records start at 32 and the references at 96; item 2 points 40
// bytes into the records.
Ref array_make_records(const void* records, std::size_t record_size, std::size_t count, std::span<const Ref> refs) {
  const std::size_t items = round_up(count * sizeof(void*));
  const std::size_t block = round_up(count * record_size);
  Array* a = make<Array>(kArray, items + block + refs.size() * sizeof(Ref));
  a->count = count;
  a->items = reinterpret_cast<const void**>(tail(a));
  a->records = tail(a) + items;
  a->refs = reinterpret_cast<Ref*>(tail(a) + items + block);
  a->ref_count = refs.size();
  if (count != 0) std::memcpy(a->records, records, count * record_size);
  for (std::size_t i = 0; i < count; ++i) a->items[i] = a->records + i * record_size;
  for (std::size_t i = 0; i < refs.size(); ++i) a->refs[i] = retain(refs[i]);
  return a;
}

std::size_t array_count(Ref r) noexcept {
  return type_of(r) == Type::Array ? static_cast<const Array*>(r)->count : 0;
}
const void* array_at(Ref r, std::size_t i) noexcept {
  // The count is 0 for null or another type, so this one test also guards the cast.
  return i < array_count(r) ? static_cast<const Array*>(r)->items[i] : nullptr;
}

Ref dictionary_make(std::span<const std::string_view> keys, std::span<const Ref> values) {
  // Surplus keys or values are ignored: 3 keys with 2 values make 2 entries.
  const std::size_t n = keys.size() < values.size() ? keys.size() : values.size();
  Dictionary* d = make<Dictionary>(kDictionary, 2 * round_up(n * sizeof(Ref)));
  d->keys = reinterpret_cast<Ref*>(tail(d));
  d->values = reinterpret_cast<Ref*>(tail(d) + round_up(n * sizeof(Ref)));
  d->count = 0;
  try {
    for (std::size_t i = 0; i < n; ++i) {
      d->keys[i] = string_make(keys[i]);
      d->values[i] = retain(values[i]);
      // Raised only once the pair is complete. If making the third key throws, the count is 2 and
      // the release below frees exactly the two finished pairs.
      d->count = i + 1;
    }
  } catch (...) {
    release(d);
    throw;
  }
  return d;
}

// Scans in insertion order, so the first of two equal keys wins. The value is not retained for the
// caller, and a stored null looks the same as a missing key.
Ref dictionary_get(Ref r, std::string_view key) noexcept {
  if (type_of(r) != Type::Dictionary) return nullptr;
  const auto* d = static_cast<const Dictionary*>(r);
  for (std::size_t i = 0; i < d->count; ++i)
    if (string_view_of(d->keys[i]) == key) return d->values[i];
  return nullptr;
}

}  // namespace vesk::platform::cf
