// SPDX-License-Identifier: MIT
// Console printing: format into a buffer of the frame, then one write to
// standard output, or to standard error once con_to_error was called.
#include "console_format.h"
#include "platform.h"
#include "runtime.h"

namespace {

// Set once, before any text, when standard output is to carry data only.
bool text_to_error = false;

}  // namespace

void con_to_error() { text_to_error = true; }

int con_printf(const char* format, ...) {
  char buffer[con_buffer_size];
  std::va_list args;
  va_start(args, format);
  con_vformat(buffer, sizeof buffer, format, args);  // a refused format leaves it empty
  va_end(args);
  return stream_write_text(buffer, text_to_error ? stream_standard(2) : std_output_stream());
}
