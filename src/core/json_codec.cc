/*
 * Reads JSON text into a Json tree and writes a tree back as indented text. Input is first brought
 * to UTF-8, then a recursive-descent parser walks it once with a single position shared by its
 * methods. While building, it charges the estimated memory of the tree against a budget derived
 * from the length of the text. A broken grammar, too deep nesting or a spent budget ends the parse
 * with an IoError that names line and column. The writer appends to the caller's string, and its
 * smaller pieces also let a caller write an object member by member.
 */
#include "core/json_codec.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/error.h"
#include "core/text.h"

namespace tidecaster::JsonCodec {
namespace {

// What the tree's allocations cost beyond their payload (the allocator's
// header and rounding), and an object's own block (its member vector and
// index), as counted against the memory bound.
constexpr std::size_t kBlockOverheadBytes = 16;
constexpr std::size_t kObjectBytes = 64;
// An object past a dozen members gets an index of at most 32 bytes a member.
constexpr std::size_t kIndexBytesPerMember = 32;
// Has to match the size up to which Json::Object scans without an index. With 12 members present,
// the next one is the first to need index slots, so the charge starts there.
constexpr std::size_t kIndexedObjectSize = 12;

// The heap block a text takes beyond the short ones kept inline.
std::size_t textBytes(const std::string& text) {
  // Counts capacity and not length, because that is what the block was allocated for, plus one
  // byte for the terminator. A capacity of 30 counts as 30 + 1 + 16 = 47 bytes.
  return text.capacity() > 15 ? text.capacity() + 1 + kBlockOverheadBytes : 0;
}

// UTF-16 and UTF-32 text (RFC 4627 detection) re-encoded as UTF-8.
std::string widen(std::string_view bytes, int unit, bool bigEndian) {
  auto unitAt = [&](std::size_t i) {
    std::uint32_t value = 0;
    for (int k = 0; k < unit; ++k) {
      // Takes the most significant byte first in either byte order. For the little-endian pair 41
      // 00, k = 0 reads the second byte and k = 1 the first, giving 0x41.
      auto byte = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(bigEndian ? k : unit - 1 - k)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  // Has to come before the loop: unitAt reads a whole unit without a bounds check of its own.
  if (bytes.size() % static_cast<std::size_t>(unit) != 0) {
    throw IoError("Invalid JSON: truncated UTF-" + std::to_string(unit * 8) + " text");
  }
  std::string out;
  // A starting size only: a two-byte UTF-16 unit can take three bytes in UTF-8, so the string may
  // still grow.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += static_cast<std::size_t>(unit)) {
    std::uint32_t cp = unitAt(i);
    if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 < bytes.size()) {
      std::uint32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // The extra step of 2 skips the low half, on top of the loop's own step.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate still present here had no partner, or stood in UTF-32, where pairs are not
    // combined.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      throw IoError("Invalid JSON: malformed UTF-" + std::to_string(unit * 8) + " text");
    }
    appendUtf8(out, cp);
  }
  return out;
}

// The text as UTF-8: a byte-order mark is dropped, wider encodings converted.
std::string_view decodeInput(std::string_view bytes, std::string& storage) {
  // Past the end this yields 0x100, which no byte equals, so the tests below need no length checks
  // for short input.
  auto b = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return bytes.substr(3);
  if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return storage = widen(bytes.substr(4), 4, true);
  // Must be tested before the two-byte mark FF FE, which is how this four-byte mark begins.
  if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) return storage = widen(bytes.substr(4), 4, false);
  if (b(0) == 0xFE && b(1) == 0xFF) return storage = widen(bytes.substr(2), 2, true);
  if (b(0) == 0xFF && b(1) == 0xFE) return storage = widen(bytes.substr(2), 2, false);
  if (bytes.size() >= 4) {
    // Without a mark, the zero bytes around the first ASCII characters tell the encoding. The
    // UTF-32 patterns must be tested before the UTF-16 ones of the same byte order: 00 00 00 7B
    // would also pass the next test, which looks at bytes 0 and 2 alone.
    if (b(0) == 0 && b(1) == 0 && b(2) == 0) return storage = widen(bytes, 4, true);
    if (b(0) == 0 && b(2) == 0) return storage = widen(bytes, 2, true);
    if (b(1) == 0 && b(2) == 0 && b(3) == 0) return storage = widen(bytes, 4, false);
    if (b(1) == 0 && b(3) == 0) return storage = widen(bytes, 2, false);
  } else if (bytes.size() == 2) {
    // Two bytes can be a whole UTF-16 document of one digit, such as 37 00 for 7.
    if (b(0) == 0) return storage = widen(bytes, 2, true);
    if (b(1) == 0) return storage = widen(bytes, 2, false);
  }
  return bytes;
}

// Builds the tree while counting the memory it takes against the document's
// budget: every container by the capacity it grows to, every text by its heap
// block.
class Parser {
 public:
  // The budget grows linearly with the UTF-8 text, plus a fixed allowance so that short documents
  // have room too. Where the product would overflow, it becomes SIZE_MAX instead of wrapping to a
  // small number.
  explicit Parser(std::string_view text)
      : text_(text),
        budget_(text.size() > (SIZE_MAX - kTreeAllowanceBytes) / kMaxTreeBytesPerInputByte
                    ? SIZE_MAX
                    : text.size() * kMaxTreeBytesPerInputByte + kTreeAllowanceBytes) {}

