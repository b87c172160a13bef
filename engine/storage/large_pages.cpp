// Large pages for the fresh space a large transaction fills (see storage/database.h).
//
// The view is the file's page cache mapped into the process. Filling megabytes of space that no page of the
// process has touched costs a fault and a page-table entry per 4 KiB page, and writing the pages back costs a
// write-protection of each mapping; on a virtual machine every one of these is dear. Mapped with 2 MiB pages
// the same space costs one of each per 2 MiB. The price is that a large page is dirty as a whole: a store of
// a few bytes into it makes the next commit write 2 MiB. So only a transaction that has already allocated
// megabytes asks for large pages, only for the pieces its allocations reach, and its commit gives back every
// piece that keeps free space (where the small transactions after it put their objects) or holds an object
// index (which every transaction changes in place). What stays in large pages is committed objects, which are
// copied before they change, never changed in place.
#include <algorithm>
#include <cstring>

#include "storage/database.h"

namespace orvex {

namespace {
constexpr uint64_t pieceSize = uint64_t(1) << 21;  // a large page: the pieces of storage/database.h
constexpr uint32_t bitmapPagesPerPiece = uint32_t(pieceSize / dbBitmapSegmentSize);  // 4
static_assert(pieceSize % dbBitmapSegmentSize == 0);
}  // namespace

void dbDatabase::useLargePages(uint64_t pos, uint32_t size) {
    static_assert(pieceSize == uint64_t(1) << largePieceBits);
    const uint64_t fileSize = header->fileSize;
    const uint32_t first = uint32_t(pos >> largePieceBits);
    // The pieces ahead are asked for too: a fault reads around the page it needs (megabytes of it, as the
    // device's read-ahead says), and would fill the next pieces with small pages before the allocations
    // reach them. Those that hold nothing yet are given back, so that they come back as large pages.
    const uint32_t last = uint32_t((pos + std::max<uint32_t>(size, 1) - 1) >> largePieceBits) + largePiecesAhead;
    if (first == largeSeenFirst && last == largeSeenLast && fileSize == largeSeenFileSize) return;
    largeSeenFirst = first;
    largeSeenLast = last;
    largeSeenFileSize = fileSize;
    if (largePieceTaken.size() <= last) largePieceTaken.resize(size_t(last) + 1, false);
    for (uint32_t piece = first; piece <= last; piece++) {
        if (largePieceTaken[piece]) continue;
        // A piece that reaches past the end of the file cannot be mapped with a large page.
        if ((uint64_t(piece) + 1) * pieceSize > fileSize) break;
        largePieceTaken[piece] = true;
        largePieces.push_back(piece);
        const size_t at = size_t(piece) * pieceSize;
        file->adviseLargePages(at, pieceSize, true);
        if (piece > first && pieceMarks(piece, 0)) {
            file->dropCachedRange(at, pieceSize);
            // Filling the piece with zeros when the allocations reach it is what the transaction pays most
            // for (the first touch of memory the machine may have to find first): done ahead, by the file's
            // own thread, while the transaction fills the pieces before it.
            file->prepareRange(at, pieceSize);
        }
    }
}

bool dbDatabase::pieceMarks(uint32_t piece, uint8_t all) {
    if ((uint64_t(piece) + 1) * pieceSize > header->fileSize) return false;
    const uint64_t word = all != 0 ? ~uint64_t(0) : 0;
    for (uint32_t k = 0; k < bitmapPagesPerPiece; k++) {
        const oid_t page = dbBitmapId + piece * bitmapPagesPerPiece + k;
        const bool exists = page < dbFirstUserId && page < currIndexSize && (currIndex[page] & dbFreeHandleMarker) == 0;
        if (!exists) {
            // No bitmap page: nothing was ever allocated there.
            if (all == 0) continue;
            return false;
        }
        const uint32_t entry = currIndex[page];
        const offs_t at = entry & ~dbInternalObjectMarker;
        if ((entry & dbInternalObjectMarker) != dbBitmapPageMarker || uint64_t(at) + dbPageSize > header->fileSize) return false;
        const char* bits = reinterpret_cast<const char*>(bitmapBits(page));
        for (uint32_t i = 0; i < dbPageSize; i += sizeof(uint64_t)) {
            uint64_t w;
            std::memcpy(&w, bits + i, sizeof w);
            if (w != word) return false;
        }
    }
    return true;
}

bool dbDatabase::pieceKeepsLargePages(uint32_t piece) {
    const uint64_t from = uint64_t(piece) * pieceSize, to = from + pieceSize;
    for (const dbHeaderRoot& root : header->root) {
        if (root.indexOffset < to && from < uint64_t(root.indexOffset) + uint64_t(root.indexCapacity) * 4) return false;
        if (root.shadowOffset < to && from < uint64_t(root.shadowOffset) + uint64_t(root.shadowCapacity) * 4) return false;
    }
    return pieceMarks(piece, 0xFF);
}

void dbDatabase::unmapBeforeFlush() {
    if (largePieces.empty()) return;
    // The pieces that keep large pages are unmapped too: some of their pages may have been mapped small
    // before the large pages were asked for, and a piece mapped large costs one fault to map again.
    auto unmap = [&](uint64_t from, uint64_t to) {
        from = std::max<uint64_t>(from, dbPageSize);
        to = std::min<uint64_t>(to, header->fileSize);
        if (from < to) file->unmapRange(size_t(from), size_t(to - from));
    };
    const dbHeaderRoot& working = header->root[1 - header->currentRoot];
    unmap(working.indexOffset, uint64_t(working.indexOffset) + uint64_t(working.indexCapacity) * 4);
    unmap(transactionLow, transactionHigh);
}

void dbDatabase::endLargePages(bool committed) {
    if (largePieces.empty()) return;
    // No piece is brought in ahead any more: one brought in after being given back below would come back as
    // a large page where the small transactions put their objects.
    file->finishPreparing();
    for (uint32_t piece : largePieces) {
        const size_t at = size_t(piece) * pieceSize;
        if (committed && pieceKeepsLargePages(piece)) continue;
        file->adviseLargePages(at, pieceSize, false);
        if (committed) file->dropCachedRange(at, pieceSize);
    }
    if (!committed) return;
    for (uint32_t piece : largePieces) largePieceTaken[piece] = false;
    largeSeenFirst = UINT32_MAX;
    largePieces.clear();
}

}  // namespace orvex
