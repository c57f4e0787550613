// Error values shared by every layer. Nothing throws across a layer
// boundary: operations that can fail return Result<T>, which must be used.
#pragma once

#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ostrel {

// What went wrong, for callers that branch on it; the text says why.
enum class ErrorKind {
  InvalidData,  // the input breaks its format's rules
  Unsupported,  // well-formed, but a variant this program does not read
  TooLarge,     // beyond a limit that bounds work or memory
  Io,           // a read, seek or write of a file failed
  OutOfMemory,  // an allocation failed
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::InvalidData;
};

// std::expected<T, Error> that may not be dropped silently.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 180000
  // libc++ before 18 (the fuzz build's) keeps expected's has-value flag in
  // the tail padding of a value at least as large as the error, where the
  // value's own copy may write: a Result<Layout> then read as failed. Such
  // values must end without padding (a member of the widest alignment last).
  static constexpr bool flagApart() {
    if constexpr (std::is_void_v<T>) {
      return true;
    } else {
      return sizeof(T) < sizeof(Error) || sizeof(std::expected<T, Error>) > sizeof(T);
    }
  }
  static_assert(flagApart(), "value type has tail padding that libc++ would share with expected's flag");
#endif
};

// An InvalidData error, the common case of a decoder meeting bad input.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

inline std::unexpected<Error> outOfMemory() { return fail(ErrorKind::OutOfMemory, "out of memory"); }

// Prefixes context and keeps the cause's text and kind, as in
// "failed to determine input size: seek in.doc: illegal seek".
inline std::unexpected<Error> wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += cause.message;
  return std::unexpected<Error>(Error{std::move(text), cause.kind});
}

// Runs body() and turns an allocation failure inside it into outOfMemory().
// Each public entry point of a layer, and each worker thread's body, calls
// it once, so that no std::bad_alloc crosses a layer or ends a thread.
template <typename Body>
auto guardAllocation(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace ostrel

#define OSTREL_CONCAT_INNER(a, b) a##b
#define OSTREL_CONCAT(a, b) OSTREL_CONCAT_INNER(a, b)

// OSTREL_TRY(expr): returns the error of a failed Result<void>-like expression.
#define OSTREL_TRY(expr)                                              \
  do {                                                                \
    auto&& ostrel_try_result = (expr);                                \
    if (!ostrel_try_result) {                                         \
      return std::unexpected<::ostrel::Error>(                        \
          std::move(ostrel_try_result).error());                      \
    }                                                                 \
  } while (false)

// OSTREL_ASSIGN_OR_RETURN(lhs, expr): binds the value of a Result or returns
// its error.
#define OSTREL_ASSIGN_OR_RETURN(lhs, expr) \
  OSTREL_ASSIGN_OR_RETURN_IMPL(OSTREL_CONCAT(ostrel_result_, __LINE__), lhs, expr)
#define OSTREL_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                   \
  auto tmp = (expr);                                                   \
  if (!tmp) {                                                          \
    return std::unexpected<::ostrel::Error>(std::move(tmp).error());   \
  }                                                                    \
  lhs = std::move(*tmp)