  Json parseDocument() {
    skipSpace();
    if (pos_ == text_.size()) fail("No JSON value");
    // Pays for the root itself. Other values are paid for as elements of the container that holds
    // them.
    charge(sizeof(Json));
    Json root = parseValue(0);
    skipSpace();
    if (pos_ != text_.size()) fail("Unexpected text after the root value");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& problem) const { failAt(problem, pos_); }

  [[noreturn]] void failAt(const std::string& problem, std::size_t offset) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      auto c = static_cast<unsigned char>(text_[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw IoError(problem + " at line " + std::to_string(line) + ", column " + std::to_string(column));
  }

  void charge(std::size_t bytes) {
    // Compares before subtracting, since the unsigned budget would wrap around below zero.
    if (bytes > budget_) {
      fail("JSON text needs more than " + std::to_string(kMaxTreeBytesPerInputByte) +
           " bytes of memory per byte");
    }
    budget_ -= bytes;
  }

  // Charges, before it happens, the growth that one more element causes: a
  // full vector doubles its capacity.
  template <typename Vector>
  void chargeNextElement(const Vector& elements) {
    if (elements.size() < elements.capacity()) return;
    // The charge is for the added capacity, so the sum follows the final capacity: growing to 8
    // elements charges 1 + 1 + 2 + 4. An empty vector has capacity 0 and is charged for one
    // element.
    charge(std::max<std::size_t>(elements.capacity(), 1) * sizeof(typename Vector::value_type) + kBlockOverheadBytes);
  }

  std::string describeHere() const {
    if (pos_ >= text_.size()) return "end of input";
    auto c = static_cast<unsigned char>(text_[pos_]);
    // Bytes outside printable ASCII are named by their number, so that a message never carries a
    // control character or half a sequence: 0xC3 becomes "character code 195".
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    return "character code " + std::to_string(c);
  }

  void skipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Chooses the parser by the first byte, so the caller must have skipped white space. The depth
  // is the number of containers already open, 0 for the root.
  Json parseValue(int depth) {
    if (pos_ >= text_.size()) fail("Unexpected end of input");
    switch (text_[pos_]) {
      case '{': return parseObject(depth + 1);
      case '[': return parseArray(depth + 1);
      case '"': {
        std::string text = parseString();
        charge(textBytes(text));
        return Json(std::move(text));
      }
      case 't': return literal("true", Json(true));
      case 'f': return literal("false", Json(false));
      case 'n': return literal("null", Json());
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return parseNumber();
        fail("Unexpected " + describeHere() + ", expected a JSON value");
    }
  }

  Json literal(std::string_view word, Json value) {
    // Checks only the word itself. In "trueish" the word true matches, and the caller then refuses
    // the i as unexpected text.
    if (text_.substr(pos_, word.size()) != word) fail("Unrecognised token, expected " + std::string(word));
    pos_ += word.size();
    return value;
  }

  void enter(int depth) {
    // Each level costs stack through parseValue, so the limit is checked before a container reads
    // its first element. The outermost container is level 1.
    if (depth > kMaxDepth) fail("Nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  Json parseObject(int depth) {
    enter(depth);
    ++pos_;
    charge(kObjectBytes);
    Json object = Json::object();
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') fail("Unexpected " + describeHere() + ", expected a member name");
      // Kept so that a duplicate is reported where its name begins and not after its closing
      // quote.
      std::size_t nameStart = pos_;
      std::string name = parseString();
      // This check is what allows the append below, which does not look for an existing name.
      if (object.contains(name)) failAt("Duplicate member \"" + name + "\"", nameStart);
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') fail("Unexpected " + describeHere() + ", expected ':'");
      ++pos_;
      skipSpace();
      // Pays for the name, and for index slots once the object is large enough, before the value
      // is parsed.
      charge(textBytes(name) + (object.size() >= kIndexedObjectSize ? kIndexBytesPerMember : 0));
      Json value = parseValue(depth);
      chargeNextElement(object.members());
      object.append(std::move(name), std::move(value));
      skipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        // Goes back to expecting a name, so a trailing comma as in {"a":1,} is refused at the
        // closing brace.
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return object;
      }
      fail("Unexpected " + describeHere() + ", expected ',' or '}'");
    }
  }

