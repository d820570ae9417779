/*
 * Stores a JSON value as one alternative of a variant and gives typed access to it, with numbers
 * held either as a 64-bit integer or as their text. An object lives in a separately allocated
 * block, which the value owns and copies in full. Lookups by name end in locate, which scans the
 * members while they are few and probes a hash index of their positions after that. Append and
 * erase keep the index in step with the member vector, so names and positions must change through
 * them. Accessors that need a certain type throw ArgumentError on another, while find gives null
 * and size gives 0.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "core/error.h"

namespace tidecaster {

// Members in insertion order, plus an open-addressing table of member
// positions once the object is large enough for a linear scan to hurt.
class Json::Object {
 public:
  Members members;

  const Json* find(std::string_view name) const {
    std::size_t position = locate(name);
    return position == kNone ? nullptr : &members[position].value;
  }

  // The pointer holds until the next append or erase, which may move the members. Writing a new
  // value through it leaves the index valid, since slots depend on names and positions alone.
  Json* find(std::string_view name) {
    std::size_t position = locate(name);
    return position == kNone ? nullptr : &members[position].value;
  }

  void append(std::string name, Json value) {
    members.push_back(Member{std::move(name), std::move(value)});
    // The present index is kept only while at least half its slots stay free. With 64 slots it
    // serves up to 32 members, and the 33rd rebuilds it with 256. If no slot were free, a probe
    // for an absent name would never end.
    if (!slots_.empty() && members.size() * 2 <= slots_.size()) {
      insertSlot(members.size() - 1);
    } else if (members.size() > kLinearLimit) {
      rebuildIndex();
    }
  }

  bool erase(std::string_view name) {
    std::size_t position = locate(name);
    if (position == kNone) return false;
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(position));
    // Later members have moved down by one, so the stored positions are stale. With 12 members or
    // fewer left the index stays empty and lookups go back to scanning.
    slots_.clear();
    if (members.size() > kLinearLimit) rebuildIndex();
    return true;
  }

 private:
  // Up to this many members a scan beats hashing (an entry payload has 11).
  static constexpr std::size_t kLinearLimit = 12;
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

  static std::size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  std::size_t locate(std::string_view name) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == name) return i;
      }
      return kNone;
    }
    std::size_t mask = slots_.size() - 1;
    // Steps from the name's hash to the next slot until the name or a free slot turns up. The mask
    // wraps the walk around, which works because the slot count is a power of two.
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      std::uint32_t slot = slots_[i];
      if (slot == kEmpty) return kNone;
      if (members[slot].name == name) return slot;
    }
  }

  // Takes the first free slot on the same walk that locate follows. If two members share a name,
  // the earlier one is therefore found, just as in a scan.
  void insertSlot(std::size_t position) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(members[position].name) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(position);
  }

  // Gives the index at least four slots a member, rounded up to a power of two: 13 members ask for
  // 52 and get 64.
  void rebuildIndex() {
    std::size_t size = 16;
    while (size < members.size() * 4) size *= 2;
    slots_.assign(size, kEmpty);
    for (std::size_t i = 0; i < members.size(); ++i) insertSlot(i);
  }

  std::vector<std::uint32_t> slots_;
};

void Json::ObjectDeleter::operator()(Object* object) const { delete object; }

namespace {

[[noreturn]] void wrongType(const char* wanted) {
  throw ArgumentError(std::string("JSON value is not ") + wanted);
}

[[noreturn]] void missingMember(std::string_view name) {
  throw ArgumentError("Missing JSON member \"" + std::string(name) + "\"");
}

}  // namespace

// Keeps the shortest text that reads back as the same double, which is at most 24 characters. The
// result is number text even for a whole value: Json(1.0) holds "1", yet isInteger is false and it
// does not equal Json(1).
Json::Json(double value) {
  if (!std::isfinite(value)) return;
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  value_ = NumberText{std::string(buffer, result.ptr)};
}

Json Json::object(std::size_t capacity) {
  Json json;
  json.value_ = ObjectBox{std::unique_ptr<Object, ObjectDeleter>(new Object())};
  if (capacity > 0) std::get<ObjectBox>(json.value_).object->members.reserve(capacity);
  return json;
}

// The text is not checked, and plain digits are not turned into an integer, so isInteger is false
// for the result.
Json Json::numberText(std::string text) {
  Json json;
  json.value_ = NumberText{std::move(text)};
  return json;
}

Json::Json(const Json& other) { *this = other; }

Json& Json::operator=(const Json& other) {
  if (this == &other) return *this;
  if (auto* box = std::get_if<ObjectBox>(&other.value_)) {
    // The index is copied along with the members and still fits them, because its slots hold
    // positions and not pointers.
    value_ = ObjectBox{std::unique_ptr<Object, ObjectDeleter>(new Object(*box->object))};
  } else if (auto* items = std::get_if<Array>(&other.value_)) {
    value_ = *items;
  } else {
    std::visit(
        [this](const auto& v) {
          // The visitor has to compile for each alternative, and an ObjectBox cannot be copied
          // because it holds a unique_ptr. The first branch has already dealt with that case.
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, ObjectBox>) value_ = v;
        },
        other.value_);
  }
  return *this;
}

// The case numbers follow the order of the alternatives in value_, so a change there must be
// carried over here and to operator==. Integers and number text both count as Number, so asInt can
// still throw when isNumber is true.
Json::Type Json::type() const {
  switch (value_.index()) {
    case 0: return Type::Null;
    case 1: return Type::Boolean;
    case 2:
    case 3: return Type::Number;
    case 4: return Type::String;
    case 5: return Type::Array;
    default: return Type::Object;
  }
}

bool Json::asBool() const {
  if (auto* b = std::get_if<bool>(&value_)) return *b;
  wrongType("a boolean");
}

const std::string& Json::asString() const {
  if (auto* s = std::get_if<std::string>(&value_)) return *s;
  wrongType("a string");
}

bool Json::isInteger() const { return std::holds_alternative<std::int64_t>(value_); }

std::int64_t Json::asInt() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  wrongType("an integer");
}

double Json::asDouble() const {
  // Beyond 2^53 the conversion may round: 9007199254740993 becomes 9007199254740992.
  if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  // strtod reads overflow as infinity and underflow as zero; the text already
  // follows the JSON grammar and no locale is ever set.
  if (auto* n = std::get_if<NumberText>(&value_)) return std::strtod(n->text.c_str(), nullptr);
  wrongType("a number");
}

std::string Json::numberAsText() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return std::to_string(*i);
  if (auto* n = std::get_if<NumberText>(&value_)) return n->text;
  wrongType("a number");
}

const Json::Array& Json::items() const {
  if (auto* a = std::get_if<Array>(&value_)) return *a;
  wrongType("an array");
}

Json::Array& Json::items() {
  if (auto* a = std::get_if<Array>(&value_)) return *a;
  wrongType("an array");
}

void Json::push(Json value) { items().push_back(std::move(value)); }

// A moved-from object value keeps its box with a null pointer inside, so assign to it before its
// members are used again.
Json::Object& Json::objectData() {
  if (auto* box = std::get_if<ObjectBox>(&value_)) return *box->object;
  wrongType("an object");
}

const Json::Object& Json::objectData() const {
  if (auto* box = std::get_if<ObjectBox>(&value_)) return *box->object;
  wrongType("an object");
}

const Json::Members& Json::members() const { return objectData().members; }

const Json* Json::find(std::string_view name) const {
  auto* box = std::get_if<ObjectBox>(&value_);
  return box ? box->object->find(name) : nullptr;
}

Json* Json::find(std::string_view name) {
  auto* box = std::get_if<ObjectBox>(&value_);
  return box ? box->object->find(name) : nullptr;
}

const Json& Json::member(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) missingMember(name);
  return *value;
}

Json& Json::member(std::string_view name) {
  Json* value = find(name);
  if (value == nullptr) missingMember(name);
  return *value;
}

void Json::set(std::string name, Json value) {
  Object& o = objectData();
  if (Json* existing = o.find(name)) {
    *existing = std::move(value);
  } else {
    o.append(std::move(name), std::move(value));
  }
}

void Json::append(std::string name, Json value) {
  objectData().append(std::move(name), std::move(value));
}

bool Json::erase(std::string_view name) { return objectData().erase(name); }

std::size_t Json::size() const {
  if (auto* a = std::get_if<Array>(&value_)) return a->size();
  if (auto* box = std::get_if<ObjectBox>(&value_)) return box->object->members.size();
  return 0;
}

bool operator==(const Json& a, const Json& b) {
  // The stored form counts, not just the type: the integer 1 and the number text "1.0" are
  // unequal.
  if (a.value_.index() != b.value_.index()) return false;
  switch (a.value_.index()) {
    case 0: return true;
    case 1: return std::get<bool>(a.value_) == std::get<bool>(b.value_);
    case 2: return std::get<std::int64_t>(a.value_) == std::get<std::int64_t>(b.value_);
    // Compares by value and not by spelling, so "1.50" equals "1.5". Two positive texts too large
    // for a double are equal as well, since both read as infinity.
    case 3: return a.asDouble() == b.asDouble();
    case 4: return std::get<std::string>(a.value_) == std::get<std::string>(b.value_);
    case 5: return std::get<Json::Array>(a.value_) == std::get<Json::Array>(b.value_);
    default: {
      const Json::Members& left = a.members();
      if (left.size() != b.size()) return false;
      // With equal sizes, a match for each left member proves the objects equal as long as names
      // are unique, which append leaves to its caller.
      for (const Json::Member& member : left) {
        const Json* other = b.find(member.name);
        if (!other || !(member.value == *other)) return false;
      }
      return true;
    }
  }
}

}  // namespace tidecaster
