// SPDX-License-Identifier: MIT
// kolt list --json and kolt test --json: one JSON document on standard
// output with every field of the listing, so scripts need not parse the
// table. The fields are documented in docs/reference.md ("Machine-readable
// listings") and described by docs/kolt-listing.schema.json; adding a
// field is compatible, renaming one is not and raises format_version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt::cli {

// The "format_version" member of every document.
constexpr int kJsonFormatVersion = 1;

// The entries a document takes: names or patterns (all without any) and
// --exclude patterns, as list and test take them.
struct JsonSelection {
  std::vector<std::string> patterns;
  std::vector<std::string> excludes;
};

// Prints the listing of the selected entries of archive_path, the
// selection first. When with_test is true every entry is also decoded
// (with key, into nothing, on jobs threads as test -j) and carries its
// result. A pattern that matches no entry is reported as list and test
// report it. Returns the exit status: the worst status of a failed
// entry, or of a damaged archive (the document then ends with the entries
// read so far and an "error" member). An archive that cannot be opened or
// is no archive still gives a document: no entries and its "error".
// Failures are also reported on standard error as the table form does.
int PrintJsonListing(const std::string& archive_path, const JsonSelection& selection,
                     bool with_test, std::int32_t key, unsigned jobs);

}  // namespace kolt::cli
