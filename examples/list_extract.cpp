// SPDX-License-Identifier: MIT
// list_extract ARCHIVE            lists the entries of a kolt archive
// list_extract ARCHIVE NAME OUT   writes entry NAME (as listed) to the file OUT
//
// The key for locked entries comes from the environment variable KOLT_KEY
// (decimal or 0x hex), as with kolt. Exit status 0 on success, 1 on any failure.
#include <kolt/archiver/api/archive_reader.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: list_extract ARCHIVE [NAME OUT]\n");
    return 1;
  }
  try {
    kolt::api::ArchiveReader reader{std::filesystem::path(argv[1])};
    if (const char* key = std::getenv("KOLT_KEY")) {
      reader.set_key(static_cast<std::int32_t>(std::stoll(key, nullptr, 0)));
    }
    if (argc == 2) {
      for (const kolt::api::ArchiveEntry& e : reader) {
        kolt::api::DosDateTime t = e.date_time;
        std::printf("%-30s %10d %10d %s %04d-%02d-%02d %s\n", e.name.c_str(), e.original_size,
                    e.packed_size, std::string(kolt::api::method_name(e.method)).c_str(), t.year,
                    t.month, t.day, e.locked ? "locked" : "");
      }
      return 0;
    }
    for (const kolt::api::ArchiveEntry& e : reader) {
      if (e.name != argv[2]) continue;
      // OUT is the caller's choice, never a name from the archive.
      kolt::TFileStream out(std::string(argv[3]), kolt::TFileStream::Mode::kCreate, true);
      reader.expand(e, out);
      return 0;
    }
    std::fprintf(stderr, "list_extract: %s: no entry %s\n", argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "list_extract: %s: %s\n", argv[1], e.what());
  }
  return 1;
}