  Json parseArray(int depth) {
    enter(depth);
    ++pos_;
    Json array = Json::array();
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      skipSpace();
      Json value = parseValue(depth);
      // Comes right before the push, since the capacity then tells whether that push makes the
      // vector grow. A trailing comma never gets here: parseValue refuses the closing bracket as
      // no value.
      chargeNextElement(array.items());
      array.push(std::move(value));
      skipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return array;
      }
      fail("Unexpected " + describeHere() + ", expected ',' or ']'");
    }
  }

  std::uint32_t hex4() {
    // Covers the four unchecked reads in the loop. On a bad digit the position steps back by one,
    // so the error points at that digit.
    if (pos_ + 4 > text_.size()) fail("Unexpected end of input in a \\u escape");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else { --pos_; fail("Invalid hexadecimal digit in a \\u escape"); }
    }
    return value;
  }

  void escape(std::string& out) {
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) fail("Unexpected end of input in a string");
    char c = text_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case '/': out.push_back('/'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': break;
      default: --pos_; fail("Invalid escape sequence");
    }
    // The position is now just past the u, so two back is the backslash, where surrogate errors
    // are reported.
    std::size_t start = pos_ - 2;
    std::uint32_t cp = hex4();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed at once by a second escape with the low half. Near the
      // end of the text substr returns fewer than two characters, which fails the comparison too.
      if (text_.substr(pos_, 2) != "\\u") failAt("Unpaired surrogate in a \\u escape", start);
      pos_ += 2;
      std::uint32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) failAt("Unpaired surrogate in a \\u escape", start);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      failAt("Unpaired surrogate in a \\u escape", start);
    }
    appendUtf8(out, cp);
  }

  // Copies one well-formed UTF-8 sequence, refusing overlong forms and surrogates.
  void multiByte(std::string& out) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    unsigned char lead = at(pos_);
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Leads 80 to BF are continuation bytes, C0 and C1 could start only overlong forms, and
    // anything above F4 lies beyond U+10FFFF. The length test comes before the loop, which
    // therefore reads inside the text.
    bool valid = lead >= 0xC2 && lead <= 0xF4 && pos_ + static_cast<std::size_t>(length) <= text_.size();
    for (int i = 1; valid && i < length; ++i) valid = (at(pos_ + static_cast<std::size_t>(i)) & 0xC0) == 0x80;
    if (valid && length == 3) {
      unsigned char second = at(pos_ + 1);
      // After E0, a second byte below A0 would be an overlong form. After ED, one from A0 on would
      // be a surrogate: ED A0 80 stands for U+D800.
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    } else if (valid && length == 4) {
      unsigned char second = at(pos_ + 1);
      // After F0, a second byte below 90 is overlong. After F4, one from 90 on passes the end of
      // Unicode: F4 90 80 80 would be U+110000.
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (!valid) fail("Invalid UTF-8 in a string");
    out.append(text_.substr(pos_, static_cast<std::size_t>(length)));
    pos_ += static_cast<std::size_t>(length);
  }

  std::string parseString() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      // Plain ASCII is copied a run at a time. The run stops at a quote, a backslash, a control
      // character or a non-ASCII byte, which are then handled one by one.
      std::size_t run = pos_;
      while (run < text_.size()) {
        auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.substr(pos_, run - pos_));
      pos_ = run;
      if (pos_ >= text_.size()) fail("Unexpected end of input in a string");
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') escape(out);
      else if (c < 0x20) fail("Unescaped control character in a string");
      else multiByte(out);
    }
  }

  bool digitAt(std::size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

  // Checks the grammar first and converts afterwards. Integers that fit 64 bits are stored as such
  // and need no text, while other numbers keep their spelling, so 1.50 is written back as 1.50.
  Json parseNumber() {
    std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (!digitAt(pos_)) fail("Invalid number");
    // Refuses 01 and -01, while 0 and 0.5 pass.
    if (text_[pos_] == '0' && digitAt(pos_ + 1)) fail("Leading zeros are not allowed in numbers");
    while (digitAt(pos_)) ++pos_;
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digitAt(pos_)) fail("Invalid number: a digit must follow the decimal point");
      while (digitAt(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digitAt(pos_)) fail("Invalid number: a digit must follow the exponent");
      while (digitAt(pos_)) ++pos_;
    }
    std::string_view number = text_.substr(start, pos_ - start);
    if (number.size() > limits::kMaxJsonNumberChars) failAt("Number is too long", start);
    // The text "-0" is kept because an integer would lose the sign.
    if (integral && number != "-0") {
      std::int64_t value = 0;
      auto result = std::from_chars(number.data(), number.data() + number.size(), value);
      // An integer out of range, such as 9223372036854775808, falls through and is kept as text.
      if (result.ec == std::errc() && result.ptr == number.data() + number.size()) return Json(static_cast<long long>(value));
    }
    std::string kept(number);
    charge(textBytes(kept));
    return Json::numberText(std::move(kept));
  }

  // Only a view, so the text must outlive the parser. The finished tree holds its own strings.
  std::string_view text_;
  std::size_t pos_ = 0;
  // Bytes of memory the rest of the tree may still take.
  std::size_t budget_;
};

