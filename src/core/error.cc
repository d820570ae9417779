/*
 * Turns failures into text, using dynamic_cast because what() alone cannot show whether an Error
 * carries a message.
 */
#include "core/error.h"

namespace tidecaster {

const char* Error::what() const noexcept {
  return message_ ? message_->c_str() : typeName();
}

namespace {

std::string wrappedText(const Error& cause) {
  std::string text = cause.typeName();
  // An IoError with message "x" gives "IoError: x", without one just "IoError".
  if (cause.message()) text += ": " + *cause.message();
  return text;
}

}  // namespace

// The base is initialized before cause_, so cause is read before the move; it must not be null.
ExchangeError::ExchangeError(std::shared_ptr<const Error> cause)
    : Error(wrappedText(*cause)), cause_(std::move(cause)) {}

std::string errorText(const std::exception& failure) {
  if (auto* error = dynamic_cast<const Error*>(&failure)) {
    return error->message() ? *error->message() : error->typeName();
  }
  return failure.what();
}

std::string messageOrNull(const std::exception& failure) {
  if (auto* error = dynamic_cast<const Error*>(&failure)) {
    return error->message() ? *error->message() : "null";
  }
  return failure.what();
}

}  // namespace tidecaster
