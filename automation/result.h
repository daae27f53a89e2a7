// Error and Result: how a call of this program's own says that it failed.
//
// A call that can fail gives a Result<T>: the value it made, or the Error
// that kept it from being made (a Status, Result<void>, when there is no
// value). Results are [[nodiscard]], so a failure cannot be dropped unseen.
//
// An Error is made at the failing call itself: Error::fromErrno("open"),
// right after open() failed, takes errno before anything else can change
// it. Error::fromErrno is the one place in automation/ and quillmere/ that
// reads errno (besides base/, whose calls give their errno value on for
// Error::fromCode), and Error::text() the one place that asks the system for the
// words of an errno value ("No such file or directory"). A failure that no
// errno value describes carries its own sentence (Error::fromSentence).
//
// This is the form of failure beneath the interfaces whose form is fixed
// elsewhere: the runtime's HRESULTs (runtime.h, registry.h, server.h), the
// address book link's AutomationFailure, the conversion engine's pending
// file error, and the exceptions that a layer above documents as its one
// way to fail (the store's StoreError, the push's PushError). Values; any
// thread.

#ifndef CARDWHARF_AUTOMATION_RESULT_H_
#define CARDWHARF_AUTOMATION_RESULT_H_

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace cardwharf::automation {

class Error {
 public:
  // The failure of the system call named `call` that has just failed, as
  // errno tells it now. Call it before anything else that may set errno.
  [[nodiscard]] static Error fromErrno(const char* call);

  // The failure `code` (an errno value) of the call named `call`.
  [[nodiscard]] static Error fromCode(int code, const char* call) { return Error(code, call, {}); }

  // A failure that no errno value describes, in a sentence for people.
  [[nodiscard]] static Error fromSentence(std::string sentence) {
    return Error(0, "", std::move(sentence));
  }

  // The errno value; 0 for a failure told by its sentence.
  int code() const { return code_; }

  // The name of the call that failed ("open"); empty for a sentence.
  const char* call() const { return call_; }

  // The failure in words for people: the system's words for the errno
  // value, or the sentence.
  [[nodiscard]] std::string text() const;

 private:
  Error(int code, const char* call, std::string sentence)
      : code_(code), call_(call), sentence_(std::move(sentence)) {}

  int code_;
  const char* call_;
  std::string sentence_;
};

// Ends the program: a Result's value was asked for where there is none.
[[noreturn]] void valueOfFailedResult(const Error& error);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only for a Result that is ok() (asking a failed one for its
  // value ends the program).
  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked(); }
  T& operator*() { return checked(); }

  // Why it failed; only for a Result that is not ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  T& checked() {
    if (!ok()) valueOfFailedResult(error());
    return std::get<0>(state_);
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Why it failed; only for a Status that is not ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace cardwharf::automation

#endif  // CARDWHARF_AUTOMATION_RESULT_H_
