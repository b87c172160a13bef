// A seeded workload of object-space transactions and the means to check a file against it.
//
// The model is independent of handles and positions: every object carries a key and a version, and its
// bytes are a function of (key, version, size). Transaction t (from 1) is a pure function of the seed, t and
// the model state after t - 1: it creates, updates in place, resizes and removes objects, and always writes
// version t of key 0, the transaction counter. A file's committed state is read back from its bytes alone
// (readCommittedState), so a crash test can say exactly which transaction a file holds and whether every
// object is whole.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orvex.h"

namespace orvex::testing {

struct ModelObject {
    uint32_t version;
    uint32_t size;
    bool operator==(const ModelObject&) const = default;
};
using ModelState = std::map<uint32_t, ModelObject>;  // key -> object

struct Operation {
    enum Kind { create, update, resize, remove } kind;
    uint32_t key;
    uint32_t size;  // create and resize: the new size
};

class Workload {
public:
    // bigObjects: now and then objects of several hundred KiB, which make the file grow.
    explicit Workload(uint64_t seed, bool bigObjects = true) : seed(seed), bigObjects(bigObjects) {}

    // The operations of transaction t applied to `before` (the state after t - 1).
    std::vector<Operation> transaction(uint32_t t, const ModelState& before) const;
    // Whether transaction t is first done and rolled back before it is done again and committed.
    bool rolledBackFirst(uint32_t t) const;
    static void apply(ModelState& state, uint32_t t, const std::vector<Operation>& ops);
    // The state after transactions 1 .. t.
    ModelState stateAfter(uint32_t t) const;

private:
    uint64_t seed;
    bool bigObjects;
};

// Writes the bytes of (key, version) into an object of `size` bytes (at least 24).
void fillObject(char* object, uint32_t key, uint32_t version, uint32_t size);

// The committed state of a file image: the transaction counter (version of key 0, 0 when absent), every
// object's key and version, and what is wrong with any object's bytes.
struct ImageState {
    uint32_t transaction = 0;
    ModelState objects;
    std::vector<std::string> problems;
};
ImageState readCommittedState(const char* image, size_t size);
// Compares an image state with the model; empty when equal, else what differs.
std::string compareStates(const ImageState& found, const ModelState& expected);

// A database whose object space a workload drives directly. The calls of one transaction run under the
// exclusive lock, which runTransaction takes.
class WorkloadDb : public dbDatabase {
public:
    using dbDatabase::dbDatabase;

    // Finds every object of the working root by its key (after the open or a rollback).
    void scanObjects();
    // Applies the operations of transaction t and commits (or, with rollbackOnly, rolls back).
    void runTransaction(uint32_t t, const std::vector<Operation>& ops, bool rollbackOnly = false);
    // The transaction counter the working root holds (0 for a new file).
    uint32_t transactionCounter();
    // The state the working root holds, read from the objects themselves.
    ModelState currentState();

    dbDatabaseHeader* hdr() { return header; }
    char* getRowForUpdateOf(oid_t oid) { return getRowForUpdate(oid); }
    dbFile& mappedFile() { return *file; }
    const std::map<uint32_t, oid_t>& handles() const { return oids; }

private:
    void create(uint32_t key, uint32_t version, uint32_t size);
    void update(oid_t oid, uint32_t key, uint32_t version);
    void resize(oid_t oid, uint32_t key, uint32_t version, uint32_t size);
    void remove(oid_t oid);
    uint32_t sizeOf(oid_t oid) { return reinterpret_cast<const dbRecord*>(get(oid))->size; }

    std::map<uint32_t, oid_t> oids;  // key -> handle in the working root
};

// Runs transactions from the one after what db holds up to `last`, committing each; calls acknowledged(t)
// after each commit returned.
template <typename F>
void runWorkload(WorkloadDb& db, const Workload& workload, uint32_t last, F&& acknowledged) {
    db.scanObjects();
    uint32_t t = db.transactionCounter();
    ModelState state = db.currentState();
    for (t = t + 1; t <= last; t++) {
        const std::vector<Operation> ops = workload.transaction(t, state);
        if (workload.rolledBackFirst(t)) db.runTransaction(t, ops, true);
        db.runTransaction(t, ops);
        Workload::apply(state, t, ops);
        acknowledged(t);
    }
}

}  // namespace orvex::testing
