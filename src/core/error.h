// Failures of the program: one base type with an optional message and a stable
// short type name; the short name is what stored error texts show when a
// failure has no message.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tidecaster {

class Error : public std::exception {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The message, absent for failures that carry none.
  const std::optional<std::string>& message() const { return message_; }
  // The stable short name of the failure's type ("IoError", ...).
  virtual const char* typeName() const { return "Error"; }
  const char* what() const noexcept override;

 private:
  std::optional<std::string> message_;
};

// A caller passed a value that breaks a rule (validation messages).
class ArgumentError : public Error {
 public:
  using Error::Error;
  const char* typeName() const override { return "ArgumentError"; }
};

// A file, network or format failure.
class IoError : public Error {
 public:
  using Error::Error;
  const char* typeName() const override { return "IoError"; }
};

// A command line that cannot be read.
class CommandLineError : public Error {
 public:
  using Error::Error;
  const char* typeName() const override { return "CommandLineError"; }
};

// A wait or an exchange ran out of time.
class TimeoutError : public Error {
 public:
  using Error::Error;
  const char* typeName() const override { return "TimeoutError"; }
};

// A connection was not established within the connect timeout.
class SocketTimeoutError : public IoError {
 public:
  using IoError::IoError;
  const char* typeName() const override { return "SocketTimeoutError"; }
};

// The waiting thread was asked to stop.
class InterruptedError : public Error {
 public:
  using Error::Error;
  const char* typeName() const override { return "InterruptedError"; }
};

// A state that does not allow the call (a closed resource, a second start).
class StateError : public Error {
 public:
  using Error::Error;
  const char* typeName() const override { return "StateError"; }
};

// An HTTP exchange ended with a failure. It wraps that failure; its message is
// the wrapped failure's type name, ": " and the wrapped failure's message.
class ExchangeError : public Error {
 public:
  explicit ExchangeError(std::shared_ptr<const Error> cause);
  const Error& cause() const { return *cause_; }
  const char* typeName() const override { return "ExchangeError"; }

 private:
  std::shared_ptr<const Error> cause_;
};

// The text that stored errors show: the message, or the type's short name.
std::string errorText(const std::exception& failure);
// The text that printed lines show: the message, or "null".
std::string messageOrNull(const std::exception& failure);

}  // namespace tidecaster
