#include "core/error.h"

namespace tidecaster {

const char* Error::what() const noexcept {
  return message_ ? message_->c_str() : typeName();
}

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
