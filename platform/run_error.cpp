/*
 * Builds and throws the numbered run-time error. The constructor joins message, number and detail
 * into the what() text and also keeps number and detail apart for the catcher.
 */
#include "platform/run_error.h"

namespace varko {

std::string_view error_text(int code) {
  switch (code) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOverflow: return "Overflow";
    case kSubscriptOutOfRange: return "Subscript out of range";
    case kDivisionByZero: return "Division by zero";
    case kTypeMismatch: return "Type mismatch";
    case kBadFileNumber: return "Bad file number";
    case kFileNotFound: return "File not found";
    case kDeviceIoError: return "Device I/O error";
    case kDiskFull: return "Disk full";
    case kInputPastEnd: return "Input past end of file";
    case kPermissionDenied: return "Permission denied";
    case kPathFileAccessError: return "Path/File access error";
    default: return "Unprintable error";
  }
}

namespace {
// Code 53 with detail "A.DAT" gives "File not found (error 53): A.DAT".
std::string describe(int code, const std::string& detail) {
  std::string text(error_text(code));
  text += " (error " + std::to_string(code) + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}
}  // namespace

// The base class is initialised first, so describe reads the detail before it is moved into the
// member.
RunError::RunError(int code, std::string detail)
    : std::runtime_error(describe(code, detail)), code_(code), detail_(std::move(detail)) {}

void raise_error(int code, std::string detail) { throw RunError(code, std::move(detail)); }

}  // namespace varko
