/*
 * Turns text in a named encoding into UTF-8 through iconv, and finds a usable encoding name in a
 * content type value. A name from a content type is returned only after it passes a syntax check
 * and iconv can open it. Conversion first settles the byte order, then feeds iconv in a loop that
 * grows the output or puts U+FFFD in place of input that iconv rejects. No descriptor outlives the
 * call that opened it.
 */
#include "icons/charset_text.h"

#include <iconv.h>

#include <cerrno>

#include "core/text.h"
#include "icons/limits.h"
#include "icons/unicode_chars.h"

namespace tidecaster::charset {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class Converter {
 public:
  explicit Converter(std::string_view name) : cd_(::iconv_open("UTF-8", std::string(name).c_str())) {}
  ~Converter() {
    if (valid()) ::iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1 cast to the descriptor type, not as null.
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Letters, digits and "-+:_." starting with a letter or digit; no iconv
// suffix such as "//TRANSLIT" can pass.
bool isLegalName(std::string_view name) {
  if (name.empty() || name.size() > limits::kMaxCharsetNameBytes) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && (i == 0 || std::string_view("-+:_.").find(c) == std::string_view::npos)) return false;
  }
  return true;
}

bool named(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (equalsIgnoreAsciiCase(name, candidate)) return true;
  }
  return false;
}

// The size of one code unit, so that a malformed unit is skipped whole.
std::size_t unitSize(std::string_view name) {
  std::string lowered = asciiLower(name);
  bool wide = lowered.starts_with("utf") || lowered.starts_with("ucs");
  // The four-byte test must come first: "utf-32be" also contains the '2' that the next test looks
  // for, and would get 2.
  if (wide && (lowered.find("32") != std::string::npos || lowered.find('4') != std::string::npos)) return 4;
  if ((wide && (lowered.find("16") != std::string::npos || lowered.find('2') != std::string::npos)) ||
      lowered == "unicode") {
    return 2;
  }
  return 1;
}

// Without a byte order mark, UTF-16 and UTF-32 are big-endian (iconv would
// take the machine's order); with one, the mark picks the order and goes.
std::string_view pickByteOrder(std::string_view& bytes, std::string_view name) {
  if (named(name, {"UTF-16", "UTF16", "UNICODE"})) {
    if (bytes.starts_with("\xFF\xFE")) {
      bytes.remove_prefix(2);
      return "UTF-16LE";
    }
    if (bytes.starts_with("\xFE\xFF")) bytes.remove_prefix(2);
    return "UTF-16BE";
  }
  if (named(name, {"UTF-32", "UTF32"})) {
    // The explicit length keeps the zero bytes. Without it this mark would end after FF FE, and
    // the big-endian one below would be empty and match any input.
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
      bytes.remove_prefix(4);
      return "UTF-32LE";
    }
    if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) bytes.remove_prefix(4);
    return "UTF-32BE";
  }
  return name;
}

}  // namespace

bool isKnown(std::string_view name) { return isLegalName(name) && Converter(name).valid(); }

std::optional<std::string> fromContentType(std::string_view contentType) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= contentType.size()) {
    std::size_t end = contentType.find(';', start);
    if (end == std::string_view::npos) end = contentType.size();
    std::string_view part = trimControl(contentType.substr(start, end - start));
    // Set before the checks so that continue reaches the next part; after the last part it is size
    // + 1, which ends the loop.
    start = end + 1;
    std::size_t equals = part.find('=');
    if (equals == std::string_view::npos || !unicode::equalsIgnoringCase(part.substr(0, equals), "charset")) continue;
    std::string value;
    for (char c : trimControl(part.substr(equals + 1))) {
      if (c != '"') value.push_back(c);
    }
    // A later known charset replaces an earlier one; an unknown one leaves it in place.
    if (isKnown(value)) found = std::move(value);
  }
  return found;
}

std::string toUtf8(std::string_view bytes, std::string_view name) {
  std::string_view input = bytes;
  std::string_view effective = pickByteOrder(input, name);
  Converter converter(effective);
  if (!converter.valid()) return std::string(input);
  const std::size_t unit = unitSize(effective);
  std::string out(input.size() + input.size() / 2 + 16, '\0');
  std::size_t used = 0;
  // Writes from used on and returns 0 or iconv's errno. iconv moves the pointers and counts even
  // when it stops early, so the next call resumes there; null arguments flush what it still holds.
  auto convert = [&](char** in, std::size_t* inLeft) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t result = ::iconv(converter.get(), in, inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    return result == static_cast<std::size_t>(-1) ? errno : 0;
  };
  auto replace = [&] {
    out.resize(used);
    out.append(kReplacement);
    used = out.size();
    out.resize(used + 16);
  };
  char* in = const_cast<char*>(input.data());  // iconv does not write through it
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    int error = convert(&in, &inLeft);
    if (error == E2BIG) {
      out.resize(out.size() * 2 + 16);
    } else if (error == EILSEQ) {
      replace();
      // Fewer bytes than a unit may remain at the end.
      std::size_t skip = std::min(unit, inLeft);
      in += skip;
      inLeft -= skip;
      // Room for the rest: with 10 bytes used and 100 left, 10 + 100 + 50 + 16 = 176.
      out.resize(used + inLeft + inLeft / 2 + 16);
    } else if (error != 0) {
      replace();  // a sequence cut off at the end
      break;
    }
  }
  while (convert(nullptr, nullptr) == E2BIG) out.resize(out.size() * 2 + 16);
  // Drops the spare zero bytes behind the converted text.
  out.resize(used);
  // iconv's UTF-8 reader passes sequences beyond U+10FFFF (F5 to F7 leads) on.
  return toValidUtf8(out);
}

}  // namespace tidecaster::charset
