// String pools: stable copies of narrow and wide texts.
//
// Record members and bound query variables hold bare pointers to texts; a handler that builds such values
// from temporaries stores them in a pool that lives as long as the values are used. A pool is a chain of
// character blocks: the first holds 512 characters, a text that does not fit the current block moves on to
// the next one (after a rewind) or to a new block of the text's length + 1026 characters. A block never uses
// its last character. Copies keep their address until the pool is destroyed or, for the wide pool, rewound.
//
// A pool belongs to one thread. Exhausted memory is the run time's (std::bad_alloc).
#pragma once

#include <cstddef>
#include <memory>

namespace orvex {

template <class Char>
class dbStringPool {
public:
    static constexpr int firstBlockChars = 512;
    static constexpr int blockSlack = 1026;  // a new block holds the text that made it plus this

    dbStringPool() : firstBlock(new Block(firstBlockChars)), currentBlock(firstBlock.get()) {}
    dbStringPool(const dbStringPool&) = delete;
    dbStringPool& operator=(const dbStringPool&) = delete;
    ~dbStringPool() {
        // Unlink iteratively so that a long chain is not freed by deep recursion.
        std::unique_ptr<Block> block = std::move(firstBlock);
        while (block) block = std::move(block->nextBlock);
    }

    // Characters used in the current block, and the block chain (for tests and diagnostics).
    int used() const { return usedChars; }
    int blockCount() const {
        int n = 0;
        for (const Block* b = firstBlock.get(); b != nullptr; b = b->nextBlock.get()) n++;
        return n;
    }
    int currentCapacity() const { return currentBlock->capacity; }
    bool currentIsFirst() const { return currentBlock == firstBlock.get(); }

protected:
    struct Block {
        std::unique_ptr<Char[]> chars;
        int capacity;
        std::unique_ptr<Block> nextBlock;
        explicit Block(int capacity) : chars(new Char[capacity]), capacity(capacity) {}
    };

    // The address of a copy of the n characters at text followed by a zero. n > 0.
    Char* copy(const Char* text, size_t n) {
        while (n + static_cast<size_t>(usedChars) + 1 >= static_cast<size_t>(currentBlock->capacity)) {
            if (!currentBlock->nextBlock) {
                currentBlock->nextBlock = std::make_unique<Block>(static_cast<int>(n) + blockSlack);
            }
            currentBlock = currentBlock->nextBlock.get();
            usedChars = 0;
        }
        Char* dst = currentBlock->chars.get() + usedChars;
        for (size_t i = 0; i < n; i++) dst[i] = text[i];
        dst[n] = Char(0);
        usedChars += static_cast<int>(n) + 1;
        return dst;
    }

    void restart() {
        currentBlock = firstBlock.get();
        usedChars = 0;
    }

private:
    std::unique_ptr<Block> firstBlock;
    Block* currentBlock;
    int usedChars = 0;
};

// Pool of narrow (8-bit) texts.
class orvexBuffer : public dbStringPool<char> {
public:
    // A stable copy of the zero-terminated text. A null or empty text gives the pool's one empty string, which
    // takes no room. A text longer than an int can count fails dbEnsure.
    char* store(const char* text);

private:
    char emptyText[1] = {0};  // the pool's own: pools of other threads never write it
};

// Pool of wide (UTF-16) texts.
class orvexWBuffer : public dbStringPool<char16_t> {
public:
    // A stable copy of the zero-terminated text; a null or empty text gives a null pointer.
    char16_t* store(const char16_t* text);
    // Reuses the pool from its first block: later stores overwrite earlier copies; nothing is freed.
    void rewind() { restart(); }
};

}  // namespace orvex
