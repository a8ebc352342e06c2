// The binary ProTracker 3 module (.pt3) of a module in memory: what the
// tracker saves and what AY players and the real machine play. The bytes are
// those the tracker's own compiler makes of the same module's text, with each
// channel's pattern stream in the compact form (an event only where something
// changes, a row count for the rows between), a stream equal to one already
// stored shared, and only the samples and ornaments the streams name stored.
// Where the tracker would store no sample at all (a module with no note),
// sample 1 is stored, since players refuse the file without one.
#pragma once

#include <cstddef>
#include <string>

#include "module/module.hpp"

namespace quellaro::module {

constexpr std::size_t kMaxPt3Bytes = 65536;  // the tracker refuses to save more; offsets are 16-bit

struct Pt3Bytes {
    std::string bytes;  // the file, when it could be made
    std::string error;  // why not: a module the format cannot hold

    bool ok() const { return error.empty(); }
};

Pt3Bytes pt3_module(const Module& module);

}  // namespace quellaro::module
