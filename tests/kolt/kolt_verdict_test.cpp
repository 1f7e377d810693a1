// SPDX-License-Identifier: MIT
// Every reader gives a damaged archive the same verdict: kolt test (on one
// thread and on eight), test --json, list and list --json, cat, convert
// and the library's ArchiveReader, over one table of damaged archives. An
// entry that decodes to another size than its header says is damage
// everywhere, and convert's tar holds only the entries that test clean. A
// file shorter than an archive header is no archive to any of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "archiver/api/archive_reader.h"
#include "archiver/archiver_errors.h"
#include "archiver/write/archive_writer.h"
#include "tests/support/archive_builder.h"
#include "tests/support/coded_entry.h"
#include "tests/support/kolt_runner.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::BuildArchive;
using test::Bytes;
using test::CodedEntry;
using test::Kolt;
using test::RawEntry;

constexpr std::int32_t kKey = 123;

// The names and contents of the files in a tar (ustar or pax).
std::map<std::string, std::string> TarFiles(const Bytes& tar) {
  std::map<std::string, std::string> files;
  std::size_t at = 0;
  while (at + 512 <= tar.size()) {
    const std::uint8_t* h = &tar[at];
    if (std::all_of(h, h + 512, [](std::uint8_t b) { return b == 0; })) break;
    std::string name(reinterpret_cast<const char*>(h),
                     strnlen(reinterpret_cast<const char*>(h), 100));
    std::size_t size =
        std::stoul(std::string(reinterpret_cast<const char*>(h + 124), 11), nullptr, 8);
    char type = static_cast<char>(h[156]);
    if (type == '0' || type == '\0') {
      files[name] = std::string(tar.begin() + static_cast<std::ptrdiff_t>(at + 512),
                                tar.begin() + static_cast<std::ptrdiff_t>(at + 512 + size));
    }
    at += 512 + (size + 511) / 512 * 512;
  }
  return files;
}

// The class of what reading an entry through the library raised.
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const EInvalidKey&) {
    return "EInvalidKey";
  } catch (const EBadChecksum&) {
    return "EBadChecksum";
  } catch (const EReadError&) {
    return "EReadError";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "none";
}

struct Row {
  std::string name;
  Bytes archive;
  std::string target;         // the entry cat and the library read
  int test;                   // status of test and test --json, any -j
  int list;                   // status of list and list --json (headers only)
  int cat;                    // status of cat TARGET
  int convert;                // status of convert to .tar and .zip
  std::set<std::string> tar;  // the files convert's tar holds
  std::string reader;         // what ArchiveReader raises reading TARGET
};

