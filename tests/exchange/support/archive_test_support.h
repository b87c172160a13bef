// Helpers of the archiver tests: a private temporary folder, whole-file reads and writes, a writer of raw
// archive bytes for crafted archives, and a walker that lists an archive's records and blocks.
#pragma once

#include "common/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace archive_test {

using TempDir = orvex::testing::TempDir;

void writeFile(const std::string& path, const std::vector<uint8_t>& data);
void writeFile(const std::string& path, const std::string& text);
std::vector<uint8_t> readFile(const std::string& path);
bool exists(const std::string& path);
// Every path below a folder (files and folders, relative, sorted).
std::vector<std::string> listTree(const std::string& folder);
// The same with each entry's mode and size ("db/books.orv 100644 8"; "-" for a folder's size).
std::vector<std::string> describeTree(const std::string& folder);
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);
// Sets a file's modification time (Unix seconds).
void setMtime(const std::string& path, int64_t when);
int64_t mtimeOf(const std::string& path);

// Writes archive bytes field by field, correct or not.
struct Builder {
  std::vector<uint8_t> bytes;
  Builder& i32(int32_t v);
  Builder& raw(const std::string& s);
  Builder& raw(const std::vector<uint8_t>& b);
  Builder& header(const std::string& title = "Backup orvex", int32_t total = 0, int32_t count = 1);
  Builder& name(const std::string& n);  // length and bytes
  Builder& magic();
  // A compressed block of the data (its own zlib stream) or a raw one.
  Builder& zblock(const std::vector<uint8_t>& data);
  Builder& rawBlock(const std::vector<uint8_t>& data);
  // A file record holding data in blocks of 16384 bytes, compressed, then the segment end.
  Builder& file(const std::string& storedName, const std::vector<uint8_t>& data, uint32_t dos = 0x5A210000);
};

// One block as it lies in the archive: its length field and, for n > 0, its inflated size.
struct Block {
  int32_t n;
  size_t inflated;
};
struct Record {
  std::string name;
  uint32_t dos = 0;
  std::vector<std::vector<Block>> segments;  // one per volume the file's data lies in
};
struct Layout {
  std::string title;
  int32_t totalSize = 0;
  int32_t fileCount = 0;
  std::vector<Record> records;
  bool endRecord = false;
  std::vector<int64_t> volumeSizes;
};
// Walks a well-formed archive and its volumes; throws std::runtime_error on anything unexpected.
Layout walk(const std::string& archive);
// Whether walk() finds a complete archive with its end record.
bool walkOk(const std::string& archive);

}  // namespace archive_test
