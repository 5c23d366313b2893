// SPDX-License-Identifier: MIT
// Console printing: format into a buffer of the frame, then one write to
// standard output.
#include "console_format.h"
#include "platform.h"
#include "runtime.h"

int con_printf(const char* format, ...) {
  char buffer[con_buffer_size];
  std::va_list args;
  va_start(args, format);
  con_vformat(buffer, sizeof buffer, format, args);  // a refused format leaves it empty
  va_end(args);
  return stream_write_text(buffer, std_output_stream());
}
