// SPDX-License-Identifier: MIT
// kolt msgtable show / set: the message table at the end of a launcher.
//
// set rewrites the executable through a temporary file, so a refused or
// failed write leaves it as it was, and gives the result the permissions
// the original had (a launcher stays executable).

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "launcher/media/message_table.h"
#include "launcher/media/message_table_writer.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"
#include "platform/host_files.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/launcher_files.h"

namespace kolt::cli {
namespace {

// Prints the eight entries of the table at the end of a launcher, or replaces that table. Showing
// reads the executable and prints to standard output. Setting gathers all the texts in memory
// first, from a texts file and then from single entries given as options, and only then rewrites
// the launcher, so bad input is refused before any output is begun. Both commands run inside
// Guarded, which supplies the exit status, and entries count from 1 for the user but from 0 in the
// array.
int RunShow(const std::string& exe_path) {
  TFileStream exe(exe_path, TFileStream::Mode::kOpenRead, true);
  std::optional<MessageTable> table = ReadMessageTable(exe);
  if (!table) {
    // A launcher without a table is a normal answer, so the status stays kExitOk.
    Print(stdout, "%s: no message table\n", exe_path.c_str());
    return kExitOk;
  }
  for (std::size_t k = 1; k <= kMessageTableEntries; ++k) {
    std::string text = Printable(table->Entry(k).view());
    // The space goes with the text: an empty entry 3 prints as "3:" with nothing trailing.
    Print(stdout, "%zu:%s%s\n", k, text.empty() ? "" : " ", text.c_str());
  }
  return kExitOk;
}

}  // namespace

// Reads the whole file in binary mode, so the parser sees its bytes and line ends as stored.
MessageTexts LoadTextsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open texts file \"" + path + "\"");
  std::ostringstream all;
  all << in.rdbuf();
  try {
    return ParseTextsFile(all.str());
  } catch (const MessageTableError& e) {
    // Thrown again as the same type, so callers catch it as before, with the path in front.
    throw MessageTableError(path + ": " + e.what());
  }
}

// The two paths may be the same, as RunSet has it: the old file is read while the new one grows in
// the temporary, and an exception before Commit skips the replacement.
void WriteLauncherWithTable(const std::string& exe_path, const MessageTexts& texts,
                            const std::string& out_path) {
  AtomicOutput out(out_path);
  out.TakePermissionsOf(exe_path);
  {
    // Closed before the commit: Windows renames nothing over an open file.
    TFileStream exe(exe_path, TFileStream::Mode::kOpenRead, true);
    WriteExecutableWithTable(exe, texts, out.stream());
  }
  out.Commit();
}

namespace {

struct SetArgs {
  std::string exe;
  std::string texts_file;
  std::vector<std::pair<int, std::string>> entries;
};

// The texts file is loaded first wherever --texts stood on the command line, so an --entry
// overrides its line; of two --entry options with one number, the later wins.
int RunSet(const SetArgs& args) {
  MessageTexts texts;
  if (!args.texts_file.empty()) texts = LoadTextsFile(args.texts_file);
  for (const auto& [k, text] : args.entries) {
    // Checked before the subtraction below: 8 becomes index 7, but 0 would wrap to a huge index
    // once cast to std::size_t.
    if (k < 1 || k > static_cast<int>(kMessageTableEntries)) {
      throw UsageError("--entry " + std::to_string(k) + ": entries are numbered 1 to 8");
    }
    texts[static_cast<std::size_t>(k - 1)] = EntryToAnsi(text, static_cast<std::size_t>(k));
  }
  WriteLauncherWithTable(args.exe, texts, args.exe);
  return kExitOk;
}

}  // namespace

void AddMsgtableCommands(CLI::App& app, int* status) {
  CLI::App* msgtable = app.add_subcommand(
      "msgtable", "Show or set the message table at the end of a setup launcher");
  msgtable->require_subcommand(1);
  {
    // The parser keeps references to these values and runs the callback after this function has
    // returned; the shared pointer captured by copy keeps them alive until then.
    auto exe = std::make_shared<std::string>();
    CLI::App* sub = msgtable->add_subcommand(
        "show", "Print the eight entries (control characters as \\r, \\n, \\t, \\xNN)");
    sub->add_option("exe", *exe, "launcher executable")->required();
    sub->callback([exe, status] { *status = Guarded(*exe, [&] { return RunShow(*exe); }); });
  }
  {
    auto a = std::make_shared<SetArgs>();
    CLI::App* sub = msgtable->add_subcommand(
        "set",
        "Write the table (replacing one already there). Entries not given are empty; "
        "texts are UTF-8 and must fit code page 1252 in 255 bytes");
    sub->add_option("exe", a->exe, "launcher executable, below 327,680 bytes")->required();
    sub->add_option("--texts", a->texts_file,
                    "texts file: UTF-8, line N is entry N (see demo/README.md)");
    sub->add_option("--entry", a->entries, "entry N (1 to 8) gets TEXT; after --texts")
        ->type_name("N TEXT");
    sub->callback([a, status] { *status = Guarded(a->exe, [&] { return RunSet(*a); }); });
  }
}

}  // namespace kolt::cli
