#pragma once
// The error every call of the SQLite wrapper raises: SQLite's result code (or the wrapper's own
// code, from 1000) and a message.
#include <stdexcept>
#include <string>

namespace platform_sqlite {

// Wrapper codes that are not SQLite's.
inline constexpr int kCodeNullBlob = 1000;
inline constexpr int kCodeNotOpen = 1001;

class CppSQLite3Exception : public std::runtime_error {
 public:
  CppSQLite3Exception(int code, std::string message)
      : std::runtime_error(message), code_(code), message_(std::move(message)) {}

  int errorCode() const { return code_; }
  const std::string& errorMessage() const { return message_; }

 private:
  int code_;
  std::string message_;
};

}  // namespace platform_sqlite
