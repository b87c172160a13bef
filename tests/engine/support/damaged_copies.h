// Damaged copies of a real database file, each opened once: the quick form runs in the engine tests, the
// long form in `make torture`.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvex::test {

struct DamageRun {
    int copies = 0;
    int opened = 0;                        // copies the open accepted (and closed again)
    std::map<std::string, int> refusals;   // printed refusal -> how many copies
    std::vector<std::string> faults;       // what went wrong: a refused clean copy changed, an exception escaped
};

// Makes a clean database file in folder, then opens `copies` damaged copies of it under the database name
// `name`, copy i damaged by the random source seeded with i: one to six bytes of its header, roots, index
// areas or Metatable record replaced, every second copy also marked dirty so that recovery runs. The caller
// sets XDG_RUNTIME_DIR. The file holds 700 records under a T-tree, a hash and a rectangle index; half of the
// changes hit its objects (records, table records, index nodes, pages and items). Every copy that opens gets
// queries through each index and a walk over its rows. A refused clean copy must be unchanged.
DamageRun runDamagedCopies(const std::string& folder, const std::string& name, int copies, int first = 0);

}  // namespace orvex::test