// Text that is not UTF-8 (a header byte taken as it came, a cut message) is
// written with each byte that starts no well-formed sequence as U+FFFD, so
// that the reader never refuses what was written.
void writeString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  // Start of the stretch not yet written. Bytes that need no change are left pending and copied in
  // one piece when an escape, a replacement or the end comes.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      CodePoint decoded = decodeUtf8Sequence(text, i);
      if (isWellFormed(decoded)) {
        // The loop adds the last step itself. The sequence stays in the pending stretch and is
        // copied unchanged.
        i += decoded.length - 1;
        continue;
      }
      out.append(text.substr(run, i - run));
      run = i + 1;
      appendUtf8(out, kReplacementCharacter);
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void indent(int level, std::string& out) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// level: the indentation of the line on which the value starts.
void writeValue(const Json& value, int level, std::string& out) {
  switch (value.type()) {
    case Json::Type::Null: out.append("null"); return;
    case Json::Type::Boolean: out.append(value.asBool() ? "true" : "false"); return;
    case Json::Type::Number: out.append(value.numberAsText()); return;
    case Json::Type::String: writeString(value.asString(), out); return;
    case Json::Type::Array: {
      const Json::Array& items = value.items();
      if (items.empty()) {
        out.append("[ ]");
        return;
      }
      out.append("[ ");
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(", ");
        // An array starts no new line, so its elements keep the level. An object inside it indents
        // its members by one more level and puts its closing brace at the level of the line that
        // holds the array.
        writeValue(items[i], level, out);
      }
      out.append(" ]");
      return;
    }
    case Json::Type::Object: {
      const Json::Members& members = value.members();
      if (members.empty()) {
        out.append(kEmptyObject);
        return;
      }
      for (std::size_t i = 0; i < members.size(); ++i) {
        out.append(memberLead(i));
        writeMember(members[i].name, members[i].value, level + 1, out);
      }
      closeObject(level, out);
      return;
    }
  }
}

}  // namespace

// A caller that writes an object piece by piece puts this before each member, writes the member
// one level deeper, and ends with closeObject at the object's own level. Without members it must
// write kEmptyObject instead, since the opening brace comes from index 0.
std::string_view memberLead(std::size_t index) { return index == 0 ? "{\n" : ",\n"; }

void closeObject(int level, std::string& out) {
  out.push_back('\n');
  indent(level, out);
  out.push_back('}');
}

void writeMemberName(std::string_view name, int level, std::string& out) {
  indent(level, out);
  writeString(name, out);
  out.append(" : ");
}

// The value begins on the member's own line, so both take the same level.
void writeMember(std::string_view name, const Json& value, int level, std::string& out) {
  writeMemberName(name, level, out);
  writeValue(value, level, out);
}

// Appends no indentation before the value itself; the level affects only the lines that follow the
// first.
void write(const Json& value, int level, std::string& out) { writeValue(value, level, out); }

Json parse(std::string_view bytes) {
  // Holds the converted text when the input was not UTF-8, so it must live until the parser is
  // done.
  std::string storage;
  std::string_view text = decodeInput(bytes, storage);
  return Parser(text).parseDocument();
}

void write(const Json& value, std::string& out) { writeValue(value, 0, out); }

std::string toText(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace tidecaster::JsonCodec
