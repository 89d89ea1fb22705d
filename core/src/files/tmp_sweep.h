// The temporary folders' sweep at start-up and at quit: `tmp.noindex` in the
// data folder, and the older `tmp`, which is emptied and then removed. Every
// entry goes, whatever its age: these folders hold only what one operation
// staged.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tervo::tmp_sweep {

// Sweeps both folders; logs "privacy.tmp-swept entries={}" when anything went.
void sweep(const std::filesystem::path& data_dir);

// Removes every entry of one folder (folders with what they hold; links
// themselves, never followed); the number removed. A missing folder is 0.
std::size_t sweep_dir(const std::filesystem::path& dir);

}  // namespace tervo::tmp_sweep
