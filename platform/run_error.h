#pragma once
// The one run-time error of the game: a numbered error with its text, raised
// by the services and caught only by the error trap.
#include <stdexcept>
#include <string>
#include <string_view>

namespace varko {

enum ErrorCode : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kSubscriptOutOfRange = 9,
  kDivisionByZero = 11,
  kTypeMismatch = 13,
  kBadFileNumber = 52,
  kFileNotFound = 53,
  kInputPastEnd = 62,
  kDiskFull = 61,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kDeviceIoError = 57,
};

// The message that goes with an error number ("Illegal function call" for 5).
std::string_view error_text(int code);

class RunError : public std::runtime_error {
 public:
  explicit RunError(int code, std::string detail = {});
  int code() const { return code_; }
  // What failed beyond the number, e.g. the file name; may be empty.
  const std::string& detail() const { return detail_; }

 private:
  int code_;
  std::string detail_;
};

[[noreturn]] void raise_error(int code, std::string detail = {});

}  // namespace varko
