// SPDX-License-Identifier: MIT
// The compress command in the optimal-parse mode.
#pragma once

// Packs the file at input_path into output_path with pack_buffer_best at
// level (PACK_BEST_LEVEL_MIN to PACK_BEST_LEVEL_MAX): the same steps,
// progress line, summary line, messages and results as cmd_compress. A work
// memory the machine cannot give is "not enough memory", before the input
// is read and with no output file made.
int cmd_compress_best(const char* input_path, const char* output_path, int level);
