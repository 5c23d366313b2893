// What the portable parts of the runtime need from the platform file beyond
// the public interface.
#pragma once

struct Stream;

// The standard-output record filled by std_streams_init.
Stream* std_output_stream();