std::vector<Row> Rows() {
  const Bytes runs = test::RunBytes(3000, 1);
  const RawEntry a = test::StoredEntry("a.txt", "hello world\n");
  const RawEntry b = CodedEntry("b.txt", kMethodRle, runs);
  std::vector<Row> rows;
  rows.push_back({"good", BuildArchive({a, b}), "b.txt", 0, 0, 0, 0, {"a.txt", "b.txt"}, "none"});
  {
    RawEntry bad = test::StoredEntry("bad", "hello!");
    bad.header.OriginalSize = 50;  // 6 bytes of data
    rows.push_back({"stored-data-shorter",
                    BuildArchive({a, bad}),
                    "bad",
                    4,
                    4,
                    4,
                    4,
                    {"a.txt"},
                    "EBadChecksum"});
  }
  {
    RawEntry bad = test::StoredEntry("bad", "hello world!");
    bad.header.OriginalSize = 5;  // 12 bytes of data
    rows.push_back({"stored-data-longer",
                    BuildArchive({a, bad}),
                    "bad",
                    4,
                    4,
                    4,
                    4,
                    {"a.txt"},
                    "EBadChecksum"});
  }
  {
    RawEntry bad = CodedEntry("bad", kMethodRle, runs);
    bad.header.OriginalSize += 10;  // the sum is right; the size is not
    rows.push_back(
        {"rle-size-raised", BuildArchive({a, bad}), "bad", 4, 0, 4, 4, {"a.txt"}, "EBadChecksum"});
  }
  {
    RawEntry bad = CodedEntry("bad", kMethodLh5, test::TextBytes(20000, 2));
    bad.header.Checksum += 1;
    rows.push_back(
        {"lh5-checksum", BuildArchive({a, bad}), "bad", 4, 0, 4, 4, {"a.txt"}, "EBadChecksum"});
  }
  {
    RawEntry bad = test::StoredEntry("bad", "hello!");
    bad.header.Method = 7;  // no such method: nothing is decoded
    rows.push_back(
        {"unknown-method", BuildArchive({a, bad}), "bad", 4, 0, 4, 4, {"a.txt"}, "EBadChecksum"});
  }
  {
    RawEntry locked = CodedEntry("locked", kMethodLzh, test::TextBytes(4000, 3));
    locked.header.LockMode = 1;  // locked, not scrambled: the sum carries the key
    locked.header.Checksum += kKey;
    rows.push_back({"locked-no-key",
                    BuildArchive({a, locked}),
                    "locked",
                    5,
                    0,
                    5,
                    5,
                    {"a.txt"},
                    "EInvalidKey"});
  }
  {
    Bytes cut = BuildArchive({a, test::StoredEntry("bad", "hello world, cut")});
    cut.resize(cut.size() - 4);
    rows.push_back({"cut-short", cut, "bad", 4, 4, 3, 4, {"a.txt"}, "EReadError"});
  }
  {
    Bytes trailing = BuildArchive({a, b});
    for (int i = 0; i < 5; ++i) trailing.push_back(0x55);
    rows.push_back(
        {"bytes-after-the-end", trailing, "b.txt", 4, 4, 4, 4, {"a.txt", "b.txt"}, "none"});
  }
  {
    // TotalSize ends the archive after a.txt; b.txt follows all the same.
    Bytes low = BuildArchive({a, b}, a.header.OriginalSize);
    rows.push_back({"total-size-low", low, "a.txt", 4, 4, 4, 4, {"a.txt"}, "none"});
  }
  return rows;
}

TEST(KoltVerdict, EveryReaderJudgesTheSameDamageAlike) {
  test::ScratchDir dir;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const fs::path file = dir / (row.name + ".kolt");
    test::WriteFile(file, row.archive);
    const std::string path = file.string();

    auto one = Kolt({"test", "-j", "1", path});
    EXPECT_EQ(one.exit_code, row.test) << one.err;
    // The same report on every thread count.
    for (std::string jobs : {"2", "8"}) {
      auto many = Kolt({"test", "-j", jobs, path});
      EXPECT_EQ(many.exit_code, one.exit_code) << "-j " << jobs;
      EXPECT_EQ(many.out, one.out) << "-j " << jobs;
      EXPECT_EQ(many.err, one.err) << "-j " << jobs;
    }
    auto json_one = Kolt({"test", "--json", "-j", "1", path});
    auto json_many = Kolt({"test", "--json", "-j", "8", path});
    EXPECT_EQ(json_one.exit_code, row.test) << json_one.err;
    EXPECT_EQ(json_many.out, json_one.out);
    EXPECT_EQ(json_many.err, json_one.err);
    nlohmann::json doc = nlohmann::json::parse(json_one.out);
    EXPECT_EQ(doc["ok"], row.test == 0);

    auto list = Kolt({"list", path});
    EXPECT_EQ(list.exit_code, row.list) << list.err;
    auto list_json = Kolt({"list", "--json", path});
    EXPECT_EQ(list_json.exit_code, row.list) << list_json.err;
    nlohmann::json listed = nlohmann::json::parse(list_json.out);
    EXPECT_EQ(listed.contains("error"), row.list != 0);
    if (row.list != 0) {
      EXPECT_EQ(listed["error"]["status"], row.list);
    }

    auto cat = Kolt({"cat", path, row.target}, {.env = {"KOLT_KEY="}});
    EXPECT_EQ(cat.exit_code, row.cat) << cat.err;

    for (std::string ext : {".tar", ".zip"}) {
      fs::path out = dir / (row.name + ext);
      auto convert = Kolt({"convert", "-q", path, out.string()});
      EXPECT_EQ(convert.exit_code, row.convert) << ext << ": " << convert.err;
      if (ext == ".tar") {
        std::map<std::string, std::string> files = TarFiles(test::ReadFile(out));
        std::set<std::string> names;
        for (const auto& [name, data] : files) names.insert(name);
        EXPECT_EQ(names, row.tar);
        if (files.count("a.txt")) {
          EXPECT_EQ(files["a.txt"], "hello world\n");
        }
      }
    }

    // The library: reading the entry, and its check on one thread and four.
    api::ArchiveReader reader{file};
    std::optional<api::ArchiveEntry> target = reader.find(row.target);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(Raised([&] { reader.read(*target); }), row.reader);
    api::CheckOptions one_thread, four_threads;
    one_thread.threads = 1;
    four_threads.threads = 4;
    api::CheckReport first = reader.check(one_thread);
    api::CheckReport second = reader.check(four_threads);
    EXPECT_EQ(first.ok(), row.test == 0);
    EXPECT_EQ(second.failed, first.failed);
    EXPECT_EQ(second.walk.damage, first.walk.damage);
  }
}

