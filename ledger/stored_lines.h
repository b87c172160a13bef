// The few fields a walk over many vouchers needs, read in place from the stored records: a voucher header's
// number, date, lines and place in the headers' row chain, and each line's account and value. A walk then
// touches only those bytes, instead of unpacking every header and line whole through a cursor (a positioning,
// a lock check and a copy of every field, texts included, per record).
//
// The engine checks each handle and keeps each record inside the file (dbDatabase::recordAt, or a
// dbRecordReader for the headers' chain); every field read here is checked to lie inside its record, and one
// that does not is damage (error 14), as the engine reports it. Reads in the calling thread's transaction,
// which the caller holds (a selection of the headers takes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "orvex.h"

class StoredLines {
public:
    // The places of the fields in the stored layout of `db`; none when a field is not where and what the
    // record types say (the caller then reads through cursors).
    static std::optional<StoredLines> of(orvex::dbDatabase& db);

    // Calls line(account, value) for each line of the header record `header`, in the header's order, and
    // returns the header's date stamp.
    template <class Line>
    double header(orvex::oid_t header, Line&& line) const {
        return walk(header, [&](double, uint32_t, orvex::oid_t, orvex::oid_t account, double value) { line(account, value); });
    }
    // The same with each line's place among the header's lines and its record:
    // line(place, line record, account, value).
    template <class Line>
    double headerLines(orvex::oid_t header, Line&& line) const {
        return walk(header, [&](double, uint32_t k, orvex::oid_t oid, orvex::oid_t account, double value) {
            line(k, oid, account, value);
        });
    }
    // The same with the header's date stamp given to each line: line(stamp, account, value).
    template <class Line>
    double datedLines(orvex::oid_t header, Line&& line) const {
        return walk(header, [&](double stamp, uint32_t, orvex::oid_t, orvex::oid_t account, double value) {
            line(stamp, account, value);
        });
    }
    // The UTF-16 units of a stored wide text, where they lie (at any address: copy them out with memcpy),
    // without the terminator; none for a null text.
    struct Text {
        const char* units = nullptr;
        uint32_t length = 0;
    };
    // The same as header() with each line's description: line(account, value, description). Needs the place
    // of the description (described()).
    template <class Line>
    double describedLines(orvex::oid_t header, Line&& line) const {
        return walk(header, [&](double, uint32_t, orvex::oid_t oid, orvex::oid_t account, double value) {
            uint32_t lineSize = 0;
            const char* l = record(oid, lineSize);
            line(account, value, text(l, lineSize, descriptionAt_));
        });
    }
    // The date stamp, number (`id`) and count of lines of the header record `header`.
    struct Fields {
        double stamp = 0.0;
        int32_t number = 0;
        uint32_t lines = 0;
    };
    Fields fields(orvex::oid_t header) const {
        uint32_t size = 0;
        const char* h = record(header, size);
        return {field<double>(h, size, stampAt_), field<int32_t>(h, size, numberAt_), field<uint32_t>(h, size, linesAt_)};
    }
    // Whether the lines' descriptions lie where the record types say.
    bool described() const { return descriptionAt_ != kNowhere; }
    // The date stamp of the header record `header`.
    double stamp(orvex::oid_t header) const {
        uint32_t size = 0;
        const char* h = record(header, size);
        return field<double>(h, size, stampAt_);
    }
    // The number and date stamp of the header record `header`, and the header after it in the table's row
    // chain (0 after the last), read by `reader` (a pass along the chain).
    struct Header {
        int32_t number;
        double stamp;
        orvex::oid_t next;
    };
    Header chainedHeader(orvex::oid_t header, orvex::dbRecordReader& reader) const {
        const char* h = reader.record(header);
        const uint32_t size = load<uint32_t>(h);
        return {field<int32_t>(h, size, numberAt_), field<double>(h, size, stampAt_),
                field<orvex::oid_t>(h, size, offsetof(orvex::dbRecord, next))};
    }

private:
    explicit StoredLines(orvex::dbDatabase& db) : db_(&db) {}

    template <class Line>
    double walk(orvex::oid_t header, Line&& line) const {
        uint32_t size = 0;
        const char* h = record(header, size);
        const double stamp = field<double>(h, size, stampAt_);
        const uint32_t count = field<uint32_t>(h, size, linesAt_);
        const uint32_t offset = field<uint32_t>(h, size, linesAt_ + 4);
        if (offset > size || count > (size - offset) / 4)
            orvex::dbThrowCorrupted(orvex::dbAccessToDeletedObject, "varying part outside its record");
        for (uint32_t k = 0; k < count; k++) {
            const orvex::oid_t oid = load<orvex::oid_t>(h + offset + 4 * k);
            uint32_t lineSize = 0;
            const char* l = record(oid, lineSize);
            line(stamp, k, oid, field<orvex::oid_t>(l, lineSize, accountAt_), field<double>(l, lineSize, valueAt_));
        }
        return stamp;
    }

    template <class T>
    static T load(const char* at) {
        T v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    const char* record(orvex::oid_t oid, uint32_t& size) const {
        const char* r = db_->recordAt(oid);
        size = load<uint32_t>(r);
        return r;
    }
    template <class T>
    static T field(const char* r, uint32_t size, uint32_t at) {
        if (uint64_t(at) + sizeof(T) > size)
            orvex::dbThrowCorrupted(orvex::dbAccessToDeletedObject, "field outside its record");
        return load<T>(r + at);
    }

    static Text text(const char* r, uint32_t size, uint32_t at) {
        const uint32_t count = field<uint32_t>(r, size, at), offset = field<uint32_t>(r, size, at + 4);
        if (count == 0) return {};
        if (offset > size || count > (size - offset) / 2)
            orvex::dbThrowCorrupted(orvex::dbAccessToDeletedObject, "varying part outside its record");
        return {r + offset, count - 1};
    }

    static constexpr uint32_t kNowhere = ~0u;
    orvex::dbDatabase* db_;
    uint32_t numberAt_ = 0, stampAt_ = 0, linesAt_ = 0, accountAt_ = 0, valueAt_ = 0;
    uint32_t descriptionAt_ = kNowhere;
};
