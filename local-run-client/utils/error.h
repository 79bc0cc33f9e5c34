#pragma once
// The error value every operation returns: one message the user can read, and
// optionally the error it wraps. A wrapping message ends with its cause's text
// ("读取失败: <cause>"), which wrap adds; the cause stays reachable so that
// callers can still ask what happened underneath.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace quorvel {

class Error {
 public:
  explicit Error(std::string message, std::optional<std::int32_t> code = std::nullopt)
      : message_(std::move(message)), code_(code) {}

  // A new error that says what failed, formatted from `f`, followed by its
  // cause: "<what failed>: <cause>".
  template <typename... Args>
  static Error wrap(Error cause, fmt::format_string<Args...> f, Args&&... args) {
    std::string message = fmt::format(f, std::forward<Args>(args)...);
    message += ": ";
    message += cause.message();
    return withCause(std::move(message), std::move(cause));
  }

  // A new error whose message is `message` as it stands (it names the cause
  // in a place of its own, or leaves it out) and which keeps `cause`.
  static Error withCause(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // The same error with `code` as the status code of this link.
  Error withCode(std::int32_t code) && {
    code_ = code;
    return std::move(*this);
  }

  const std::string& message() const { return message_; }
  // An HRESULT-style status code of this link, where the failing call gave one.
  std::optional<std::int32_t> code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when `pred` holds for this error or any error it wraps.
  template <typename Pred>
  bool anyInChain(Pred pred) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (pred(*e)) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::optional<std::int32_t> code_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// The error of a failed result, handed on by a function with another result
// type: `if (!cells) return propagate(cells);`.
template <typename T>
std::unexpected<Error> propagate(const std::expected<T, Error>& failed) {
  return std::unexpected(failed.error());
}

// The error of a failed file-system call, worded "<op> <path>: <reason>".
Error systemError(std::string_view op, std::string_view path, std::error_code ec);

}  // namespace quorvel

template <>
struct fmt::formatter<quorvel::Error> : fmt::formatter<std::string_view> {
  auto format(const quorvel::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
