// Errors of the render tool: each carries the exit code the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace render {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,   // the render itself failed or was interrupted
  kExitUsage = 2,    // bad arguments, including freeze times outside the input
  kExitInput = 3,    // missing, unreadable or unsupported input (audio, state or preset file)
  kExitOutput = 4,   // output cannot be written, unsupported output format, one file in two roles
  kExitPlugin = 5,   // the plug-in cannot be loaded or gives no usable effect record
  kExitSetting = 6,  // unknown parameter or program, a value, state or preset the plug-in refuses
  kExitBatch = 7,    // some inputs of a batch failed; the others were rendered
};

class Failure : public std::runtime_error {
 public:
  Failure(int exitCode, const std::string& message) : std::runtime_error(message), code(exitCode), message_(message) {}
  // All of it: what() ends at a NUL that a preset's text may hold.
  const std::string& message() const { return message_; }
  int code;

 private:
  std::string message_;
};

}  // namespace render
