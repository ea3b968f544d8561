#pragma once
// The page's reader: what mdltool shows of a model file, as a C interface for
// the page's Web Worker, which writes each file into the module's in-memory
// file system and reads each answer back from there. Every function takes
// the file's path as the page names it (its name, or its path inside a
// dropped folder), which is what the answers print; none throws, whatever the
// file holds.
//
//   oza_check("gd_PC/OzaPelliJewel.sa2mdl", "/out/line", "/out/problem") -> 1,
//   and in /out/line: "gd_PC/OzaPelliJewel.sa2mdl: offset 0xC4: node reference..."

#include <cstddef>

extern "C" {

// mdltool check FILE: the line it prints (nothing when the file loads whole)
// written to `line_out`, and the problem as inspect --json gives it (null, or
// {"kind", "offset", "message", "effect"}) to `problem_out`. 0 when the file loads
// whole, 1 when it does not, -1 when the answer cannot be written (out of
// memory); oza_error() says why.
int oza_check(const char* path, const char* line_out, const char* problem_out);

// Loads the file as mdltool inspect, map and tree do, and writes mdltool
// inspect --json's object to `json_out` and mdltool map --svg's picture to
// `map_out`; the tree's graph to `tree_out` when the walk reached at most
// oza_tree_cap() nodes. The number of nodes that the walk reached, or -1 when
// something cannot be written (out of memory); oza_error() says why.
long oza_report(const char* path, const char* json_out, const char* map_out, const char* tree_out);

// The most nodes whose tree picture the page lays out, as mdltool does.
long oza_tree_cap();

// Why the last call returned -1.
const char* oza_error();
}
