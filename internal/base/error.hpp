// Error values shared by every layer. Nothing throws across a layer
// boundary: operations that can fail return Result<T>.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace ostrel {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// Prefixes context and keeps the cause's text, as in
// "failed to determine input size: seek in.doc: illegal seek".
inline std::unexpected<Error> wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += cause.message;
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace ostrel

#define OSTREL_CONCAT_INNER(a, b) a##b
#define OSTREL_CONCAT(a, b) OSTREL_CONCAT_INNER(a, b)

// TRY(expr): returns the error of a failed Result<void>-like expression.
#define TRY(expr)                                                     \
  do {                                                                \
    auto&& ostrel_try_result = (expr);                                \
    if (!ostrel_try_result) {                                         \
      return std::unexpected<::ostrel::Error>(                        \
          std::move(ostrel_try_result).error());                      \
    }                                                                 \
  } while (false)

// ASSIGN_OR_RETURN(lhs, expr): binds the value of a Result or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(OSTREL_CONCAT(ostrel_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                          \
  auto tmp = (expr);                                                   \
  if (!tmp) {                                                          \
    return std::unexpected<::ostrel::Error>(std::move(tmp).error());   \
  }                                                                    \
  lhs = std::move(*tmp)
