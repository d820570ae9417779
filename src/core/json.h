// A JSON tree: null, boolean, number, string, array or object. Objects keep
// their members in insertion order and find a member in O(1) once they grow
// past a few members. Values are deep-copied and compared by content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tidecaster {

class Json {
 public:
  enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };
  struct Member;
  using Array = std::vector<Json>;
  using Members = std::vector<Member>;

  Json() noexcept = default;
  Json(std::nullptr_t) noexcept {}
  Json(bool value) : value_(value) {}
  Json(int value) : value_(std::int64_t{value}) {}
  Json(long value) : value_(std::int64_t{value}) {}
  Json(long long value) : value_(std::int64_t{value}) {}
  // A non-finite double becomes null: JSON has no text for it.
  Json(double value);
  Json(std::string value) : value_(std::move(value)) {}
  Json(std::string_view value) : value_(std::string(value)) {}
  Json(const char* value) : value_(std::string(value)) {}
  Json(Array items) : value_(std::move(items)) {}

  static Json array() { return Json(Array{}); }
  // capacity: members to make room for at once.
  static Json object(std::size_t capacity = 0);
  // A number kept exactly as written; text must follow the JSON number grammar.
  static Json numberText(std::string text);

  Json(const Json& other);
  Json& operator=(const Json& other);
  Json(Json&&) noexcept = default;
  Json& operator=(Json&&) noexcept = default;
  ~Json() = default;

  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Boolean; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Accessors check the type and throw ArgumentError on a mismatch.
  bool asBool() const;
  const std::string& asString() const;
  // A number written without fraction or exponent that fits 64 bits.
  bool isInteger() const;
  std::int64_t asInt() const;
  double asDouble() const;
  // The number as the codec writes it.
  std::string numberAsText() const;

  // Arrays.
  const Array& items() const;
  Array& items();
  void push(Json value);

  // Objects.
  const Members& members() const;
  const Json* find(std::string_view name) const;
  Json* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The member's value where the caller's format requires it; ArgumentError
  // "Missing JSON member \"<name>\"" when it is absent or this is no object.
  const Json& member(std::string_view name) const;
  Json& member(std::string_view name);
  // Replaces an existing member in place, or appends a new one.
  void set(std::string name, Json value);
  // Appends without looking for an existing member; the caller knows the name is new.
  void append(std::string name, Json value);
  bool erase(std::string_view name);

  // Number of elements or members; 0 for other types.
  std::size_t size() const;

  // Deep equality; object members compare regardless of order.
  friend bool operator==(const Json& a, const Json& b);

 private:
  struct NumberText {
    std::string text;
  };
  class Object;
  // The deleter is defined where Object is complete.
  struct ObjectDeleter {
    void operator()(Object* object) const;
  };
  struct ObjectBox {
    std::unique_ptr<Object, ObjectDeleter> object;
  };

  Object& objectData();
  const Object& objectData() const;

  std::variant<std::monostate, bool, std::int64_t, NumberText, std::string, Array, ObjectBox>
      value_;
};

struct Json::Member {
  std::string name;
  Json value;
};

}  // namespace tidecaster