// The component expands nothing from fewer bytes than a header and raises
// nothing; kolt must not call such a file an empty archive. The short files
// are cuts of a real empty archive, so they begin as a header does.
TEST(KoltVerdict, AFileShorterThanAHeaderIsNoArchive) {
  test::ScratchDir dir;
  TMemoryStream empty;
  {
    ArchiveWriter writer(empty, {});
    writer.Finish();
  }
  const Bytes header = empty.Bytes();
  ASSERT_EQ(header.size(), 21u);
  for (std::size_t size : {0u, 1u, 10u, 20u, 21u}) {
    const bool whole = size == header.size();
    const std::string name = "short" + std::to_string(size);
    SCOPED_TRACE(name);
    const Bytes bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(size));
    const fs::path file = dir / (name + ".kolt");
    test::WriteFile(file, bytes);
    const std::string path = file.string();
    const std::string input(bytes.begin(), bytes.end());
    const std::string message = "not an archive: " + std::to_string(size) +
                                (size == 1 ? " byte" : " bytes") + ", shorter than a header";
    const fs::path out = dir / (name + "-out");
    const fs::path tar = dir / (name + ".tar");
    const fs::path zip = dir / (name + ".zip");
    // A pattern matches nothing in the empty archive: status 1 there.
    const struct {
      std::vector<std::string> args;
      bool from_input;  // the archive comes on standard input
      int whole;        // the status for the 21-byte archive
    } runs[] = {
        {{"test", path}, false, 0},
        {{"test", "-q", "-j", "8", path}, false, 0},
        {{"test", "--json", path}, false, 0},
        {{"test", "-"}, true, 0},
        {{"list", path}, false, 0},
        {{"list", "-1", path, "*"}, false, 1},
        {{"list", "--json", path}, false, 0},
        {{"list", "-"}, true, 0},
        {{"cat", path, "*"}, false, 1},
        {{"cat", "-", "*"}, true, 1},
        {{"extract", "-q", "-j", "1", "-C", out.string(), path}, false, 0},
        {{"extract", "-q", "-j", "8", "-C", out.string(), path, "--exclude", "x"}, false, 0},
        {{"extract", "-q", "-C", out.string(), "-"}, true, 0},
        {{"convert", "-q", path, tar.string()}, false, 0},
        {{"convert", "-q", "-", zip.string()}, true, 0},
    };
    for (const auto& run : runs) {
      std::string shown;
      for (const std::string& a : run.args) shown += a + " ";
      SCOPED_TRACE(shown);
      auto r = Kolt(run.args, {.input = run.from_input ? input : std::string()});
      if (whole) {
        EXPECT_EQ(r.exit_code, run.whole) << r.err;
        EXPECT_EQ(r.err.find("not an archive"), std::string::npos) << r.err;
        continue;
      }
      EXPECT_EQ(r.exit_code, 4) << r.err;
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
      if (r.out.rfind("{", 0) == 0) {
        // The document names no header the file does not hold.
        nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_FALSE(doc.contains("method_id")) << r.out;
        EXPECT_EQ(doc["entries"].size(), 0u);
        EXPECT_EQ(doc["error"]["message"], message);
        EXPECT_EQ(doc["error"]["status"], 4);
        if (doc.contains("ok")) {
          EXPECT_EQ(doc["ok"], false);
        }
      } else {
        EXPECT_EQ(r.out.find("entries OK"), std::string::npos) << r.out;
      }
    }
    // Nothing is made for what is no archive.
    EXPECT_EQ(fs::exists(out), whole);
    EXPECT_EQ(fs::exists(tar), whole);
    EXPECT_EQ(fs::exists(zip), whole);
  }
}

}  // namespace
}  // namespace kolt
