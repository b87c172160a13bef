// The seeded object-space workload (see object_workload.h).
#include "support/object_workload.h"

#include <algorithm>
#include <cstring>

namespace orvex::testing {

namespace {

// Makes up reproducible transactions over keyed objects, runs them on a real database, and checks
// a file image against the state the model predicts. Operations flow from transaction into both
// runTransaction, which changes the database, and apply, which changes the model, so the two must
// give each operation the same meaning. Object bytes come from key, version and size alone, which
// lets readCommittedState verify an image without the database code. WorkloadDb finds objects
// through its key-to-handle map, so scanObjects has to run after an open before the counter, the
// state or a transaction is asked for.
constexpr uint32_t objectHeader = 24;  // dbRecord, then key and version

// Each step can be undone, so different inputs never give the same result. Neighbouring seeds,
// transaction numbers and payload words therefore come out unrelated.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The payload bytes of (key, version) from byte `from` (a multiple of 8) to `to`, 8 at a time.
template <typename F>
void forPayload(uint32_t key, uint32_t version, uint32_t from, uint32_t to, F&& byte) {
    const uint64_t base = uint64_t(key) << 32 | version;
    for (uint32_t i = from; i < to; i += 8) {
        // The word number is i / 8, so a start that is not a multiple of 8 would yield the wrong
        // bytes. For key 2, version 5, byte 24 is the lowest byte of mix(0x200000008). Another
        // version gives a different full word at the same place.
        const uint64_t word = mix(base + i / 8);
        for (uint32_t j = 0; j < 8 && i + j < to; j++) byte(i + j, uint8_t(word >> (j * 8)));
    }
}

}  // namespace

// Depends on seed and t only, so a run resumed after a crash takes the same choice, for about one
// transaction in nine.
bool Workload::rolledBackFirst(uint32_t t) const { return mix(seed * 31 + t) % 9 == 0; }

std::vector<Operation> Workload::transaction(uint32_t t, const ModelState& before) const {
    // Every draw below belongs to one fixed sequence: adding, dropping or reordering a draw
    // changes the workload that a seed stands for.
    std::mt19937_64 random(mix(seed) ^ mix(t));
    std::vector<Operation> ops;
    // New keys start above the largest existing one and never at 0, which is the counter's. If the
    // largest key was removed by an earlier transaction, its number is used again.
    uint32_t nextKey = before.empty() ? 1 : std::max<uint32_t>(1, before.rbegin()->first + 1);
    auto objectSize = [&]() -> uint32_t {
        const uint32_t pick = uint32_t(random() % 100);
        // Big objects take 307200 to 707199 bytes. The other cases give one to three times 4096
        // bytes, or 24 to 3023 bytes, so no size falls below the object header.
        if (bigObjects && pick == 0) return 300 * 1024 + uint32_t(random() % 400000);
        if (pick < 10) return 4096 * (1 + uint32_t(random() % 3));
        return objectHeader + uint32_t(random() % 3000);
    };
    // Kept in step with the operations chosen so far, so a later step may change an object created
    // earlier in this transaction but never picks one already removed.
    ModelState state = before;
    // Now and then many small objects at once, so that the object index outgrows its area; past a bound
    // the workload removes more than it creates.
    const bool crowded = state.size() > 1300;
    const bool bulk = random() % 15 == 0;
    const int steps = bulk ? 150 : 1 + int(random() % 8);
    for (int i = 0; i < steps; i++) {
        // 0 to 3 create, 4 and 5 update, 6 and 7 resize, 8 and 9 remove. A bulk transaction is 150
        // creations, or 150 removals when crowded.
        uint32_t what = bulk ? (crowded ? 9 : 0) : uint32_t(random() % 10);
        if (crowded && what < 4) what = 9;
        // Pick an existing object other than the counter.
        auto pickKey = [&]() -> uint32_t {
            if (state.size() <= 1) return 0;
            // The map is ordered, so from transaction 2 on its first entry is the counter, and the
            // offset of at least 1 skips it.
            auto it = std::next(state.begin(), long(1 + random() % (state.size() - 1)));
            return it->first;
        };
        const uint32_t key = what < 4 ? 0 : pickKey();
        // Key 0 also comes back from pickKey when nothing can be picked, so an update, resize or
        // removal then turns into a creation.
        if (key == 0) {
            const uint32_t size = bulk ? objectHeader + uint32_t(random() % 80) : objectSize();
            ops.push_back({Operation::create, nextKey, size});
            state[nextKey++] = {t, size};
        } else if (what < 6) {
            ops.push_back({Operation::update, key, state[key].size});
            state[key].version = t;
        } else if (what < 8) {
            const uint32_t size = objectSize();
            ops.push_back({Operation::resize, key, size});
            state[key] = {t, size};
        } else {
            ops.push_back({Operation::remove, key, 0});
            state.erase(key);
        }
    }
    return ops;
}

void Workload::apply(ModelState& state, uint32_t t, const std::vector<Operation>& ops) {
    for (const Operation& op : ops) {
        switch (op.kind) {
        case Operation::create:
        case Operation::resize:
            state[op.key] = {t, op.size};
            break;
        case Operation::update:
            state[op.key].version = t;
            break;
        case Operation::remove:
            state.erase(op.key);
            break;
        }
    }
    // The counter is written whatever the operations were, with the same 32 bytes that
    // runTransaction gives it; a different size would show up as a mismatch.
    state[0] = {t, objectHeader + 8};
}

// Replays from the empty state, because the choices of each transaction depend on the state before
// it; the cost grows with t.
ModelState Workload::stateAfter(uint32_t t) const {
    ModelState state;
    for (uint32_t i = 1; i <= t; i++) apply(state, i, transaction(i, state));
    return state;
}

void fillObject(char* object, uint32_t key, uint32_t version, uint32_t size) {
    dbRecord rec{size, 0, 0};
    std::memcpy(object, &rec, sizeof rec);
    std::memcpy(object + 12, &key, 4);
    std::memcpy(object + 16, &version, 4);
    // A second copy of the size, so that a reader can tell a damaged size field before trusting it
    // as a length.
    std::memcpy(object + 20, &size, 4);
    forPayload(key, version, objectHeader, size, [&](uint32_t i, uint8_t b) { object[i] = char(b); });
}

ImageState readCommittedState(const char* image, size_t size) {
    ImageState state;
    if (size < dbPageSize) {
        state.problems.push_back("image too short");
        return state;
    }
    const auto* header = reinterpret_cast<const dbDatabaseHeader*>(image);
    // The mask keeps a damaged root number within the two roots.
    const dbHeaderRoot& root = header->root[header->currentRoot & 1];
    // Summed in 64 bits, so that large damaged values cannot wrap around and pass the check.
    if (uint64_t(root.indexOffset) + uint64_t(root.handleCount) * 4 > size) {
        state.problems.push_back("committed index outside the image");
        return state;
    }
    const auto* index = reinterpret_cast<const uint32_t*>(image + root.indexOffset);
    for (oid_t h = dbFirstUserId; h < root.handleCount; h++) {
        const uint32_t entry = index[h];
        if (entry & (dbFreeHandleMarker | dbInternalObjectMarker)) continue;
        if (uint64_t(entry) + objectHeader > size) {
            state.problems.push_back("object " + std::to_string(h) + " outside the image");
            continue;
        }
        const char* object = image + entry;
        uint32_t objectSize, key, version, copy;
        std::memcpy(&objectSize, object, 4);
        std::memcpy(&key, object + 12, 4);
        std::memcpy(&version, object + 16, 4);
        std::memcpy(&copy, object + 20, 4);
        // An object refused here is left out of the state, so compareStates also reports its key
        // as missing.
        if (objectSize < objectHeader || objectSize != copy || uint64_t(entry) + objectSize > size) {
            state.problems.push_back("object " + std::to_string(h) + " has a damaged header");
            continue;
        }
        // A sample of 8 bytes in every 512 and the last 8 bytes: a page of the object that did not reach the
        // disk, or holds another version, shows in them.
        uint32_t damagedAt = 0;
        auto check = [&](uint32_t from, uint32_t to) {
            forPayload(key, version, from, to, [&](uint32_t i, uint8_t b) {
                if (damagedAt == 0 && uint8_t(object[i]) != b) damagedAt = i;
            });
        };
        // The first sample is at 24, the next at 512, 1024 and so on, all multiples of 8 as
        // forPayload needs.
        for (uint32_t i = objectHeader; i < objectSize; i = (i + 512) & ~511u) check(i, std::min(i + 8, objectSize));
        // Rounded down to a multiple of 8, so the tail can be longer than 8 bytes: size 3001
        // checks 2992 to 3000. An object of 24 bytes has no payload and checks nothing.
        check(std::max(objectHeader, (objectSize - 8) & ~7u), objectSize);
        if (damagedAt != 0) {
            state.problems.push_back("object " + std::to_string(h) + " (key " + std::to_string(key) + " version " +
                                     std::to_string(version) + ") has damaged bytes at " + std::to_string(damagedAt));
        }
        // With a duplicate key the first object stays in the state. One with damaged payload is
        // still entered, since its header is whole.
        if (!state.objects.emplace(key, ModelObject{version, objectSize}).second) {
            state.problems.push_back("key " + std::to_string(key) + " appears twice");
        }
        if (key == 0) state.transaction = version;
    }
    return state;
}

// Problems in the image make the result non-empty even when all versions and sizes agree. The key
// comparisons stop once the text passes 2000 characters.
std::string compareStates(const ImageState& found, const ModelState& expected) {
    std::string diff;
    for (const std::string& p : found.problems) diff += p + "; ";
    for (const auto& [key, object] : expected) {
        auto it = found.objects.find(key);
        if (it == found.objects.end()) {
            diff += "key " + std::to_string(key) + " missing; ";
        } else if (!(it->second == object)) {
            diff += "key " + std::to_string(key) + " is version " + std::to_string(it->second.version) + " size " +
                    std::to_string(it->second.size) + ", expected " + std::to_string(object.version) + " size " +
                    std::to_string(object.size) + "; ";
        }
        if (diff.size() > 2000) return diff;
    }
    for (const auto& [key, object] : found.objects) {
        if (!expected.count(key)) diff += "key " + std::to_string(key) + " should not exist; ";
        if (diff.size() > 2000) return diff;
    }
    return diff;
}

void WorkloadDb::scanObjects() {
    oids.clear();
    if (!acquireLock(0)) throw dbException(dbFileError, "scan: no lock");
    for (oid_t h = dbFirstUserId; h < currIndexSize; h++) {
        const uint32_t entry = currIndex[h];
        if (entry & (dbFreeHandleMarker | dbInternalObjectMarker)) continue;
        uint32_t key;
        std::memcpy(&key, baseAddress() + entry + 12, 4);
        oids[key] = h;
    }
    commit();  // ends the read transaction: nothing changed, nothing written
}

// Without key 0 in the map the answer is 0, so runWorkload begins at transaction 1.
uint32_t WorkloadDb::transactionCounter() {
    auto it = oids.find(0);
    if (it == oids.end()) return 0;
    if (!acquireLock(0)) throw dbException(dbFileError, "counter: no lock");
    uint32_t version;
    std::memcpy(&version, get(it->second) + 16, 4);
    commit();
    return version;
}

ModelState WorkloadDb::currentState() {
    ModelState state;
    if (!acquireLock(0)) throw dbException(dbFileError, "state: no lock");
    for (const auto& [key, oid] : oids) {
        uint32_t version;
        std::memcpy(&version, get(oid) + 16, 4);
        state[key] = {version, sizeOf(oid)};
    }
    commit();
    return state;
}

// Enters the key in the map at once, so later operations of the same transaction can find the
// object.
void WorkloadDb::create(uint32_t key, uint32_t version, uint32_t size) {
    const oid_t oid = allocateOids(1);
    const offs_t pos = allocateSpace(size);
    currIndex[oid] = pos;
    setDirtyPage(oid);
    fillObject(baseAddress() + pos, key, version, size);
    oids[key] = oid;
}

void WorkloadDb::update(oid_t oid, uint32_t key, uint32_t version) {
    // Made aside and handed over whole, as the engine's records are (a small transaction writes it to the file).
    const uint32_t size = reinterpret_cast<const dbRecord*>(getRow(oid))->size;
    std::vector<char> object(size);
    fillObject(object.data(), key, version, size);
    updateObject(oid, 0, object.data(), size);
}

void WorkloadDb::resize(oid_t oid, uint32_t key, uint32_t version, uint32_t size) {
    const offs_t old = currIndex[oid];
    const uint32_t oldSize = sizeOf(oid);
    // Asked before the handle's entry is touched, so that the answer concerns the old copy.
    const bool committedCopy = unchangedSinceCommit(oid);
    setDirtyPage(oid);
    const offs_t pos = allocateSpace(size);
    // The committed root still refers to a committed copy, so its space must stay taken until the
    // commit. A copy made by this transaction is known to no committed root and can be freed at
    // once.
    if (committedCopy) {
        privatizeBitmapRange(old, oldSize);  // freed by the commit
    } else {
        freeSpace(old, oldSize);
    }
    currIndex[oid] = pos;
    fillObject(baseAddress() + pos, key, version, size);
}

void WorkloadDb::remove(oid_t oid) {
    const offs_t pos = currIndex[oid];
    // Read while the handle still leads to the object; freeOids gives the handle up last. The
    // caller removes the key from the map.
    const uint32_t size = sizeOf(oid);
    if (unchangedSinceCommit(oid)) {
        privatizeBitmapRange(pos, size);
    } else {
        freeSpace(pos, size);
    }
    freeOids(oid, 1);
}

void WorkloadDb::runTransaction(uint32_t t, const std::vector<Operation>& ops, bool rollbackOnly) {
    if (!acquireLock(1)) throw dbException(dbFileError, "transaction: no lock");
    // Creations and removals change the map as they go, so a rollback has to restore it; otherwise
    // the repeated run would look up handles that were undone.
    const std::map<uint32_t, oid_t> before = oids;
    for (const Operation& op : ops) {
        switch (op.kind) {
        case Operation::create:
            create(op.key, t, op.size);
            break;
        case Operation::update:
            update(oids.at(op.key), op.key, t);
            break;
        case Operation::resize:
            resize(oids.at(op.key), op.key, t, op.size);
            break;
        case Operation::remove:
            remove(oids.at(op.key));
            oids.erase(op.key);
            break;
        }
    }
    // Written after all other operations, in the same transaction, so the committed counter names
    // the transaction whose changes are committed with it. Only the first transaction has to
    // create it.
    if (auto it = oids.find(0); it != oids.end()) {
        update(it->second, 0, t);
    } else {
        create(0, t, objectHeader + 8);
    }
    if (rollbackOnly) {
        rollback();
        oids = before;
    } else {
        commit();
    }
}

}  // namespace orvex::testing
