// SPDX-License-Identifier: MIT
// What the portable parts of the runtime need from the platform file beyond
// the public interface.
#pragma once

struct Stream;

// The standard-output record filled by std_streams_init.
Stream* std_output_stream();

// Ends the process with status at once; nothing else runs.
[[noreturn]] void process_end(int status);

// The process's command line as one text, or null when the platform gives
// none. Only where the platform does not split it itself (Windows).
const char* platform_command_line();
